#include "data/backoffice/cache/FareManager.h"

#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/connector/Connector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <mutex>

namespace tulvan {

namespace {

const QString Tag = QStringLiteral("[tulvan::FareManager] ");
const QString SyncKey = QStringLiteral("faresLastSyncDate");

template <typename T>
typename T::List mapValues(const typename T::Map& map)
{
    return map.values();
}

template <typename T>
typename T::List multiValues(const typename T::MultiMap& map)
{
    typename T::List list;
    list.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        list.append(it.value());
    return list;
}

// The records that the links held under owner name, in the links' order;
// links to records the table lacks are skipped.
template <typename Link, typename Record, typename IdOf>
typename Record::List linked(const typename Link::MultiMap& links,
                             const typename Record::Map& records, int owner, IdOf idOf)
{
    typename Record::List result;
    for (auto it = links.constFind(owner); it != links.constEnd() && it.key() == owner; ++it) {
        const typename Record::Ptr record = records.value(idOf(it.value()));
        if (record)
            result.append(record);
    }
    return result;
}

BaseFare::List baseFaresOf(const FareManager::Tables& t, int productId)
{
    return linked<FareProductBaseFare, BaseFare>(
            t.fareProductBaseFares, t.baseFares, productId,
            [](const FareProductBaseFare::Ptr& l) { return l->baseFareId(); });
}

PassengerType::List passengerTypesOf(const FareManager::Tables& t, int productId)
{
    return linked<FareProductPassengerType, PassengerType>(
            t.fareProductPassengerTypes, t.passengerTypes, productId,
            [](const FareProductPassengerType::Ptr& l) { return l->passengerTypeId(); });
}

TicketMaterial::List ticketMaterialsOf(const FareManager::Tables& t, int productId)
{
    return linked<FareProductTicketMaterial, TicketMaterial>(
            t.fareProductTicketMaterials, t.ticketMaterials, productId,
            [](const FareProductTicketMaterial::Ptr& l) { return l->ticketMaterialId(); });
}

PaymentMethod::List paymentMethodsOf(const FareManager::Tables& t, int productId)
{
    return linked<FareProductPaymentMethod, PaymentMethod>(
            t.fareProductPaymentMethods, t.paymentMethods, productId,
            [](const FareProductPaymentMethod::Ptr& l) { return l->paymentMethodId(); });
}

PaymentChannel::List paymentChannelsOf(const FareManager::Tables& t, int productId)
{
    return linked<FareProductPaymentChannel, PaymentChannel>(
            t.fareProductPaymentChannels, t.paymentChannels, productId,
            [](const FareProductPaymentChannel::Ptr& l) { return l->paymentChannelId(); });
}

QList<int> cappingRuleStopGroupIdsOf(const FareManager::Tables& t, int ruleId)
{
    QList<int> ids;
    for (auto it = t.cappingRuleStopGroups.constFind(ruleId);
         it != t.cappingRuleStopGroups.constEnd() && it.key() == ruleId; ++it)
        ids.append(it.value()->stopGroupId());
    return ids;
}

} // namespace

FareManager::FareManager(Connector& connector, RouteManager& routes, const QString& deviceId,
                         const QString& storagePath, QObject* parent)
    : QObject(parent)
    , m_connector(connector)
    , m_routes(routes)
    , m_storagePath(storagePath)
    , m_deviceId(deviceId)
    , m_tables(new Tables)
{
    m_timer.setSingleShot(false);
}

FareManager::~FareManager() = default;

QString FareManager::filePath() const
{
    return QDir(m_storagePath).filePath(QStringLiteral("fares.json"));
}

FareManager::Snapshot FareManager::snapshot() const
{
    std::shared_lock<std::shared_mutex> lock(m_guard);
    return m_tables;
}

void FareManager::publish(Tables&& tables)
{
    // Only this thread changes the tables: the current ones cannot move now.
    const Snapshot c = snapshot();
    Utils::reindex(tables.baseFares, tables.baseFareById, c->baseFares, c->baseFareById);
    Utils::reindex(tables.ticketMaterials, tables.ticketMaterialById, c->ticketMaterials, c->ticketMaterialById);
    Utils::reindex(tables.passengerTypes, tables.passengerTypeById, c->passengerTypes, c->passengerTypeById);
    Utils::reindex(tables.paymentMethods, tables.paymentMethodById, c->paymentMethods, c->paymentMethodById);
    Utils::reindex(tables.paymentChannels, tables.paymentChannelById, c->paymentChannels, c->paymentChannelById);
    Utils::reindex(tables.fareProducts, tables.fareProductById, c->fareProducts, c->fareProductById);
    Snapshot next(new Tables(std::move(tables)));
    Snapshot retired;
    {
        std::unique_lock<std::shared_mutex> lock(m_guard);
        retired = m_previous;
        m_previous = m_tables;
        m_tables = next;
    }
}

// ---------------------------------------------------------------------------
// Start, stop, synchronisation

void FareManager::start(int minutes)
{
    if (m_stopped)
        return;
    loadFromFile();
    associate();
    printSummary();
    connectSignals();
    if (minutes >= 1) {
        syncWithTulvan();
        m_timer.start(CacheFiles::periodMs(minutes));
    }
}

void FareManager::stop()
{
    m_stopped = true;
    m_timer.stop();
    for (const QMetaObject::Connection& c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    qInfo().noquote().nospace() << Tag << "Stopped: no further synchronisation.";
}

bool FareManager::isStopped() const
{
    return m_stopped;
}

void FareManager::connectSignals()
{
    if (!m_connections.isEmpty())
        return;
    using C = Connector;
    m_connections
            << connect(&m_timer, &QTimer::timeout, this, &FareManager::syncWithTulvan)
            << connect(&m_connector, &C::entityDeleted, this, &FareManager::onEntityDeleted)
            << connect(&m_routes, &RouteManager::dataChanged, this, &FareManager::associate)
            << connect(&m_connector, &C::baseFaresReceived, this, [this](const BaseFare::List& l) {
                   receiveRecords<BaseFare>("Received BaseFare(s)                   : ", l,
                                            &Tables::baseFares);
               })
            << connect(&m_connector, &C::passengerTypesReceived, this,
                       [this](const PassengerType::List& l) {
                           receiveRecords<PassengerType>("Received PassengerType(s)              : ",
                                                         l, &Tables::passengerTypes);
                       })
            << connect(&m_connector, &C::paymentChannelsReceived, this,
                       [this](const PaymentChannel::List& l) {
                           receiveRecords<PaymentChannel>("Received PaymentChannel(s)             : ",
                                                          l, &Tables::paymentChannels);
                       })
            << connect(&m_connector, &C::paymentMethodsReceived, this,
                       [this](const PaymentMethod::List& l) {
                           receiveRecords<PaymentMethod>("Received PaymentMethod(s)              : ",
                                                         l, &Tables::paymentMethods);
                       })
            << connect(&m_connector, &C::ticketMaterialsReceived, this,
                       [this](const TicketMaterial::List& l) {
                           receiveRecords<TicketMaterial>("Received TicketMaterial(s)             : ",
                                                          l, &Tables::ticketMaterials);
                       })
            << connect(&m_connector, &C::fareProductsReceived, this,
                       [this](const FareProduct2::List& l) {
                           receiveRecords<FareProduct2>("Received FareProduct(s)                : ",
                                                        l, &Tables::fareProducts);
                       })
            << connect(&m_connector, &C::fareProductBaseFaresReceived, this,
                       [this](const FareProductBaseFare::List& l) {
                           receiveLinks<FareProductBaseFare>("Received FareProduct/BaseFare(s)       : ",
                                                             l, &Tables::fareProductBaseFares);
                       })
            << connect(&m_connector, &C::fareProductPaymentChannelsReceived, this,
                       [this](const FareProductPaymentChannel::List& l) {
                           receiveLinks<FareProductPaymentChannel>(
                                   "Received FareProduct/PaymentChannel(s) : ", l,
                                   &Tables::fareProductPaymentChannels);
                       })
            << connect(&m_connector, &C::fareProductPaymentMethodsReceived, this,
                       [this](const FareProductPaymentMethod::List& l) {
                           receiveLinks<FareProductPaymentMethod>(
                                   "Received FareProduct/PaymentMethod(s)  : ", l,
                                   &Tables::fareProductPaymentMethods);
                       })
            << connect(&m_connector, &C::fareProductTicketMaterialsReceived, this,
                       [this](const FareProductTicketMaterial::List& l) {
                           receiveLinks<FareProductTicketMaterial>(
                                   "Received FareProduct/TicketMaterial(s) : ", l,
                                   &Tables::fareProductTicketMaterials);
                       })
            << connect(&m_connector, &C::fareProductPassengerTypesReceived, this,
                       [this](const FareProductPassengerType::List& l) {
                           receiveLinks<FareProductPassengerType>(
                                   "Received FareProduct/PassengerType(s)  : ", l,
                                   &Tables::fareProductPassengerTypes);
                       })
            << connect(&m_connector, &C::cappingRulesReceived, this,
                       [this](const CappingRule::List& l) {
                           receiveRecords<CappingRule>("Received CappingRule(s)                : ",
                                                       l, &Tables::cappingRules);
                       })
            << connect(&m_connector, &C::cappingRuleStopGroupsReceived, this,
                       [this](const CappingRuleStopGroup::List& l) {
                           qInfo().noquote().nospace()
                                   << Tag << "Received CappingRule/StopGroup(s)      : " << l.size();
                           Tables next = *snapshot();
                           Utils::appendListToCappingRuleStopGroups(next.cappingRuleStopGroups, l);
                           publish(std::move(next));
                           m_changed = true;
                       })
            << connect(&m_connector, &C::onFareDataSyncEnd, this, &FareManager::onFareDataSyncEnd);
}

template <typename T>
void FareManager::receiveRecords(const char* text, const typename T::List& list,
                                 typename T::Map Tables::*table)
{
    qInfo().noquote().nospace() << Tag << text << list.size();
    Tables next = *snapshot();
    for (const typename T::Ptr& record : list)
        (next.*table).insert(record->id(), record);
    publish(std::move(next));
    m_changed = true;
}

template <typename T>
void FareManager::receiveLinks(const char* text, const typename T::List& list,
                               typename T::MultiMap Tables::*table)
{
    qInfo().noquote().nospace() << Tag << text << list.size();
    Tables next = *snapshot();
    Utils::appendListToFareProductLinks<T>(next.*table, list);
    publish(std::move(next));
    m_changed = true;
}

QDateTime FareManager::lastSyncDate() const
{
    return CacheFiles::readSyncDate(m_storagePath, SyncKey, Tag);
}

void FareManager::setLastSyncDate(const QDateTime& date)
{
    CacheFiles::writeSyncDate(m_storagePath, SyncKey, date, Tag);
}

void FareManager::syncWithTulvan()
{
    if (m_stopped) {
        qWarning().noquote().nospace() << Tag << "WARNING: Syncing refused, the cache was stopped.";
        return;
    }
    QDateTime date = lastSyncDate();
    qInfo().noquote().nospace()
            << Tag << QStringLiteral("Syncing Fare Data : deviceUuid=%1, lastSyncDate=%2")
                      .arg(m_deviceId, date.toString(CacheFiles::dateFormat()));
    if (!m_updateMutex.tryLock()) {
        qWarning().noquote().nospace() << Tag << "WARNING: Syncing not allowed while db is updating.";
        return;
    }
    const Snapshot t = snapshot();
    if (t->baseFares.isEmpty() || t->cappingRules.isEmpty() || t->ticketMaterials.isEmpty()
        || t->passengerTypes.isEmpty() || t->paymentMethods.isEmpty()
        || t->paymentChannels.isEmpty() || t->fareProducts.isEmpty()
        || t->cappingRuleStopGroups.isEmpty() || t->fareProductBaseFares.isEmpty()
        || t->fareProductPassengerTypes.isEmpty() || t->fareProductTicketMaterials.isEmpty()
        || t->fareProductPaymentMethods.isEmpty() || t->fareProductPaymentChannels.isEmpty()) {
        qWarning().noquote().nospace() << Tag << "WARNING: Some data are empty. Performing full sync.";
        date = QDateTime();
    }
    m_connector.requestFareData(m_deviceId, date);
    m_updateMutex.unlock();
    emit syncStarted();
}

void FareManager::onFareDataSyncEnd(const QDateTime& syncDate)
{
    if (m_stopped)
        return;
    if (m_changed) {
        qWarning().noquote().nospace() << Tag << "WARN: Fare Data changed!";
        // The date moves on only with the data on disk.
        const bool saved = saveToFile();
        if (saved)
            setLastSyncDate(syncDate);
        associate();
        printSummary();
        m_changed = !saved;
        emit dataChanged();
    } else {
        setLastSyncDate(syncDate);
    }
    emit syncEnded();
}

void FareManager::onEntityDeleted(const QString& tableName, int id)
{
    if (m_stopped)
        return;
    Tables next = *snapshot();
    bool removed = false;
    if (tableName == QLatin1String("BASE_FARES"))
        removed = Utils::deleteItemFromMap<BaseFare>(next.baseFares, id);
    else if (tableName == QLatin1String("CAPPING_RULES"))
        removed = Utils::deleteItemFromMap<CappingRule>(next.cappingRules, id);
    else if (tableName == QLatin1String("FARE_PRODUCTS"))
        removed = Utils::deleteItemFromMap<FareProduct2>(next.fareProducts, id);
    else if (tableName == QLatin1String("PASSENGER_TYPE"))
        removed = Utils::deleteItemFromMap<PassengerType>(next.passengerTypes, id);
    else if (tableName == QLatin1String("PAYMENT_CHANNELS"))
        removed = Utils::deleteItemFromMap<PaymentChannel>(next.paymentChannels, id);
    else if (tableName == QLatin1String("PAYMENT_METHODS"))
        removed = Utils::deleteItemFromMap<PaymentMethod>(next.paymentMethods, id);
    else if (tableName == QLatin1String("TICKET_MATERIAL"))
        removed = Utils::deleteItemFromMap<TicketMaterial>(next.ticketMaterials, id);
    else if (tableName == QLatin1String("CAPPING_RULE_STOP_GROUPS"))
        removed = Utils::deleteItemFromMultiMap<CappingRuleStopGroup>(next.cappingRuleStopGroups, id);
    else if (tableName == QLatin1String("FARE_PRODUCT_BASE_FARE"))
        removed = Utils::deleteItemFromMultiMap<FareProductBaseFare>(next.fareProductBaseFares, id);
    else if (tableName == QLatin1String("FARE_PRODUCT_PASSENGER_TYPE"))
        removed = Utils::deleteItemFromMultiMap<FareProductPassengerType>(next.fareProductPassengerTypes, id);
    else if (tableName == QLatin1String("FARE_PRODUCT_PAYMENT_CHANNEL"))
        removed = Utils::deleteItemFromMultiMap<FareProductPaymentChannel>(next.fareProductPaymentChannels, id);
    else if (tableName == QLatin1String("FARE_PRODUCT_PAYMENT_METHOD"))
        removed = Utils::deleteItemFromMultiMap<FareProductPaymentMethod>(next.fareProductPaymentMethods, id);
    else if (tableName == QLatin1String("FARE_PRODUCT_TICKET_MATERIAL"))
        removed = Utils::deleteItemFromMultiMap<FareProductTicketMaterial>(next.fareProductTicketMaterials, id);
    else
        return;
    if (!removed)
        return;
    publish(std::move(next));
    qWarning().noquote().nospace()
            << Tag << QStringLiteral("WARN: Deleted entity from '%1' with id : %2").arg(tableName).arg(id);
    m_changed = true;
}

// ---------------------------------------------------------------------------
// File

void FareManager::loadFromFile()
{
    const QString path = filePath();
    qInfo().noquote().nospace() << Tag << "Loading Fare Data from file : " << path;
    QElapsedTimer timer;
    timer.start();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote().nospace() << Tag << "WARN: Could not open file : " << path;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << Tag << "ERROR: JSON syntax error : " << error.errorString();
        return;
    }
    const QJsonObject root = document.object();
    auto array = [&root](const char* key) { return root.value(QLatin1String(key)).toArray(); };
    {
        QMutexLocker lock(&m_updateMutex);
        Tables next;
        next.baseFares = Utils::jsonToMap<BaseFare>(array("BaseFares"));
        next.ticketMaterials = Utils::jsonToMap<TicketMaterial>(array("TicketMaterials"));
        next.passengerTypes = Utils::jsonToMap<PassengerType>(array("PassengerTypes"));
        next.paymentMethods = Utils::jsonToMap<PaymentMethod>(array("PaymentMethods"));
        next.paymentChannels = Utils::jsonToMap<PaymentChannel>(array("PaymentChannels"));
        next.fareProducts = Utils::jsonToMap<FareProduct2>(array("FareProducts"));
        next.cappingRules = Utils::jsonToMap<CappingRule>(array("CappingRules"));
        next.fareProductBaseFares = Utils::jsonToFPMultiMap<FareProductBaseFare>(array("FareProductBaseFares"));
        next.fareProductPassengerTypes =
                Utils::jsonToFPMultiMap<FareProductPassengerType>(array("FareProductPassengerTypes"));
        next.fareProductTicketMaterials =
                Utils::jsonToFPMultiMap<FareProductTicketMaterial>(array("FareProductTicketMaterials"));
        next.fareProductPaymentMethods =
                Utils::jsonToFPMultiMap<FareProductPaymentMethod>(array("FareProductPaymentMethods"));
        next.fareProductPaymentChannels =
                Utils::jsonToFPMultiMap<FareProductPaymentChannel>(array("FareProductPaymentChannels"));
        next.cappingRuleStopGroups = Utils::jsonToCappingRuleStopGroups(array("CappingRuleStopGroups"));
        publish(std::move(next));
    }
    qInfo().noquote().nospace() << Tag << "Loading completed in : " << timer.elapsed() << " msec(s)";
}

bool FareManager::saveToFile()
{
    const QString path = filePath();
    qInfo().noquote().nospace() << Tag << "Saving Fare Data to file : " << path;
    QElapsedTimer timer;
    timer.start();

    QMutexLocker lock(&m_updateMutex);
    const Snapshot t = snapshot();
    QJsonObject root;
    root.insert(QStringLiteral("BaseFares"), Utils::listToJson<BaseFare>(mapValues<BaseFare>(t->baseFares)));
    root.insert(QStringLiteral("TicketMaterials"),
                Utils::listToJson<TicketMaterial>(mapValues<TicketMaterial>(t->ticketMaterials)));
    root.insert(QStringLiteral("PassengerTypes"),
                Utils::listToJson<PassengerType>(mapValues<PassengerType>(t->passengerTypes)));
    root.insert(QStringLiteral("PaymentMethods"),
                Utils::listToJson<PaymentMethod>(mapValues<PaymentMethod>(t->paymentMethods)));
    root.insert(QStringLiteral("PaymentChannels"),
                Utils::listToJson<PaymentChannel>(mapValues<PaymentChannel>(t->paymentChannels)));
    root.insert(QStringLiteral("FareProducts"),
                Utils::listToJson<FareProduct2>(mapValues<FareProduct2>(t->fareProducts)));
    root.insert(QStringLiteral("CappingRules"),
                Utils::listToJson<CappingRule>(mapValues<CappingRule>(t->cappingRules)));
    root.insert(QStringLiteral("FareProductBaseFares"),
                Utils::listToJson<FareProductBaseFare>(multiValues<FareProductBaseFare>(t->fareProductBaseFares)));
    root.insert(QStringLiteral("FareProductPassengerTypes"),
                Utils::listToJson<FareProductPassengerType>(
                        multiValues<FareProductPassengerType>(t->fareProductPassengerTypes)));
    root.insert(QStringLiteral("FareProductTicketMaterials"),
                Utils::listToJson<FareProductTicketMaterial>(
                        multiValues<FareProductTicketMaterial>(t->fareProductTicketMaterials)));
    root.insert(QStringLiteral("FareProductPaymentMethods"),
                Utils::listToJson<FareProductPaymentMethod>(
                        multiValues<FareProductPaymentMethod>(t->fareProductPaymentMethods)));
    root.insert(QStringLiteral("FareProductPaymentChannels"),
                Utils::listToJson<FareProductPaymentChannel>(
                        multiValues<FareProductPaymentChannel>(t->fareProductPaymentChannels)));
    root.insert(QStringLiteral("CappingRuleStopGroups"),
                Utils::listToJson<CappingRuleStopGroup>(
                        multiValues<CappingRuleStopGroup>(t->cappingRuleStopGroups)));
    if (!CacheFiles::writeJsonAtomically(path, root, Tag))
        return false;
    qInfo().noquote().nospace() << Tag << "Saving completed in : " << timer.elapsed() << " msec(s)";
    return true;
}

// ---------------------------------------------------------------------------
// Linking

void FareManager::associate()
{
    QElapsedTimer timer;
    timer.start();
    qInfo().noquote().nospace() << Tag << "Associating Base Fares with StopGroups";

    // Links go onto fresh copies that no other thread holds yet; the linked
    // tables replace the current ones in one swap. The route cache is read
    // through its own lookups, with this cache's guard not held.
    const Snapshot current = snapshot();
    Tables next = *current;

    next.baseFares.clear();
    for (const BaseFare::Ptr& held : current->baseFares) {
        BaseFare::Ptr fare(new BaseFare(held->toJson()));
        fare->setCityZoneFareStopGroups(m_routes.findStopGroups(fare->cityZoneFareStopGroupIds()));
        const StopGroup2::Ptr from = m_routes.findStopGroup(fare->stopGroupFromId());
        if (!from && fare->stopGroupFromId() > 0) {
            qWarning().noquote().nospace()
                    << Tag << QStringLiteral("WARN: Could not find 'from' stopGroup %1 referenced by baseFare : %2 ")
                              .arg(fare->stopGroupFromId()).arg(fare->code());
        }
        const StopGroup2::Ptr to = m_routes.findStopGroup(fare->stopGroupToId());
        if (!to && fare->stopGroupToId() > 0) {
            qWarning().noquote().nospace()
                    << Tag << QStringLiteral("WARN: Could not find 'to' stopGroup %1 referenced by baseFare : %2 ")
                              .arg(fare->stopGroupToId()).arg(fare->code());
        }
        fare->setStopGroupFrom(from);
        fare->setStopGroupTo(to);
        next.baseFares.insert(fare->id(), fare);
    }

    qInfo().noquote().nospace() << Tag << "Associating Base Fares with Fare Products";
    next.fareProducts.clear();
    for (const FareProduct2::Ptr& held : current->fareProducts) {
        FareProduct2::Ptr product(new FareProduct2(held->toJson()));
        const int id = product->id();
        product->setBaseFares(baseFaresOf(next, id));
        product->setPassengerTypes(passengerTypesOf(next, id));
        product->setPaymentMethods(paymentMethodsOf(next, id));
        product->setPaymentChannels(paymentChannelsOf(next, id));
        product->setTicketMaterials(ticketMaterialsOf(next, id));
        next.fareProducts.insert(id, product);
    }

    qInfo().noquote().nospace() << Tag << "Associating Capping Rules with Stop Groups";
    next.cappingRules.clear();
    for (const CappingRule::Ptr& held : current->cappingRules) {
        CappingRule::Ptr rule = CappingRule::fromJson(held->toJson());
        rule->setStopGroups(m_routes.findStopGroups(cappingRuleStopGroupIdsOf(next, rule->id())));
        next.cappingRules.insert(rule->id(), rule);
    }

    publish(std::move(next));
    qInfo().noquote().nospace() << Tag << "Fare data associated in : " << timer.elapsed()
                                << " msec(s)";
}

void FareManager::printSummary()
{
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

PassengerType::Ptr FareManager::passengerTypeByCode(const Tables& t, const QString& code)
{
    for (const PassengerType::Ptr& type : t.passengerTypes) {
        if (type->code() == code)
            return type;
    }
    return PassengerType::Ptr();
}

PassengerType::Ptr FareManager::findPassengerType(const QString& code) const
{
    return passengerTypeByCode(*snapshot(), code);
}

PassengerType::Ptr FareManager::findDefaultPassengerType() const
{
    const Snapshot t = snapshot();
    for (const PassengerType::Ptr& type : t->passengerTypes) {
        if (type->isActive() && type->isDefault())
            return type;
    }
    return passengerTypeByCode(*t, QStringLiteral("PT_ADULT"));
}

PassengerType::Ptr FareManager::findAgeBasedPassengerType(int age) const
{
    const Snapshot t = snapshot();
    for (const PassengerType::Ptr& type : t->passengerTypes) {
        if (type->isActive() && type->isAgeBased() && type->ageFrom() <= age && age <= type->ageTo())
            return type;
    }
    return findDefaultPassengerType();
}

FareProduct2::Ptr FareManager::findFareProduct(const QString& code) const
{
    const Snapshot t = snapshot();
    for (const FareProduct2::Ptr& product : t->fareProducts) {
        if (product->code() == code)
            return product;
    }
    return FareProduct2::Ptr();
}

FareProduct2::List FareManager::productsSoldBy(const Tables& t, const QString& ticketMaterialCode,
                                               const QString& paymentChannelCode)
{
    FareProduct2::List result;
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
    QElapsedTimer timer;
    timer.start();
    const Snapshot t = snapshot();
    const Axis::Ptr axis = m_routes.findAxis(axisId);
    if (!axis) {
        qCritical().noquote().nospace() << Tag << "ERROR: Could not find axis : " << axisId;
        return FareProduct2::List();
    }
    qInfo().noquote().nospace() << Tag << "Finding Fare Products for Axis : " << "\n" << axis->toString();

    const StopGroup2::List groups = axis->stopGroups();
    const FareProduct2::List candidates =
            productsSoldBy(*t, QStringLiteral("TM_PAPER_TICKET"), QStringLiteral("PC_DRIVER"));
    FareProduct2::Map found;
    for (int i = 0; i < groups.size(); ++i) {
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
    return found.values();
}

FareProduct2::Ptr FareManager::findEpurseProduct(int axisId, int zoneId, int passengerTypeId) const
{
    qInfo().noquote().nospace() << Tag << "Searching for E-Purse products : axixId=" << axisId
                                << ", zoneId=" << zoneId;
    QElapsedTimer timer;
    timer.start();
    const Snapshot t = snapshot();
    const Axis::Ptr axis = m_routes.findAxis(axisId);
    if (!axis) {
        qCritical().noquote().nospace()
                << Tag << "ERROR: Could not find E-Purse product. AxisId to found in database : " << axisId;
        return FareProduct2::Ptr();
    }
    const bool axisProductsOnly = axis->useAxisProducts();
    FareProduct2::List kept;
    for (const FareProduct2::Ptr& product : t->fareProducts) {
        if (product->validityUnit().toLower() != QLatin1String("minutes"))
            continue;
        if (!product->findPaymentMethod(QStringLiteral("PM_CARRIER_CARD_MONEY")))
            continue;
        if (!product->findPassengerType(passengerTypeId))
            continue;
        if (axisProductsOnly && !product->isAxisFare())
            continue;
        if (!product->isValidIn(axisId, zoneId, 0))
            continue;
        kept.append(product);
    }
    // Ascending id already; a stable sort keeps the lower id first among equals.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FareProduct2::Ptr& a, const FareProduct2::Ptr& b) {
                         return a->validityDuration() < b->validityDuration();
                     });
    qInfo().noquote().nospace() << Tag << "Found : " << kept.size() << " product(s)";
    for (const FareProduct2::Ptr& product : qAsConst(kept))
        qDebug().noquote().nospace() << Tag << "\n" << product->toString();
    qInfo().noquote().nospace() << Tag << "Operation completed in : " << timer.elapsed() << " msec(s)";
    return kept.isEmpty() ? FareProduct2::Ptr() : kept.constFirst();
}

CappingRule::List FareManager::findCappingRules(int stopGroupId, const QString& productType) const
{
    const Snapshot t = snapshot();
    const bool anyType = productType.isEmpty() || productType == QLatin1String("*");
    CappingRule::List kept;
    for (const CappingRule::Ptr& rule : t->cappingRules) {
        if (!rule->active())
            continue;
        if (!anyType && rule->productType() != productType)
            continue;
        if (!rule->validIn(stopGroupId))
            continue;
        kept.append(rule);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CappingRule::Ptr& a, const CappingRule::Ptr& b) {
                         return a->thresholdAmount() < b->thresholdAmount();
                     });
    return kept;
}

} // namespace tulvan
