/*
 * Keeps the device's fare tables (base fares, products, passenger types, payment methods and
 * channels, ticket materials, capping rules and the link tables between them) as snapshots managed
 * by SyncedTables, and answers lookups over them. Tables are filled either from the connector's
 * per-table signals, which end in finishSync, or from the saved JSON file through tablesFrom.
 * After each change, index rebuilds the id hashes and the lookup index, and linked produces copies
 * whose base fares and capping rules point at the route cache's stop groups and whose products
 * point at their linked records. A change in the route cache reaches followRouteData, which links
 * again only when the fare or route snapshot moved since the last pass. Every finder reads one
 * snapshot per call.
 */
#include "data/backoffice/cache/FareManager.h"

#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/connector/Connector.h"
#include "runtime/InfoLine.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>

namespace tulvan {

namespace {

// Prefix of every log line of this cache; also handed to the base through texts().
const QString Tag = QStringLiteral("[tulvan::FareManager] ");

// Texts and names the base class uses for this cache: the settings key of the last sync date, the
// file name, and log texts in which %1 is the device id and %2 the last sync date.
SyncedCacheTexts texts()
{
    SyncedCacheTexts t;
    t.tag = Tag;
    t.syncKey = QStringLiteral("faresLastSyncDate");
    t.fileName = QStringLiteral("fares.json");
    t.dataName = QStringLiteral("Fare Data");
    t.syncingText = QStringLiteral("Syncing Fare Data : deviceUuid=%1, lastSyncDate=%2");
    t.changedText = QStringLiteral("WARN: Fare Data changed!");
    return t;
}

// The records that the links held under owner name, in the links' order;
// links to records the table lacks are skipped.
template <typename Link, typename Records>
QVector<typename Records::mapped_type> linked(const typename Link::MultiMap& links,
                                              const Records& records, int (Link::*targetId)() const,
                                              int owner)
{
    QVector<typename Records::mapped_type> result;
    // constFind lands on the first link under owner, and a QMultiMap keeps equal keys adjacent, so
    // the loop stops at the first other key. For example, with links under 5, 5 and 7, owner 5
    // visits two links and stops at 7; an owner with no links yields an empty list.
    for (auto it = links.constFind(owner); it != links.constEnd() && it.key() == owner; ++it) {
        // Calls the link's id getter through the member pointer and looks the record up; value()
        // gives a null pointer when the id is not in the table.
        const typename Records::mapped_type record = records.value(((*it.value()).*targetId)());
        // A null record means a link to a missing row, which is dropped, so the result can be
        // shorter than the links.
        if (record)
            result.append(record);
    }
    return result;
}

// Each of the following helpers pairs one product link table with its record table; all resolve
// against the tables passed in, so they work on a snapshot or on tables still being linked.
BaseFare::List baseFaresOf(const FareTables& t, int productId)
{
    return linked(t.fareProductBaseFares, t.baseFares, &FareProductBaseFare::baseFareId, productId);
}

PassengerType::List passengerTypesOf(const FareTables& t, int productId)
{
    return linked(t.fareProductPassengerTypes, t.passengerTypes,
                  &FareProductPassengerType::passengerTypeId, productId);
}

TicketMaterial::List ticketMaterialsOf(const FareTables& t, int productId)
{
    return linked(t.fareProductTicketMaterials, t.ticketMaterials,
                  &FareProductTicketMaterial::ticketMaterialId, productId);
}

PaymentMethod::List paymentMethodsOf(const FareTables& t, int productId)
{
    return linked(t.fareProductPaymentMethods, t.paymentMethods,
                  &FareProductPaymentMethod::paymentMethodId, productId);
}

PaymentChannel::List paymentChannelsOf(const FareTables& t, int productId)
{
    return linked(t.fareProductPaymentChannels, t.paymentChannels,
                  &FareProductPaymentChannel::paymentChannelId, productId);
}

// Only ids are returned, since stop groups live in the route cache; a rule with no links gives an
// empty list.
QList<int> cappingRuleStopGroupIdsOf(const FareTables& t, int ruleId)
{
    QList<int> ids;
    for (auto it = t.cappingRuleStopGroups.constFind(ruleId);
         it != t.cappingRuleStopGroups.constEnd() && it.key() == ruleId; ++it)
        ids.append(it.value()->stopGroupId());
    return ids;
}

// The route cache's stop groups as one linking pass hands them out: one
// held pointer per group, shared by every record that links to it, instead
// of one per link.
class StopGroupsOnce
{
public:
    explicit StopGroupsOnce(const RouteManager& routes)
        : m_routes(routes)
    {
    }

