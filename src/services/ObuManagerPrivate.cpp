/*
 * Receives every message from the OBU broker, parses it as JSON and hands it to one handler per
 * topic, comparing against topic names read from the settings when each message arrives. Route,
 * fare, progress and database-status messages fill stored pieces (m_route, m_fareProducts,
 * m_progress, m_vehicleId, m_carrierId, m_deviceId), and trigger() decides from all of them
 * together whether a route starts; m_routeActive records the result and steers how later progress
 * and status messages are handled. OBU status messages update the UUIDs, locale, driver and online
 * flag, each with a change signal. Outgoing status and verdicts are written as indented JSON to
 * topics read from the settings at each publish.
 */
#include "services/ObuManagerPrivate.h"

#include "data/obu/MetaTypes.h"
#include "runtime/JsonPayload.h"
#include "runtime/LogExcerpt.h"
#include "runtime/MqttClient.h"

#include <QDebug>
#include <QJsonParseError>

#include <exception>
#include <limits>

namespace {

const QString ObuManagerPrivateTag = QStringLiteral("[obu] ");
const QString ClearingStored = QStringLiteral(". Clearing stored route/fare.");

// The discovery topics every validator answers, whatever its settings.
const QByteArray DiscoverAll = QByteArrayLiteral("vorn/get");
const QByteArray DiscoverValidators = QByteArrayLiteral("vorn/validator/get");

// Log label for a progress event type; any value outside the three known events reads as
// "Undefined".
QString eventName(int eventType)
{
    switch (eventType) {
    case tulvan::RouteProgress::Approaching:
        return QStringLiteral("Approaching");
    case tulvan::RouteProgress::Arrived:
        return QStringLiteral("Arrived");
    case tulvan::RouteProgress::Leaving:
        return QStringLiteral("Leaving");
    default:
        return QStringLiteral("Undefined");
    }
}

// One level of a subscription pattern against one level of a topic: '+'
// stands for one or more characters, anything else for itself (a level
// holds no '/'). Greedy with a single backtrack point, like a glob.
bool levelMatches(const char* pattern, int patternSize, const char* level, int levelSize)
{
    // Example: pattern "a+c" against level "abbc": 'a' matches, '+' takes "b" (t=2), 'c' fails
    // against 'b', so the backtrack lets '+' take "bb" (t=3), then 'c' matches and both ends are
    // reached, giving true.
    int p = 0;
    int t = 0;
    int plusAt = -1;  // the last '+' seen
    int plusEnd = -1; // where the text it covers ends so far
    while (t < levelSize) {
        if (p < patternSize && pattern[p] == '+') {
            // Covers one character now, maybe more on backtracking.
            plusAt = p++;
            plusEnd = ++t;
        } else if (p < patternSize && pattern[p] == level[t]) {
            ++p;
            ++t;
        } else if (plusAt >= 0) {
            p = plusAt + 1;
            t = ++plusEnd;
        } else {
            return false;
        }
    }
    // The whole level is used up, so the pattern must be too: "a+" against "a" fails because '+'
    // is left without a character, and "+" against an empty level fails the same way.
    return p == patternSize;
}

// Where the level that starts at `from` ends: at the next '/' or the end.
int levelEnd(const QByteArray& text, int from)
{
    // From a position at or past the end this gives the text's size, so a trailing '/' yields one
    // empty last level.
    const int slash = text.indexOf('/', from);
    return slash < 0 ? int(text.size()) : slash;
}

// The value of a JSON number that is a whole number in the int range.
bool wholeNumber(const QJsonValue& value, qint32* number)
{
    // Anything but a number (string, null, missing) fails and leaves *number as it was, so callers
    // keep their default.
    if (!value.isDouble())
        return false;
    // The range test runs before the cast because converting an out-of-range double to an integer
    // is undefined; NaN fails it as well, since every comparison with NaN is false. 2.5 fails the
    // round trip, while 3.0 gives 3.
    const double d = value.toDouble();
    if (!(d >= std::numeric_limits<qint32>::min() && d <= std::numeric_limits<qint32>::max())
        || d != double(qint32(d)))
        return false;
    *number = qint32(d);
    return true;
}

} // namespace

// m_gps gets the same broker client.
ObuManagerPrivate::ObuManagerPrivate(manager::MqttClient* client)
    : m_client(client)
    , m_gps(client)
{
    // The route model travels by value through queued connections to the
    // validation thread; make sure its types are known however we are used.
    tulvan::registerObuMetaTypes();

    // Subscriptions are made only here, once, with the topic settings of this moment;
    // receivedTopic() follows later settings changes, but nothing subscribes again.
    connect(client, &manager::MqttClient::received, this, &ObuManagerPrivate::onReceived);
    connect(client, &manager::MqttClient::disconnected, this,
            &ObuManagerPrivate::onMqttDisconnected);
    connect(client, &manager::MqttClient::error, this, &ObuManagerPrivate::onMqttError);
    subscribeToTopics();
}

