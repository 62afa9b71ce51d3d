/*
 * Registers the record pointer, list and enum types with Qt's meta-type system, so they can travel
 * in queued signals and in QVariant. Q_COREAPP_STARTUP_FUNCTION runs this registration when the
 * core application is constructed. Types that live outside the tulvan namespace are registered
 * under bare names and the tulvan ones under qualified names. Queued connections look a type up by
 * the name written in the signal signature, so each registered string has to match that spelling.
 */
#include "data/backoffice/records/RecordMetaTypes.h"

#include "data/backoffice/records/Records.h"

#include <QCoreApplication>
#include <QMetaType>

namespace tulvan {

void registerRecordMetaTypes()
{
    // SCBlacklistEntry is declared in the global namespace, so this group is registered without a
    // tulvan:: prefix.
    qRegisterMetaType<Employee::Ptr>("Employee::Ptr");
    qRegisterMetaType<Device::Ptr>("Device::Ptr");
    qRegisterMetaType<SCBlacklistEntry::Ptr>("SCBlacklistEntry::Ptr");
    qRegisterMetaType<SCBlacklistEntry::BlockReason>("SCBlacklistEntry::BlockReason");
    qRegisterMetaType<EMVticketResp::Ptr>("EMVticketResp::Ptr");

    // From here on each name carries the tulvan:: prefix. A signature that spells one of these
    // types another way needs that spelling registered as well.
    qRegisterMetaType<Customer::Ptr>("tulvan::Customer::Ptr");
    qRegisterMetaType<KeyValue::Ptr>("tulvan::KeyValue::Ptr");
    // Each container instance, such as this list of pointers, is a meta type of its own, separate
    // from its element type.
    qRegisterMetaType<QList<KeyValue::Ptr>>("QList<tulvan::KeyValue::Ptr>");
    qRegisterMetaType<Action::Ptr>("tulvan::Action::Ptr");
    qRegisterMetaType<Action::List>("tulvan::Action::List");
    qRegisterMetaType<ActionRecord::Ptr>("tulvan::ActionRecord::Ptr");

    qRegisterMetaType<Axis::Ptr>("tulvan::Axis::Ptr");
    qRegisterMetaType<Axis::List>("tulvan::Axis::List");
    qRegisterMetaType<AxisStop::List>("tulvan::AxisStop::List");
    qRegisterMetaType<Stop2::Ptr>("tulvan::Stop2::Ptr");
    qRegisterMetaType<Stop2::List>("tulvan::Stop2::List");
    qRegisterMetaType<StopGroup2::Ptr>("tulvan::StopGroup2::Ptr");
    qRegisterMetaType<StopGroup2::List>("tulvan::StopGroup2::List");
    qRegisterMetaType<StopGroupStops::List>("tulvan::StopGroupStops::List");
    qRegisterMetaType<BaseFare::List>("tulvan::BaseFare::List");
    qRegisterMetaType<FareProduct2::Ptr>("tulvan::FareProduct2::Ptr");
    qRegisterMetaType<FareProduct2::List>("tulvan::FareProduct2::List");
    qRegisterMetaType<FareProductBaseFare::List>("tulvan::FareProductBaseFare::List");
    qRegisterMetaType<FareProductPassengerType::List>("tulvan::FareProductPassengerType::List");
    qRegisterMetaType<FareProductTicketMaterial::List>("tulvan::FareProductTicketMaterial::List");
    qRegisterMetaType<FareProductPaymentChannel::List>("tulvan::FareProductPaymentChannel::List");
    qRegisterMetaType<FareProductPaymentMethod::List>("tulvan::FareProductPaymentMethod::List");
    qRegisterMetaType<TicketMaterial::List>("tulvan::TicketMaterial::List");
    qRegisterMetaType<PaymentChannel::List>("tulvan::PaymentChannel::List");
    qRegisterMetaType<PaymentMethod::List>("tulvan::PaymentMethod::List");
    qRegisterMetaType<PassengerType::Ptr>("tulvan::PassengerType::Ptr");
    qRegisterMetaType<PassengerType::List>("tulvan::PassengerType::List");
    qRegisterMetaType<CappingRule::List>("tulvan::CappingRule::List");
    qRegisterMetaType<CappingRuleStopGroup::List>("tulvan::CappingRuleStopGroup::List");
}

} // namespace tulvan

namespace {
// Adapts the registration to the no-argument signature that Q_COREAPP_STARTUP_FUNCTION expects.
void registerAtStartup()
{
    tulvan::registerRecordMetaTypes();
}
} // namespace

// Every process that links the records has them registered before its
// first queued connection.
Q_COREAPP_STARTUP_FUNCTION(registerAtStartup)
