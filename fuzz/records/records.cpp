// One back-office record's JSON object read as every record type there is,
// with every accessor; a text that is no JSON object is read as the stored
// snapshot of a card action.

#include "common/FuzzSupport.h"

#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/Axis.h"
#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/BaseFare.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/Device.h"
#include "data/backoffice/records/EMVticketResp.h"
#include "data/backoffice/records/Employee.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/FareProductLinks.h"
#include "data/backoffice/records/KeyValue.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/backoffice/records/PaymentChannel.h"
#include "data/backoffice/records/PaymentMethod.h"
#include "data/backoffice/records/SCBlacklistEntry.h"
#include "data/backoffice/records/Stop2.h"
#include "data/backoffice/records/StopGroup2.h"
#include "data/backoffice/records/StopGroupStops.h"
#include "data/backoffice/records/TicketMaterial.h"

namespace {

// What every translated back-office record offers besides its own fields.
template <typename Record>
void readTranslatedRecord(const Record& record)
{
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
    (void)record.multiLang(QStringLiteral("en"));
}

// Each reader builds its record type from the same unchanged object and calls every accessor, so
// fields that are missing or of the wrong type reach each getter.
void readAction(const QJsonObject& json)
{
    const tulvan::Action record(json);
    (void)record.id();
    (void)record.accountToken();
    (void)record.smartCardUuid();
    (void)record.status();
    (void)record.counter();
    (void)record.transactionType();
    (void)record.fareProductCode();
    (void)record.passengerTypeCode();
    (void)record.passengerTypeExpirationDate();
    (void)record.actionDate();
    (void)record.toJson();
    (void)record.snapshot();
    (void)record.toString();
}

void readAxis(const QJsonObject& json)
{
    const tulvan::Axis record(json);
    (void)record.name();
    (void)record.userIdentifier();
    (void)record.oppositeAxisId();
    (void)record.consortiumId();
    (void)record.syncTriangle();
    (void)record.jointOperationCode();
    (void)record.circularRoute();
    (void)record.useAxisProducts();
    (void)record.status();
    (void)record.axisStops();
    (void)record.oppositeAxis();
    (void)record.stopGroups();
    (void)record.stops();
    (void)record.toString();
    // Adds id, carrierId, toJson and the "en" multiLang lookup that translated records share.
    readTranslatedRecord(record);
}

// A link record. It has no multiLang, so its id, carrierId and toJson are called directly instead
// of through readTranslatedRecord, as in the other link readers below.
void readAxisStop(const QJsonObject& json)
{
    const tulvan::AxisStop record(json);
    (void)record.axisId();
    (void)record.stopId();
    (void)record.ordinal();
    (void)record.stop();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

// Reads the fare kind flags together with the from/to and city-zone stop group ids and their
// resolved groups, so inconsistent combinations in the object reach all of them.
void readBaseFare(const QJsonObject& json)
{
    const tulvan::BaseFare record(json);
    (void)record.code();
    (void)record.isAxisFare();
    (void)record.isZoneFare();
    (void)record.isCityZoneFare();
    (void)record.fareAmount();
    (void)record.axisId();
    (void)record.stopGroupFromId();
    (void)record.stopGroupToId();
    (void)record.cityZoneFareStopGroupIds();
    (void)record.cityZoneFareStopGroups();
    (void)record.stopGroupFrom();
    (void)record.stopGroupTo();
    readTranslatedRecord(record);
}

// CappingRuleStopGroup, read next, is a separate record built from the same object as this rule.
void readCappingRule(const QJsonObject& json)
{
    const tulvan::CappingRule record(json);
    (void)record.toJson();
    (void)record.id();
    (void)record.active();
    (void)record.type();
    (void)record.productType();
    (void)record.thresholdAmount();
    (void)record.stopGroups();
    (void)record.toString();
}

void readCappingRuleStopGroup(const QJsonObject& json)
{
    const tulvan::CappingRuleStopGroup record(json);
    (void)record.toJson();
    (void)record.id();
    (void)record.ruleId();
    (void)record.stopGroupId();
}

void readCustomer(const QJsonObject& json)
{
    const tulvan::Customer record(json);
    (void)record.id();
    (void)record.uuid();
    (void)record.smartCardUuid();
    (void)record.type();
    (void)record.firstname();
    (void)record.lastname();
    (void)record.email();
    (void)record.mobile();
    (void)record.image();
    (void)record.accountCreationDate();
    (void)record.lastAccessTime();
    (void)record.toJson();
    (void)record.toString();
}

void readDevice(const QJsonObject& json)
{
    const Device record(json);
    (void)record.id();
    (void)record.type();
    (void)record.uuid();
    (void)record.carrierId();
    (void)record.vehicleId();
    (void)record.userId();
    (void)record.pisSerialNumber();
    (void)record.toJson();
}

// Only serialisation is exercised for this type.
void readEMVticketResp(const QJsonObject& json)
{
    const EMVticketResp record(json);
    (void)record.toJson();
}

void readEmployee(const QJsonObject& json)
{
    const Employee record(json);
    (void)record.id();
    (void)record.zId();
    (void)record.type();
    (void)record.firstname();
    (void)record.lastname();
    (void)record.toJson();
    (void)record.toString();
}

// The widest reader: dates, validity units and durations, prices and discounts, the linked lists,
// and derived checks such as isExpired and validityPeriodMin all run on one record.
void readFareProduct2(const QJsonObject& json)
{
    const tulvan::FareProduct2 record(json);
    (void)record.code();
    (void)record.name();
    (void)record.validFrom();
    (void)record.validityUnit();
    (void)record.validityDuration();
    (void)record.numberOfTrips();
    (void)record.calculatedPrice();
    (void)record.fareFixed();
    (void)record.fareDiscount();
    (void)record.isReturnFare();
    (void)record.color();
    (void)record.position();
    (void)record.expirationDate();
    (void)record.baseFares();
    (void)record.passengerTypes();
    (void)record.paymentMethods();
    (void)record.paymentChannels();
    (void)record.ticketMaterials();
    (void)record.price();
    (void)record.validityPeriodMin();
    (void)record.isPaperTicket();
    (void)record.isDriver();
    (void)record.isAxisFare();
    (void)record.isDailyTicket();
    (void)record.isExpired();
    (void)record.toString();
    readTranslatedRecord(record);
}

void readFareProductBaseFare(const QJsonObject& json)
{
    const tulvan::FareProductBaseFare record(json);
    (void)record.fareProductId();
    (void)record.baseFareId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

void readFareProductPassengerType(const QJsonObject& json)
{
    const tulvan::FareProductPassengerType record(json);
    (void)record.fareProductId();
    (void)record.passengerTypeId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

void readFareProductTicketMaterial(const QJsonObject& json)
{
    const tulvan::FareProductTicketMaterial record(json);
    (void)record.fareProductId();
    (void)record.ticketMaterialId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

void readFareProductPaymentChannel(const QJsonObject& json)
{
    const tulvan::FareProductPaymentChannel record(json);
    (void)record.fareProductId();
    (void)record.paymentChannelId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

void readFareProductPaymentMethod(const QJsonObject& json)
{
    const tulvan::FareProductPaymentMethod record(json);
    (void)record.fareProductId();
    (void)record.paymentMethodId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

// A keyed setting record. Like the link records, it has its id and carrierId read directly,
// without multiLang.
void readKeyValue(const QJsonObject& json)
{
    const tulvan::KeyValue record(json);
    (void)record.id();
    (void)record.carrierId();
    (void)record.key();
    (void)record.value();
    (void)record.description();
    (void)record.toJson();
    (void)record.toString();
}



// Reads the age range and the isAgeBased check, so ranges whose ageFrom exceeds ageTo also reach
// them.
void readPassengerType(const QJsonObject& json)
{
    const tulvan::PassengerType record(json);
    (void)record.code();
    (void)record.ageFrom();
    (void)record.ageTo();
    (void)record.discount();
    (void)record.gracePeriod();
    (void)record.category();
    (void)record.isDefault();
    (void)record.isActive();
    (void)record.isAgeBased();
    (void)record.toString();
    readTranslatedRecord(record);
}

void readPaymentChannel(const QJsonObject& json)
{
    const tulvan::PaymentChannel record(json);
    (void)record.code();
    readTranslatedRecord(record);
}

void readPaymentMethod(const QJsonObject& json)
{
    const tulvan::PaymentMethod record(json);
    (void)record.code();
    readTranslatedRecord(record);
}

void readSCBlacklistEntry(const QJsonObject& json)
{
    const SCBlacklistEntry record(json);
    (void)record.id();
    (void)record.uid();
    (void)record.timestamp();
    (void)record.deviceId();
    (void)record.cardStatus();
    (void)record.blockReason();
    (void)record.userId();
    (void)record.toString();
}

void readStop2(const QJsonObject& json)
{
    const tulvan::Stop2 record(json);
    (void)record.name();
    (void)record.userIdentifier();
    (void)record.latitude();
    (void)record.longitude();
    (void)record.stopGroup();
    (void)record.toString();
    readTranslatedRecord(record);
}

void readStopGroup2(const QJsonObject& json)
{
    const tulvan::StopGroup2 record(json);
    (void)record.userIdentifier();
    (void)record.stops();
    (void)record.toString();
    readTranslatedRecord(record);
}

void readStopGroupStops(const QJsonObject& json)
{
    const tulvan::StopGroupStops record(json);
    (void)record.stopGroupId();
    (void)record.stopId();
    (void)record.id();
    (void)record.carrierId();
    (void)record.toJson();
}

void readTicketMaterial(const QJsonObject& json)
{
    const tulvan::TicketMaterial record(json);
    (void)record.code();
    readTranslatedRecord(record);
}

} // namespace

// Only the common init runs, with no application object and no settings file, because records are
// built from JSON alone.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject json;
    // An input that is no JSON object is treated as a stored card action snapshot in text form
    // instead.
    if (!vekfuzz::jsonObject(data, size, &json)) {
        const QString text = QString::fromUtf8(vekfuzz::bytes(data, size));
        // decoded is true only when the whole Latin-1 text is valid Base64.
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Bytes under a valid Base64 text go through the same repeated-key screen that direct JSON
        // input gets before it reaches Qt's parser. Text that is not valid Base64 goes straight
        // on.
        if (decoded && vekfuzz::hasRepeatedJsonKey(decoded.decoded))
            return 0;
        // fromSnapshot may yield null, so toString runs only on an action it produced.
        const tulvan::Action::Ptr action = tulvan::Action::fromSnapshot(text);
        if (action)
            (void)action->toString();
        return 0;
    }
    // Every reader runs on the same object in a fixed order. Each record is a local destroyed when
    // its reader returns, so no record passes from one reader to the next.
    readAction(json);
    readAxis(json);
    readAxisStop(json);
    readBaseFare(json);
    readCappingRule(json);
    readCappingRuleStopGroup(json);
    readCustomer(json);
    readDevice(json);
    readEMVticketResp(json);
    readEmployee(json);
    readFareProduct2(json);
    readFareProductBaseFare(json);
    readFareProductPassengerType(json);
    readFareProductTicketMaterial(json);
    readFareProductPaymentChannel(json);
    readFareProductPaymentMethod(json);
    readKeyValue(json);
    readPassengerType(json);
    readPaymentChannel(json);
    readPaymentMethod(json);
    readSCBlacklistEntry(json);
    readStop2(json);
    readStopGroup2(json);
    readStopGroupStops(json);
    readTicketMaterial(json);
    // Unlike the constructor used in readAction, fromJson may refuse the object and return null.
    const tulvan::Action::Ptr action = tulvan::Action::fromJson(json);
    if (action) {
        // The snapshot is read back to check that what an action stores can be loaded again, and
        // toJson runs only when the read succeeds.
        const tulvan::Action::Ptr again = tulvan::Action::fromSnapshot(action->snapshot());
        if (again)
            (void)again->toJson();
    }
    return 0;
}