QString ObuManagerPrivate::setting(const char* key) const
{
    // Every topic and the other text settings come through here as strings.
    return m_configuration.get(QLatin1String(key)).toString();
}

void ObuManagerPrivate::subscribeToTopics()
{
    // One QoS, truncated to a byte, for all subscriptions, discovery topics included.
    const uchar qos = uchar(m_configuration.get(QStringLiteral("obu/sub_qos")).toInt());
    for (const char* key : {"obu/sub_barcode", "obu/sub_db_status", "obu/sub_status",
                            "obu/sub_route", "obu/sub_progress", "obu/sub_fare",
                            "obu/sub_assetdata", "obu/sub_announcements", "obu/sub_obu_status"})
        m_client->subscribe(setting(key).toUtf8(), qos);
    m_client->subscribe(DiscoverAll, qos);
    m_client->subscribe(DiscoverValidators, qos);
}

// Level by level in place: every message to the OBU link is tried against
// the patterns, and splitting both into lists cost more than the matching.
bool ObuManagerPrivate::topicMatchesPattern(const QByteArray& pattern, const QByteArray& topic)
{
    // Walks both strings one level at a time. Example: "vorn/+/barcode" against "vorn/v1/barcode"
    // matches level by level; "vorn/+" against the same topic matches its two levels but fails
    // because the topic still has a level left.
    int p = 0;
    int t = 0;
    for (;;) {
        const int patternEnd = levelEnd(pattern, p);
        const int topicEnd = levelEnd(topic, t);
        if (!levelMatches(pattern.constData() + p, patternEnd - p, topic.constData() + t, topicEnd - t))
            return false;
        const bool patternDone = patternEnd == pattern.size();
        const bool topicDone = topicEnd == topic.size();
        if (patternDone || topicDone)
            return patternDone && topicDone; // else one has more levels
        // Steps past the '/' that ended each level.
        p = patternEnd + 1;
        t = topicEnd + 1;
    }
}

const QByteArray& ObuManagerPrivate::receivedTopic(ReceivedTopic which) const
{
    return m_receivedTopics.get([this] {
        const auto topic = [this](const char* key) { return setting(key).toUtf8(); };
        // The array's order must follow the ReceivedTopic enum, which indexes it: BarcodePattern
        // (7) is "obu/sub_barcode", the same setting that is subscribed to, and OwnBarcodeTopic
        // (8) is the topic this device publishes its verdicts on.
        return std::array<QByteArray, ReceivedTopicCount>{
            topic("obu/sub_status"), topic("obu/sub_route"), topic("obu/sub_assetdata"),
            topic("obu/sub_progress"), topic("obu/sub_fare"), topic("obu/sub_db_status"),
            topic("obu/sub_obu_status"), topic("obu/sub_barcode"), topic("obu/pub_barcode"),
            topic("obu/sub_announcements")};
    })[which];
}

void ObuManagerPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    // A malformed payload is dropped before dispatch, so it changes no state, not even on the
    // status-request topics.
    QJsonDocument doc;
    if (!data.isEmpty()) {
        QJsonParseError error{};
        doc = manager::parseJsonPayload(data, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace()
                << ObuManagerPrivateTag << "Received malformed data on topic: " << QString::fromUtf8(topic);
            return;
        }
    } else {
        // An empty payload counts as an empty object: on the route and fare topics it clears the
        // stored piece, on the progress topic it is ignored.
        doc = QJsonDocument(QJsonObject());
    }

    // The topics follow the settings as they are when the message comes.
    if (topic == DiscoverAll || topic == DiscoverValidators || topic == receivedTopic(StatusTopic)) {
        // The next publishStatus then publishes even an unchanged status.
        m_lastStatus = QJsonObject();
        emit statusRequested();
    } else if (topic == receivedTopic(RouteTopic)) {
        onRoute(doc);
    } else if (topic == receivedTopic(AssetdataTopic)) {
        onAssetdata(doc);
    } else if (topic == receivedTopic(ProgressTopic)) {
        onProgress(doc);
    } else if (topic == receivedTopic(FareTopic)) {
        onFare(doc);
    } else if (topic == receivedTopic(DbStatusTopic)) {
        onDbStatus(doc);
    } else if (topic == receivedTopic(ObuStatusTopic)) {
        onObuStatus(doc);
    } else if (topicMatchesPattern(receivedTopic(BarcodePattern), topic)) {
        // The broker hands this device's own verdicts back on its own topic:
        // they are no ticket validated elsewhere.
        if (topic == receivedTopic(OwnBarcodeTopic)) {
            qDebug().noquote().nospace()
                << ObuManagerPrivateTag << "Ignoring own validated ticket on topic: " << QString::fromUtf8(topic);
            return;
        }
        onRemotelyValidatedTicket(doc);
    } else if (topicMatchesPattern(receivedTopic(AnnouncementsPattern), topic)) {
        onAnnouncements(doc);
    }
}

