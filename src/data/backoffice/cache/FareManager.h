#pragma once

#include "data/backoffice/records/BaseFare.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/FareProductLinks.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/backoffice/records/PaymentChannel.h"
#include "data/backoffice/records/PaymentMethod.h"
#include "data/backoffice/records/TicketMaterial.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <shared_mutex>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

namespace tulvan {

class Connector;
class RouteManager;

// The device's copy of the back office's fare data, kept in "fares.json",
// synchronised through the connector and linked to the route cache's stop
// groups; with the fare lookups validation asks.
//
// Like the route cache, the tables are one immutable snapshot swapped in
// whole under the exclusive guard; lookups take the guard (shared) only to
// take the snapshot. Where a lookup also reads the route cache, it does so
// after this cache's guard, never the other way round.
class FareManager : public QObject
{
    Q_OBJECT

public:
    struct Tables {
        BaseFare::Map baseFares;
        CappingRule::Map cappingRules;
        TicketMaterial::Map ticketMaterials;
        PassengerType::Map passengerTypes;
        PaymentMethod::Map paymentMethods;
        PaymentChannel::Map paymentChannels;
        FareProduct2::Map fareProducts;
        CappingRuleStopGroup::MultiMap cappingRuleStopGroups;         // by ruleId()
        FareProductBaseFare::MultiMap fareProductBaseFares;           // by fareProductId()
        FareProductPassengerType::MultiMap fareProductPassengerTypes;
        FareProductTicketMaterial::MultiMap fareProductTicketMaterials;
        FareProductPaymentMethod::MultiMap fareProductPaymentMethods;
        FareProductPaymentChannel::MultiMap fareProductPaymentChannels;
        // Hash indexes of the maps above, for the finders by id.
        QHash<int, BaseFare::Ptr> baseFareById;
        QHash<int, TicketMaterial::Ptr> ticketMaterialById;
        QHash<int, PassengerType::Ptr> passengerTypeById;
        QHash<int, PaymentMethod::Ptr> paymentMethodById;
        QHash<int, PaymentChannel::Ptr> paymentChannelById;
        QHash<int, FareProduct2::Ptr> fareProductById;
    };
    using Snapshot = QSharedPointer<const Tables>;

    FareManager(Connector& connector, RouteManager& routes, const QString& deviceId,
                const QString& storagePath, QObject* parent = nullptr);
    ~FareManager() override;

    void start(int minutes);
    // Stops the timer and cuts the connector and the route cache off: no
    // later synchronisation changes this cache. Lookups keep working.
    void stop();
    bool isStopped() const;

    QDateTime lastSyncDate() const;
    void setLastSyncDate(const QDateTime& date);

    // Finders by id and by owner.
    BaseFare::Ptr findBaseFare(int id) const;
    PassengerType::Ptr findPassengerType(int id) const;
    PaymentMethod::Ptr findPaymentMethod(int id) const;
    PaymentChannel::Ptr findPaymentChannel(int id) const;
    TicketMaterial::Ptr findTicketMaterial(int id) const;
    FareProduct2::Ptr findFareProduct(int id) const;
    BaseFare::List findBaseFares(int fareProductId) const;
    PassengerType::List findPassengerTypes(int fareProductId) const;
    TicketMaterial::List findTicketMaterials(int fareProductId) const;
    PaymentMethod::List findPaymentMethods(int fareProductId) const;
    PaymentChannel::List findPaymentChannels(int fareProductId) const;
    QList<int> findCappingRuleStopGroupIds(int ruleId) const;

    // Lookups of validation.
    PassengerType::Ptr findPassengerType(const QString& code) const;
    PassengerType::Ptr findDefaultPassengerType() const;
    PassengerType::Ptr findAgeBasedPassengerType(int age) const;
    FareProduct2::Ptr findFareProduct(const QString& code) const;
    FareProduct2::List findFareProducts(const QString& ticketMaterialCode,
                                        const QString& paymentChannelCode) const;
    FareProduct2::List findFareProducts(int axisId) const;
    FareProduct2::Ptr findEpurseProduct(int axisId, int zoneId, int passengerTypeId) const;
    CappingRule::List findCappingRules(int stopGroupId, const QString& productType) const;

    Snapshot snapshot() const;

public slots:
    void syncWithTulvan();
    void loadFromFile();
    // False when the file could not be written.
    bool saveToFile();
    void associate();
    void printSummary();
    void onEntityDeleted(const QString& tableName, int id);

signals:
    void syncStarted();
    void syncEnded();
    void dataChanged();

private:
    void connectSignals();
    void onFareDataSyncEnd(const QDateTime& syncDate);
    template <typename T>
    void receiveRecords(const char* text, const typename T::List& list,
                        typename T::Map Tables::*table);
    template <typename T>
    void receiveLinks(const char* text, const typename T::List& list,
                      typename T::MultiMap Tables::*table);

    void publish(Tables&& tables);
    QString filePath() const;
    static PassengerType::Ptr passengerTypeByCode(const Tables& t, const QString& code);
    static FareProduct2::List productsSoldBy(const Tables& t, const QString& ticketMaterialCode,
                                             const QString& paymentChannelCode);

    Connector& m_connector;
    RouteManager& m_routes;
    QTimer m_timer;
    QMutex m_updateMutex;
    QString m_storagePath;
    QString m_deviceId;
    bool m_changed = false;
    bool m_stopped = false;

    mutable std::shared_mutex m_guard;
    Snapshot m_tables;
    Snapshot m_previous;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace tulvan
