#pragma once

#include "data/backoffice/cache/FareLookupIndex.h"
#include "data/backoffice/cache/SyncedCache.h"
#include "data/backoffice/records/BaseFare.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/FareProductLinks.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/backoffice/records/PaymentChannel.h"
#include "data/backoffice/records/PaymentMethod.h"
#include "data/backoffice/records/TicketMaterial.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace tulvan {

class Connector;
class RouteManager;
struct RouteTables;

// The fare cache's tables; FareManager::Tables.
struct FareTables {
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
    // The validation's lookups over these tables.
    std::shared_ptr<const FareLookupIndex> lookups;
};

// The device's copy of the back office's fare data, kept in "fares.json",
// synchronised through the connector and linked to the route cache's stop
// groups; with the fare lookups validation asks.
//
// Like the route cache, the tables are one immutable snapshot (see
// SyncedTables). Where a lookup also reads the route cache, it does so after
// this cache's guard, never the other way round.
class FareManager final : public SyncedTables<FareTables>
{
    Q_OBJECT

public:
    FareManager(Connector& connector, RouteManager& routes, const QString& deviceId,
                const QString& storagePath, QObject* parent = nullptr);
    ~FareManager() override;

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

public slots:
    void associate() override;
    void printSummary() override;

protected:
    QList<QMetaObject::Connection> connectSources() override;
    bool anyTableEmpty() override;
    void requestData(const QDateTime& lastSyncDate) override;
    void readTables(const QJsonObject& root) override;
    // The tables of the file's object; any thread.
    static Tables tablesFrom(const QJsonObject& root);
    CacheFiles::JsonArrayMembers savedTables() override;
    bool removeEntity(const QString& tableName, int id) override;
    void index(Tables& next, const Tables& current) const override;
    Tables linked(const Tables& tables) override;
    void followChanges() override;

private:
    // On the route cache's dataChanged: links again unless the tables were
    // already linked, on the answer thread, to the route data now current.
    void followRouteData();
    // Links the current tables again against the route data now current;
    // on the thread that swaps this cache's tables in now.
    void relinkToRoutes();
    // The tables' lookup index; an empty one for tables never published.
    static const FareLookupIndex& lookupsOf(const Tables& t);
    static FareProduct2::List productsSoldBy(const Tables& t, const QString& ticketMaterialCode,
                                             const QString& paymentChannelCode);

    RouteManager& m_routes;
    // The tables last linked again to the route data, and that data.
    QWeakPointer<const FareTables> m_relinkedFares;
    QWeakPointer<const RouteTables> m_relinkedTo;
};

} // namespace tulvan