// Emits routeEnded whether or not a route was active and keeps every stored piece, so receivers
// see repeated ends.
void ObuManagerPrivate::endRoute()
{
    m_routeActive = false;
    emit routeEnded();
}

void ObuManagerPrivate::onRoute(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Route received";
    const QJsonObject message = doc.object();
    if (message.isEmpty()) {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Empty route received. Clearing...";
        m_route.reset();
        endRoute();
        return;
    }
    try {
        // Route's constructor reports bad content by throwing.
        m_route = std::make_shared<tulvan::Route>(message);
    } catch (const std::exception& e) {
        m_route.reset();
        qCritical().noquote().nospace() << ObuManagerPrivateTag << e.what();
        // The route the OBU meant is unknown: an active route must not keep
        // offering the previous route's fares.
        endRoute();
        return;
    }
    // Runs even while a route is active, so a new route message restarts it with a fresh
    // routeStarted.
    trigger();
}

void ObuManagerPrivate::onFare(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Route fares received";
    const QJsonObject message = doc.object();
    if (message.isEmpty()) {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Empty fare received. Clearing...";
        m_fareProducts.reset();
        endRoute();
        return;
    }
    std::shared_ptr<tulvan::FareProducts> fares;
    try {
        // FareProducts' constructor reports bad content by throwing.
        fares = std::make_shared<tulvan::FareProducts>(message);
    } catch (const std::exception& e) {
        m_fareProducts.reset();
        qCritical().noquote().nospace() << ObuManagerPrivateTag << e.what();
        return;
    }
    // A message without any product counts as no fares at all.
    if (fares->isCorrupted())
        m_fareProducts.reset();
    else
        m_fareProducts = fares;
    // With the fares reset because none were usable, trigger() refuses and the route ends.
    trigger();
}

void ObuManagerPrivate::onProgress(const QJsonDocument& doc)
{
    const QJsonObject message = doc.object();
    if (message.isEmpty()) {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Empty route progress received. Ignoring...";
        return;
    }
    try {
        // A progress that fails to parse also drops the one stored before.
        m_progress = std::make_shared<tulvan::RouteProgress>(message);
    } catch (const std::exception& e) {
        m_progress.reset();
        qWarning().noquote().nospace() << ObuManagerPrivateTag << "Route progress parsing failed: " << e.what();
        return;
    }
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Route progress: " << eventName(m_progress->getEventType())
                                << m_progress->getStopId();
    // While no route runs, every progress retries the start, which matters when
    // obu/requireRouteProgress is set; once a route runs, a progress is only passed on when the
    // route accepts it.
    if (!m_routeActive)
        trigger();
    else if (m_route && m_route->canAcceptRouteProgress(*m_progress))
        emit routeProgress(*m_progress);
}

void ObuManagerPrivate::onDbStatus(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Database status received";
    const QJsonObject device = doc.object().value(QLatin1String("device")).toObject();

    // The service writes null for a device that has no vehicle or carrier
    // yet, and a status without "device" after a restart of its own: a route
    // must not start with made-up ids, and ids once known must not be
    // forgotten mid-route. Only real values count; they replace known ones.
    const QJsonValue vehicle = device.value(QLatin1String("vehicleUuid"));
    const bool realVehicle = vehicle.isString() && !vehicle.toString().isEmpty();
    if (realVehicle) {
        m_vehicleId = std::make_shared<QString>(vehicle.toString());
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Setting VehicleId : " << *m_vehicleId;
    } else {
        qWarning().noquote().nospace()
            << ObuManagerPrivateTag << "WARNING: Database status holds no VehicleId"
            << (m_vehicleId ? QStringLiteral(", keeping ") + *m_vehicleId : QString());
    }
    qint32 carrier = 0;
    if (wholeNumber(device.value(QLatin1String("carrierId")), &carrier)) {
        m_carrierId = std::make_shared<qint32>(carrier);
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Setting CarrierID : " << carrier;
    } else {
        qWarning().noquote().nospace()
            << ObuManagerPrivateTag << "WARNING: Database status holds no CarrierID"
            << (m_carrierId ? QStringLiteral(", keeping ") + QString::number(*m_carrierId) : QString());
    }
    // The device id keeps its last value (0 at first) when the status carries no usable one.
    qint32 deviceId = 0;
    if (wholeNumber(device.value(QLatin1String("id")), &deviceId))
        m_deviceId = deviceId;
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Setting DeviceId  : " << m_deviceId;

    // An active route is not restarted here, so new vehicle or carrier ids reach the route only at
    // its next start.
    if (!m_routeActive)
        trigger();
    // The UUID signals follow trigger(), so receivers of routeStarted still see the previous
    // UUIDs.
    if (realVehicle)
        setVehicleUuid(vehicle.toString());
    const QJsonValue deviceUuid = device.value(QLatin1String("deviceUuid"));
    if (deviceUuid.isString() && !deviceUuid.toString().isEmpty())
        setDeviceUuid(deviceUuid.toString());
}