    // The first call for an id asks the route cache and stores the answer even when it is null, so
    // a missing group is asked for only once per pass.
    StopGroup2::Ptr find(int id)
    {
        auto held = m_held.find(id);
        if (held == m_held.end())
            held = m_held.insert(id, m_routes.findStopGroup(id));
        return held.value();
    }

    // The groups found, in the order of ids.
    StopGroup2::List find(const QList<int>& ids)
    {
        StopGroup2::List groups;
        for (int id : ids) {
            // Missing groups are left out, so the list can be shorter than ids but keeps their
            // order.
            if (const StopGroup2::Ptr group = find(id))
                groups.append(group);
        }
        return groups;
    }

private:
    // Held by reference: an instance must not outlive the route cache, which holds as it only
    // lives inside one linking pass.
    const RouteManager& m_routes;
    // Answers of this pass, keyed by stop group id, null ones included.
    QHash<int, StopGroup2::Ptr> m_held;
};

} // namespace

FareManager::FareManager(Connector& connector, RouteManager& routes, const QString& deviceId,
                         const QString& storagePath, QObject* parent)
    : SyncedTables<FareTables>(connector, deviceId, storagePath, texts(), parent)
    , m_routes(routes)
{
    // Hands the base the static parser so the saved file can be read before the object is fully in
    // use; tablesFrom touches no member, which is why it can run on any thread.
    readTablesAhead(&FareManager::tablesFrom);
}

// leaveOtherThreads runs in this destructor, while FareManager's overrides still exist; once it
// returns, calls from those threads would no longer reach this class.
FareManager::~FareManager()
{
    // The answer thread and the writer call into this object.
    leaveOtherThreads();
}

void FareManager::index(Tables& next, const Tables& c) const
{
    // Each record table with a by-id hash is passed together with its hash in both the next and
    // the current tables; capping rules and the link tables have no hash.
    Utils::reindex(next.baseFares, next.baseFareById, c.baseFares, c.baseFareById);
    Utils::reindex(next.ticketMaterials, next.ticketMaterialById, c.ticketMaterials, c.ticketMaterialById);
    Utils::reindex(next.passengerTypes, next.passengerTypeById, c.passengerTypes, c.passengerTypeById);
    Utils::reindex(next.paymentMethods, next.paymentMethodById, c.paymentMethods, c.paymentMethodById);
    Utils::reindex(next.paymentChannels, next.paymentChannelById, c.paymentChannels, c.paymentChannelById);
    Utils::reindex(next.fareProducts, next.fareProductById, c.fareProducts, c.fareProductById);
    // Built last, from next with its hashes already set, so the validation lookups always match
    // the tables they are published with.
    next.lookups = FareLookupIndex::build(next);
}

// ---------------------------------------------------------------------------
// Synchronisation

QList<QMetaObject::Connection> FareManager::connectSources()
{
    using C = Connector;
    using T = Tables;
    // Unqualified connector() is the base's accessor; the pointer is only used as the sender of
    // the signals below.
    Connector* const c = &connector();
    // Registers this cache with the route cache before connecting to its dataChanged signal.
    m_routes.addFollower(*this);
    // The list is returned to the base. Record tables go through receiveRecords; link tables go
    // through receiveLinks with a Utils function that files each link under its owner id.
    return {connect(&m_routes, &RouteManager::dataChanged, this, &FareManager::followRouteData),
            connect(c, &C::baseFaresReceived, this, [this](const BaseFare::List& l) {
                receiveRecords<BaseFare>("Received BaseFare(s)                   : ", l, &T::baseFares);
            }),
            connect(c, &C::passengerTypesReceived, this, [this](const PassengerType::List& l) {
                receiveRecords<PassengerType>("Received PassengerType(s)              : ", l,
                                              &T::passengerTypes);
            }),
            connect(c, &C::paymentChannelsReceived, this, [this](const PaymentChannel::List& l) {
                receiveRecords<PaymentChannel>("Received PaymentChannel(s)             : ", l,
                                               &T::paymentChannels);
            }),
            connect(c, &C::paymentMethodsReceived, this, [this](const PaymentMethod::List& l) {
                receiveRecords<PaymentMethod>("Received PaymentMethod(s)              : ", l,
                                              &T::paymentMethods);
            }),
            connect(c, &C::ticketMaterialsReceived, this, [this](const TicketMaterial::List& l) {
                receiveRecords<TicketMaterial>("Received TicketMaterial(s)             : ", l,
                                               &T::ticketMaterials);
            }),
            connect(c, &C::fareProductsReceived, this, [this](const FareProduct2::List& l) {
                receiveRecords<FareProduct2>("Received FareProduct(s)                : ", l,
                                             &T::fareProducts);
            }),
            connect(c, &C::fareProductBaseFaresReceived, this, [this](const FareProductBaseFare::List& l) {
                receiveLinks<FareProductBaseFare>("Received FareProduct/BaseFare(s)       : ", l,
                                                  &T::fareProductBaseFares,
                                                  &Utils::appendListToFareProductLinks<FareProductBaseFare>);
            }),
            connect(c, &C::fareProductPaymentChannelsReceived, this,
                    [this](const FareProductPaymentChannel::List& l) {
                        receiveLinks<FareProductPaymentChannel>(
                                "Received FareProduct/PaymentChannel(s) : ", l, &T::fareProductPaymentChannels,
                                &Utils::appendListToFareProductLinks<FareProductPaymentChannel>);
                    }),
            connect(c, &C::fareProductPaymentMethodsReceived, this,
                    [this](const FareProductPaymentMethod::List& l) {
                        receiveLinks<FareProductPaymentMethod>(
                                "Received FareProduct/PaymentMethod(s)  : ", l, &T::fareProductPaymentMethods,
                                &Utils::appendListToFareProductLinks<FareProductPaymentMethod>);
                    }),
            connect(c, &C::fareProductTicketMaterialsReceived, this,
                    [this](const FareProductTicketMaterial::List& l) {
                        receiveLinks<FareProductTicketMaterial>(
                                "Received FareProduct/TicketMaterial(s) : ", l, &T::fareProductTicketMaterials,
                                &Utils::appendListToFareProductLinks<FareProductTicketMaterial>);
                    }),
            connect(c, &C::fareProductPassengerTypesReceived, this,
                    [this](const FareProductPassengerType::List& l) {
                        receiveLinks<FareProductPassengerType>(
                                "Received FareProduct/PassengerType(s)  : ", l, &T::fareProductPassengerTypes,
                                &Utils::appendListToFareProductLinks<FareProductPassengerType>);
                    }),
            connect(c, &C::cappingRulesReceived, this, [this](const CappingRule::List& l) {
                receiveRecords<CappingRule>("Received CappingRule(s)                : ", l, &T::cappingRules);
            }),
            connect(c, &C::cappingRuleStopGroupsReceived, this, [this](const CappingRuleStopGroup::List& l) {
                receiveLinks<CappingRuleStopGroup>("Received CappingRule/StopGroup(s)      : ", l,
                                                   &T::cappingRuleStopGroups,
                                                   &Utils::appendListToCappingRuleStopGroups);
            }),
            connect(c, &C::onFareDataSyncEnd, this,
                    [this](const QDateTime& syncDate) { finishSync(syncDate); })};
}

bool FareManager::anyTableEmpty()
{
    // One snapshot, so all thirteen checks see the same tables; the hashes and lookups are not
    // checked since index derives them.
    const Snapshot t = snapshot();
    return t->baseFares.isEmpty() || t->cappingRules.isEmpty() || t->ticketMaterials.isEmpty()
            || t->passengerTypes.isEmpty() || t->paymentMethods.isEmpty()
            || t->paymentChannels.isEmpty() || t->fareProducts.isEmpty()
            || t->cappingRuleStopGroups.isEmpty() || t->fareProductBaseFares.isEmpty()
            || t->fareProductPassengerTypes.isEmpty() || t->fareProductTicketMaterials.isEmpty()
            || t->fareProductPaymentMethods.isEmpty() || t->fareProductPaymentChannels.isEmpty();
}

// Only asks; the answers arrive through the signals wired in connectSources.
void FareManager::requestData(const QDateTime& lastSyncDate)
{
    connector().requestFareData(deviceId(), lastSyncDate);
}

// Maps the back office's table name to a table and removes the row with that id there. Names must
// match exactly, including the singular forms of PASSENGER_TYPE and TICKET_MATERIAL; any other
// name returns false and removes nothing.
bool FareManager::removeEntity(const QString& tableName, int id)
{
    using T = Tables;
    if (tableName == QLatin1String("BASE_FARES"))
        return remove<BaseFare>(&T::baseFares, id);
    if (tableName == QLatin1String("CAPPING_RULES"))
        return remove<CappingRule>(&T::cappingRules, id);
    if (tableName == QLatin1String("FARE_PRODUCTS"))
        return remove<FareProduct2>(&T::fareProducts, id);
    if (tableName == QLatin1String("PASSENGER_TYPE"))
        return remove<PassengerType>(&T::passengerTypes, id);
    if (tableName == QLatin1String("PAYMENT_CHANNELS"))
        return remove<PaymentChannel>(&T::paymentChannels, id);
    if (tableName == QLatin1String("PAYMENT_METHODS"))
        return remove<PaymentMethod>(&T::paymentMethods, id);
    if (tableName == QLatin1String("TICKET_MATERIAL"))
        return remove<TicketMaterial>(&T::ticketMaterials, id);
    if (tableName == QLatin1String("CAPPING_RULE_STOP_GROUPS"))
        return remove<CappingRuleStopGroup>(&T::cappingRuleStopGroups, id);
    if (tableName == QLatin1String("FARE_PRODUCT_BASE_FARE"))
        return remove<FareProductBaseFare>(&T::fareProductBaseFares, id);
    if (tableName == QLatin1String("FARE_PRODUCT_PASSENGER_TYPE"))
        return remove<FareProductPassengerType>(&T::fareProductPassengerTypes, id);
    if (tableName == QLatin1String("FARE_PRODUCT_PAYMENT_CHANNEL"))
        return remove<FareProductPaymentChannel>(&T::fareProductPaymentChannels, id);
    if (tableName == QLatin1String("FARE_PRODUCT_PAYMENT_METHOD"))
        return remove<FareProductPaymentMethod>(&T::fareProductPaymentMethods, id);
    if (tableName == QLatin1String("FARE_PRODUCT_TICKET_MATERIAL"))
        return remove<FareProductTicketMaterial>(&T::fareProductTicketMaterials, id);
    return false;
}

// ---------------------------------------------------------------------------
// File

void FareManager::readTables(const QJsonObject& root)
{
    // The whole file replaces the tables in one step rather than merging into them.
    replaceTables(tablesFrom(root));
}

FareManager::Tables FareManager::tablesFrom(const QJsonObject& root)
{
    // A missing key or a value that is not an array gives an empty QJsonArray, so that table
    // simply comes out empty.
    auto array = [&root](const char* key) { return root.value(QLatin1String(key)).toArray(); };
    Tables next;
    next.baseFares = Utils::jsonToMap<BaseFare>(array("BaseFares"));
    next.ticketMaterials = Utils::jsonToMap<TicketMaterial>(array("TicketMaterials"));
    next.passengerTypes = Utils::jsonToMap<PassengerType>(array("PassengerTypes"));
    next.paymentMethods = Utils::jsonToMap<PaymentMethod>(array("PaymentMethods"));
    next.paymentChannels = Utils::jsonToMap<PaymentChannel>(array("PaymentChannels"));
    next.fareProducts = Utils::jsonToMap<FareProduct2>(array("FareProducts"));
    next.cappingRules = Utils::jsonToMap<CappingRule>(array("CappingRules"));
    // Link tables become multimaps keyed by owner id, the shape the linked() helper walks.
    next.fareProductBaseFares = Utils::jsonToFPMultiMap<FareProductBaseFare>(array("FareProductBaseFares"));
    next.fareProductPassengerTypes =
            Utils::jsonToFPMultiMap<FareProductPassengerType>(array("FareProductPassengerTypes"));
    next.fareProductTicketMaterials =
            Utils::jsonToFPMultiMap<FareProductTicketMaterial>(array("FareProductTicketMaterials"));
    next.fareProductPaymentMethods =
            Utils::jsonToFPMultiMap<FareProductPaymentMethod>(array("FareProductPaymentMethods"));
    next.fareProductPaymentChannels =
            Utils::jsonToFPMultiMap<FareProductPaymentChannel>(array("FareProductPaymentChannels"));
    // Capping rule links are keyed by rule id, the key cappingRuleStopGroupIdsOf searches.
    next.cappingRuleStopGroups = Utils::jsonToCappingRuleStopGroups(array("CappingRuleStopGroups"));
    return next;
}

// Keys mirror those of tablesFrom so a saved file reads back into the same tables; hashes and
// lookups are not saved because index rebuilds them.
CacheFiles::JsonArrayMembers FareManager::savedTables()
{
    // One snapshot, so the file never mixes tables from two versions.
    const Snapshot t = snapshot();
    CacheFiles::JsonArrayMembers members;
    members.insert(QStringLiteral("BaseFares"), Utils::savedMember(t->baseFares));
    members.insert(QStringLiteral("TicketMaterials"), Utils::savedMember(t->ticketMaterials));
    members.insert(QStringLiteral("PassengerTypes"), Utils::savedMember(t->passengerTypes));
    members.insert(QStringLiteral("PaymentMethods"), Utils::savedMember(t->paymentMethods));
    members.insert(QStringLiteral("PaymentChannels"), Utils::savedMember(t->paymentChannels));
    members.insert(QStringLiteral("FareProducts"), Utils::savedMember(t->fareProducts));
    members.insert(QStringLiteral("CappingRules"), Utils::savedMember(t->cappingRules));
    members.insert(QStringLiteral("FareProductBaseFares"), Utils::savedMember(t->fareProductBaseFares));
    members.insert(QStringLiteral("FareProductPassengerTypes"), Utils::savedMember(t->fareProductPassengerTypes));
    members.insert(QStringLiteral("FareProductTicketMaterials"), Utils::savedMember(t->fareProductTicketMaterials));
    members.insert(QStringLiteral("FareProductPaymentMethods"), Utils::savedMember(t->fareProductPaymentMethods));
    members.insert(QStringLiteral("FareProductPaymentChannels"), Utils::savedMember(t->fareProductPaymentChannels));
    members.insert(QStringLiteral("CappingRuleStopGroups"), Utils::savedMember(t->cappingRuleStopGroups));
    return members;
}

// ---------------------------------------------------------------------------
// Linking

void FareManager::associate()
{
    // Slot form of the base's relink.
    relink();
}

void FareManager::followChanges()
{
    // Goes through relinkToRoutes rather than relinking directly, so the markers that
    // followRouteData compares are refreshed too.
    relinkToRoutes();
}

void FareManager::followRouteData()
{
    // Waits for writes before comparing, so the comparison sees tables after any write in
    // progress.
    waitForWrites();
    // The markers are weak: if either marked snapshot has been released, toStrongRef gives null,
    // the test fails and the tables are linked again. Matching pointers mean neither side changed
    // since the last pass.
    if (m_relinkedFares.toStrongRef() == snapshot() && m_relinkedTo.toStrongRef() == m_routes.snapshot())
        return;
    relinkToRoutes();
}

void FareManager::relinkToRoutes()
{
    // Taken before relinking: if the route data changes during the pass, the stored marker is
    // older than the current routes, so the next dataChanged links again.
    const RouteManager::Snapshot routes = m_routes.snapshot();
    relinkHere();
    // Read after relinkHere, so it is the newly swapped-in snapshot. Weak pointers keep the
    // markers from holding old tables alive.
    m_relinkedFares = snapshot();
    m_relinkedTo = routes;
}

FareTables FareManager::linked(const Tables& tables)
{
    QElapsedTimer timer;
    timer.start();
    qInfo().noquote().nospace() << Tag << "Associating Base Fares with StopGroups";

    // Links go onto records no other thread holds yet (just received, or
    // unlinked copies of published ones); the linked tables replace the
    // current ones in one swap. The route cache is read
    // through its own lookups, with this cache's guard not held.
    const Tables* current = &tables;
    // Starts from a copy so the tables passed in stay as they are; only the tables set below are
    // replaced in next.
    Tables next = tables;
    // One per pass, so every record linking to the same stop group gets the same pointer.
    StopGroupsOnce stopGroups(m_routes);

    // For each base fare: its city zone stop groups, then its from and to groups.
    next.baseFares = relinkedById<BaseFare>(current->baseFares, [&](const BaseFare::Ptr& fare) {
        fare->setCityZoneFareStopGroups(stopGroups.find(fare->cityZoneFareStopGroupIds()));
        const StopGroup2::Ptr from = stopGroups.find(fare->stopGroupFromId());
        // An id of zero or below means no group is referenced and gives a null group without a
        // warning; a positive id the route cache lacks, say 42, is logged with the fare's code.
        if (!from && fare->stopGroupFromId() > 0) {
            qWarning().noquote().nospace()
                    << Tag << QStringLiteral("WARN: Could not find 'from' stopGroup %1 referenced by baseFare : %2 ")
                              .arg(fare->stopGroupFromId()).arg(fare->code());
        }
        const StopGroup2::Ptr to = stopGroups.find(fare->stopGroupToId());
        if (!to && fare->stopGroupToId() > 0) {
            qWarning().noquote().nospace()
                    << Tag << QStringLiteral("WARN: Could not find 'to' stopGroup %1 referenced by baseFare : %2 ")
                              .arg(fare->stopGroupToId()).arg(fare->code());
        }
        // Set even when null, so a group that has left the route cache also clears the fare's old
        // link.
        fare->setStopGroupFrom(from);
        fare->setStopGroupTo(to);
    });

    qInfo().noquote().nospace() << Tag << "Associating Base Fares with Fare Products";
    // Must follow the base fare step: the helpers read next, which now holds the relinked base
    // fares, so products point at those and not at the published ones.
    next.fareProducts = relinkedById<FareProduct2>(current->fareProducts, [&](const FareProduct2::Ptr& product) {
        const int id = product->id();
        product->setBaseFares(baseFaresOf(next, id));
        product->setPassengerTypes(passengerTypesOf(next, id));
        product->setPaymentMethods(paymentMethodsOf(next, id));
        product->setPaymentChannels(paymentChannelsOf(next, id));
        product->setTicketMaterials(ticketMaterialsOf(next, id));
    });

    qInfo().noquote().nospace() << Tag << "Associating Capping Rules with Stop Groups";
    // Rebuilt from the current rules, so no rule of the input snapshot is left in next.
    next.cappingRules.clear();
    for (const CappingRule::Ptr& held : current->cappingRules) {
        // A published rule never changes: the linked one is a copy.
        const CappingRule::Ptr rule = CappingRule::Ptr::create(*held);
        // Rule ids are resolved through next's link table, then through the shared stop group
        // lookups.
        rule->setStopGroups(stopGroups.find(cappingRuleStopGroupIdsOf(next, rule->id())));
        next.cappingRules.insert(rule->id(), rule);
    }

    // The relinked base fares and products are passed to the base's markPublished before the
    // tables are returned.
    markPublished(next.baseFares);
    markPublished(next.fareProducts);
    qInfo().noquote().nospace() << Tag << "Fare data associated in : " << timer.elapsed()
                                << " msec(s)";
    return next;
}

void FareManager::printSummary()
{
    // All counts come from one snapshot, so they describe the same version of the tables.
    const Snapshot t = snapshot();
    auto line = [](const char* text, int count) {
        qInfo().noquote().nospace() << Tag << text << count;
    };
    qInfo().noquote().nospace() << Tag << "--- FARE DATA SUMMARY -----------------------";
    line(" BaseFares                   : ", t->baseFares.size());
    line(" TicketMaterials             : ", t->ticketMaterials.size());
    line(" PassengerTypes              : ", t->passengerTypes.size());
    line(" PaymentMethods              : ", t->paymentMethods.size());
    line(" PaymentChannels             : ", t->paymentChannels.size());
    line(" CappingRules                : ", t->cappingRules.size());
    line(" Fare Products               : ", t->fareProducts.size());
    line(" FareProduct/BaseFares       : ", t->fareProductBaseFares.size());
    line(" FareProduct/PassengerTypes  : ", t->fareProductPassengerTypes.size());
    line(" FareProduct/TicketMaterials : ", t->fareProductTicketMaterials.size());
    line(" FareProduct/PaymentMethods  : ", t->fareProductPaymentMethods.size());
    line(" FareProduct/PaymentChannels : ", t->fareProductPaymentChannels.size());
    line(" CappingRule/StopGroups      : ", t->cappingRuleStopGroups.size());
    qInfo().noquote().nospace() << Tag << "---------------------------------------------";
}

// ---------------------------------------------------------------------------
// Finders

BaseFare::Ptr FareManager::findBaseFare(int id) const
{
    // Served from the by-id hash that index built; an unknown id gives a null pointer.
    return snapshot()->baseFareById.value(id);
}

PassengerType::Ptr FareManager::findPassengerType(int id) const
{
    return snapshot()->passengerTypeById.value(id);
}

PaymentMethod::Ptr FareManager::findPaymentMethod(int id) const
{
    return snapshot()->paymentMethodById.value(id);
}

PaymentChannel::Ptr FareManager::findPaymentChannel(int id) const
{
    return snapshot()->paymentChannelById.value(id);
}

TicketMaterial::Ptr FareManager::findTicketMaterial(int id) const
{
    return snapshot()->ticketMaterialById.value(id);
}

FareProduct2::Ptr FareManager::findFareProduct(int id) const
{
    return snapshot()->fareProductById.value(id);
}

BaseFare::List FareManager::findBaseFares(int fareProductId) const
{
    // The links and the records come from the same snapshot; links to missing records are dropped.
    return baseFaresOf(*snapshot(), fareProductId);
}

PassengerType::List FareManager::findPassengerTypes(int fareProductId) const
{
    return passengerTypesOf(*snapshot(), fareProductId);
}

TicketMaterial::List FareManager::findTicketMaterials(int fareProductId) const
{
    return ticketMaterialsOf(*snapshot(), fareProductId);
}

PaymentMethod::List FareManager::findPaymentMethods(int fareProductId) const
{
    return paymentMethodsOf(*snapshot(), fareProductId);
}

PaymentChannel::List FareManager::findPaymentChannels(int fareProductId) const
{
    return paymentChannelsOf(*snapshot(), fareProductId);
}

QList<int> FareManager::findCappingRuleStopGroupIds(int ruleId) const
{
    return cappingRuleStopGroupIdsOf(*snapshot(), ruleId);
}

// ---------------------------------------------------------------------------
// Lookups of validation

const FareLookupIndex& FareManager::lookupsOf(const Tables& t)
{
    // Built once, on the first call, from default-constructed tables. It stands in for tables
    // whose lookups were never set, so callers never dereference a null index.
    static const std::shared_ptr<const FareLookupIndex> empty = FareLookupIndex::build(Tables());
    return t.lookups ? *t.lookups : *empty;
}

PassengerType::Ptr FareManager::findPassengerType(const QString& code) const
{
    return lookupsOf(*snapshot()).passengerType(code);
}

PassengerType::Ptr FareManager::findDefaultPassengerType() const
{
    return lookupsOf(*snapshot()).defaultPassengerType();
}

PassengerType::Ptr FareManager::findAgeBasedPassengerType(int age) const
{
    return lookupsOf(*snapshot()).ageBasedPassengerType(age);
}

FareProduct2::Ptr FareManager::findFareProduct(const QString& code) const
{
    return lookupsOf(*snapshot()).fareProduct(code);
}

FareProduct2::List FareManager::productsSoldBy(const Tables& t, const QString& ticketMaterialCode,
                                               const QString& paymentChannelCode)
{
    FareProduct2::List result;
    // Linear scan over all products; a product is kept only when both code lookups find a record
    // on it.
    for (const FareProduct2::Ptr& product : t.fareProducts) {
        if (product->findTicketMaterial(ticketMaterialCode)
            && product->findPaymentChannel(paymentChannelCode))
            result.append(product);
    }
    return result;
}

FareProduct2::List FareManager::findFareProducts(const QString& ticketMaterialCode,
                                                 const QString& paymentChannelCode) const
{
    return productsSoldBy(*snapshot(), ticketMaterialCode, paymentChannelCode);
}

FareProduct2::List FareManager::findFareProducts(int axisId) const
{
    // Times the whole search for the closing log line.
    QElapsedTimer timer;
    timer.start();
    // This cache's snapshot is taken before the route cache is read, the order the class keeps
    // between the two caches.
    const Snapshot t = snapshot();
    const Axis::Ptr axis = m_routes.findAxis(axisId);
    // An unknown axis is logged as an error and gives an empty list.
    if (!axis) {
        qCritical().noquote().nospace() << Tag << "ERROR: Could not find axis : " << axisId;
        return FareProduct2::List();
    }
    qInfo().noquote().nospace() << Tag << "Finding Fare Products for Axis : " << "\n" << axis->toString();

    const StopGroup2::List groups = axis->stopGroups();
    // Only products sold as paper tickets through the driver channel are candidates.
    const FareProduct2::List candidates =
            productsSoldBy(*t, QStringLiteral("TM_PAPER_TICKET"), QStringLiteral("PC_DRIVER"));
    FareProduct2::Map found;
    for (int i = 0; i < groups.size(); ++i) {
        // Tests every pair with j >= i, the same group included. For three groups that is (0,0),
        // (0,1), (0,2), (1,1), (1,2) and (2,2): six pairs. Pairs in reverse axis order are never
        // tested.
        for (int j = i; j < groups.size(); ++j) {
            const StopGroup2::Ptr& from = groups.at(i);
            const StopGroup2::Ptr& to = groups.at(j);
            qInfo().noquote().nospace() << Tag << "Searching Fare Products for : " << from->toString()
                                        << " to " << to->toString();
            for (const FareProduct2::Ptr& product : candidates) {
                if (product->isValidIn(axisId, from->id(), to->id())) {
                    qInfo().noquote().nospace()
                            << Tag << QStringLiteral("  - [%1] %2")
                                      .arg(product->id()).arg(product->multiLang(QStringLiteral("en")));
                    // Keyed by product id, so a product valid for several pairs is kept once.
                    found.insert(product->id(), product);
                }
            }
        }
    }
    qInfo().noquote().nospace() << Tag
                                << QStringLiteral("Fare Product list : %1 product(s)").arg(found.size());
    for (const FareProduct2::Ptr& product : qAsConst(found)) {
        qInfo().noquote().nospace() << Tag << QStringLiteral("  - [%1] %2")
                                                      .arg(product->id())
                                                      .arg(product->multiLang(QStringLiteral("en")));
    }
    qInfo().noquote().nospace() << Tag << "Operation completed in " << timer.elapsed() << " msec(s)";
    // The map's records are turned into the returned list by Utils::records.
    return Utils::records(found);
}

FareProduct2::Ptr FareManager::findEpurseProduct(int axisId, int zoneId, int passengerTypeId) const
{
    manager::infoLine(Tag, QLatin1String("Searching for E-Purse products : axixId=") % QString::number(axisId)
                                   % QLatin1String(", zoneId=") % QString::number(zoneId));
    QElapsedTimer timer;
    timer.start();
    const Snapshot t = snapshot();
    // As in the axis search, this cache's snapshot is taken first and the route cache is read
    // after it.
    const Axis::Ptr axis = m_routes.findAxis(axisId);
    if (!axis) {
        qCritical().noquote().nospace()
                << Tag << "ERROR: Could not find E-Purse product. AxisId to found in database : " << axisId;
        return FareProduct2::Ptr();
    }
    const FareProduct2::List kept
            = lookupsOf(*t).ePurseProducts(axisId, zoneId, passengerTypeId, axis->useAxisProducts());
    manager::infoLine(Tag, QLatin1String("Found : ") % QString::number(kept.size()) % QLatin1String(" product(s)"));
    // Each product's text is long: made only when debug lines are shown.
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    // With no default category the products are logged anyway.
    if (!category || category->isDebugEnabled()) {
        for (const FareProduct2::Ptr& product : kept)
            qDebug().noquote().nospace() << Tag << "\n" << product->toString();
    }
    manager::infoLine(Tag, QLatin1String("Operation completed in : ") % QString::number(timer.elapsed())
                                   % QLatin1String(" msec(s)"));
    // Only the first product kept is returned; none gives a null pointer.
    return kept.isEmpty() ? FareProduct2::Ptr() : kept.constFirst();
}

CappingRule::List FareManager::findCappingRules(int stopGroupId, const QString& productType) const
{
    // Answered entirely by the lookup index of the current snapshot.
    return lookupsOf(*snapshot()).cappingRules(stopGroupId, productType);
}

} // namespace tulvan