void ObuManagerPrivate::trigger()
{
    const bool requireRouteProgress =
        m_configuration.get(QStringLiteral("obu/requireRouteProgress")).toBool();
    const auto refuse = [this](const QString& reason) {
        qWarning().noquote().nospace() << ObuManagerPrivateTag << reason;
        endRoute();
    };

    // The checks run in this order and the first failing one gives the logged reason; each refusal
    // emits routeEnded.
    if (requireRouteProgress && !m_progress)
        return refuse(QStringLiteral("Does not have route progress") + ClearingStored);
    if (!m_route)
        return refuse(QStringLiteral("Does not have route") + ClearingStored);
    if (!m_fareProducts)
        return refuse(QStringLiteral("Does not have fare products") + ClearingStored);
    if (!m_vehicleId)
        return refuse(QStringLiteral("Does not have VehicleId") + ClearingStored);
    if (!m_carrierId)
        return refuse(QStringLiteral("Does not have CarrierId") + ClearingStored);
    if (m_route->getStatus() != tulvan::Route::Started)
        return refuse(QStringLiteral("Route status is not 'started'") + ClearingStored);

    const QString routeAxis =
        QStringLiteral("Route.axisId(") + QString::number(m_route->getAxisId()) + QStringLiteral(") ");
    if (m_fareProducts->getAxisId() != m_route->getAxisId()) {
        return refuse(routeAxis + QStringLiteral("does not match FareProducts.axisId(")
                      + QString::number(m_fareProducts->getAxisId()) + QLatin1Char(')')
                      + ClearingStored);
    }
    // Example: route and fares on axis 12, stored progress on axis 7; without
    // obu/requireRouteProgress the progress is dropped and the route starts at its first stop,
    // with it the route is refused.
    if (m_progress && m_progress->getAxisId() != m_route->getAxisId()) {
        const QString mismatch = routeAxis + QStringLiteral("does not match RouteProgress.axisId(")
                                 + QString::number(m_progress->getAxisId()) + QLatin1Char(')');
        if (requireRouteProgress)
            return refuse(mismatch + ClearingStored);
        // A progress left over from another route: start from the first stop.
        qInfo().noquote().nospace() << ObuManagerPrivateTag << mismatch << ". Ignoring...";
        m_progress.reset();
    }

    // The ids are written into the stored route before it is emitted by value, so each
    // routeStarted carries the ids known at that moment.
    m_route->setFareProducts(*m_fareProducts);
    m_route->setVehicleId(*m_vehicleId);
    m_route->setCarrierId(*m_carrierId);
    m_route->setDeviceId(m_deviceId);
    m_routeActive = true;
    // routeStarted comes before routeProgress, so receivers have the route before its first
    // position.
    emit routeStarted(*m_route);
    if (m_progress) {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Starting route";
        emit routeProgress(*m_progress);
    } else {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Starting route with fake RouteProgress";
        emit routeProgress(m_route->getFirstRouteProgress());
    }
}

void ObuManagerPrivate::onObuStatus(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "OBU status received";
    const QJsonObject message = doc.object();
    // Each field is replaced even when missing, which reads as an empty string, false or no
    // driver; a status without "vehicleUuid" therefore clears the UUID that a database status may
    // have set.
    setVehicleUuid(message.value(QLatin1String("vehicleUuid")).toString());
    setDeviceUuid(message.value(QLatin1String("deviceUuid")).toString());
    setLocale(message.value(QLatin1String("locale")).toString());
    const QJsonObject driver = message.value(QLatin1String("driver")).toObject();
    setCurrentDriver(driver.isEmpty() ? Employee::Ptr() : std::make_shared<Employee>(driver));
    setOnline(message.value(QLatin1String("service")).toBool());
}

void ObuManagerPrivate::onAssetdata(const QJsonDocument& doc)
{
    const QJsonObject message = doc.object();
    // Missing fields are passed on as empty strings.
    emit assetdata(message.value(QLatin1String("path")).toString(),
                   message.value(QLatin1String("version")).toString());
}

void ObuManagerPrivate::onAnnouncements(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Got new message for passengers";
    try {
        // Message::Passenger's constructor can throw on bad content; the message is then only
        // logged and not passed on.
        emit messagePassenger(Message::Passenger(doc.object()));
    } catch (const std::exception& e) {
        qCritical().noquote().nospace() << ObuManagerPrivateTag << e.what();
    }
}

void ObuManagerPrivate::onRemotelyValidatedTicket(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Got remotely validated ticket";
    // An empty payload is passed on as an empty map.
    emit remotelyValidatedTicket(doc.object().toVariantMap());
}

void ObuManagerPrivate::setVehicleUuid(const QString& uuid)
{
    // These setters only log and signal on a real change; an unchanged value is silent.
    if (uuid == m_vehicleUuid)
        return;
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Vehicle UUID changed : " << manager::logExcerpt(uuid);
    m_vehicleUuid = uuid;
    emit vehicleUuidChanged();
}

void ObuManagerPrivate::setDeviceUuid(const QString& uuid)
{
    if (uuid == m_deviceUuid)
        return;
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Device UUID changed : " << manager::logExcerpt(uuid);
    m_deviceUuid = uuid;
    emit deviceUuidChanged();
}

void ObuManagerPrivate::setLocale(const QString& locale)
{
    if (locale == m_locale)
        return;
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Locale changed : " << manager::logExcerpt(locale);
    m_locale = locale;
    emit localeChanged();
}

void ObuManagerPrivate::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    emit onlineChanged();
}

void ObuManagerPrivate::setCurrentDriver(const Employee::Ptr& driver)
{
    if (driver) {
        // The same driver, whatever else changed in the record.
        if (m_currentDriver && m_currentDriver->id() == driver->id())
            return;
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Driver changed :\n" << driver->toString();
        m_currentDriver = driver;
        emit currentDriverChanged();
    } else if (m_currentDriver) {
        qInfo().noquote().nospace() << ObuManagerPrivateTag << "Driver changed : None";
        m_currentDriver.reset();
        emit currentDriverChanged();
    }
}

void ObuManagerPrivate::publish(const QJsonObject& value, const char* topicKey)
{
    publishText(QJsonDocument(value).toJson(QJsonDocument::Indented), topicKey);
}

void ObuManagerPrivate::publishText(const QByteArray& indented, const char* topicKey)
{
    // The topic and QoS are read at every publish, so changed settings apply to the next message;
    // messages are never retained.
    m_client->publish(indented, setting(topicKey).toUtf8(),
                      uchar(m_configuration.get(QStringLiteral("obu/pub_qos")).toInt()), false);
}

void ObuManagerPrivate::publishStatus(QJsonObject value)
{
    // m_lastStatus is emptied by every status request, so the first publish after one always goes
    // out.
    if (value == m_lastStatus)
        return;
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Publishing status to OBU";
    m_lastStatus = value;
    publish(value, "obu/pub_status");
}

void ObuManagerPrivate::scannedTicket(ValidatorResult result)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Publishing validated ticket data to OBU";
    // Written from the result's JSON object, while validatedCard() uses the result's own indented
    // text; both reach the OBU indented.
    publish(result.toJson(), "obu/pub_barcode");
}

void ObuManagerPrivate::validatedCard(ValidatorResult result)
{
    validatedCardText(result.jsonTexts().indented);
}

void ObuManagerPrivate::validatedCardText(const QByteArray& verdict)
{
    qInfo().noquote().nospace() << ObuManagerPrivateTag << "Publishing validated card data to OBU";
    publishText(verdict, "obu/pub_rfid");
}

void ObuManagerPrivate::onMqttDisconnected()
{
    qWarning().noquote().nospace() << ObuManagerPrivateTag << "WARN: Disconnected from OBU broker.";
    // Only the online flag changes; the route and all stored pieces stay as they are.
    setOnline(false);
}

void ObuManagerPrivate::onMqttError(const QString& error)
{
    // Only logged: the online flag and route state do not change on an error.
    qCritical().noquote().nospace() << ObuManagerPrivateTag << "ERROR: MQTT error : " << error;
}
