/*
 * Drives the device's two MQTT clients and answers the device broker's queries. The constructor
 * hands most components one of the two clients and sets up the timers. connectToBroker() then
 * configures both clients from settings, subscribes the device broker and connects. onReceived()
 * routes each device-broker message by topic to the info, config, status, set-config, command and
 * clock handlers. The status document is built from cached member texts and published only when
 * its text changes, and the OBU is sent its own status only when what that status is made of
 * differs from what was last sent.
 */
#include "app/VEKPrivate.h"

#include "data/backoffice/records/Employee.h"
#include "runtime/JsonPayload.h"
#include "runtime/JsonText.h"
#include "runtime/LogExcerpt.h"
#include "runtime/SerialNumber.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QLocale>

namespace {

// Prefix of each log line written in this file.
const char* const VEKPrivateTag = "[vek] ";

// Command topics with a fixed root: they do not follow "vek/base".
const char* const CommandTopics[] = {
    "vorn/vek/enable/barcode", "vorn/vek/disable/barcode",     "vorn/vek/enable/rfid",
    "vorn/vek/disable/rfid",   "vorn/vek/enable/both",         "vorn/vek/disable/both",
    "vorn/vek/enable",         "vorn/vek/disable",             "vorn/vek/announcements/enable",
    "vorn/vek/announcements/disable"};

// The settings whose values never leave the device in a document.
const char* const HiddenSettings[][2] = {
    {"vek", "obu_password"}, {"vek", "device_password"}, {"tulvan", "apiKey"}};

// Yields an empty object when the document has no "device" member or it is not an object, so a
// reader that has not reported yet shows as {}.
QJsonObject deviceOf(const QJsonObject& document)
{
    return document.value(QStringLiteral("device")).toObject();
}

// Clamps before the cast: 300 becomes 255 and -5 becomes 0, where a bare cast of 300 would wrap to
// 44. A value that is no number reads as 0.
uchar keepAliveSeconds(const QVariant& value)
{
    return static_cast<uchar>(qBound(0, value.toInt(), 255));
}

// A size in bytes, 0 for no limit (as the client takes it); anything else
// is refused with one warning and the default used instead.
qint64 payloadLimit(const QString& key, const QVariant& value)
{
    // ok is false when the text is no integer, e.g. "1M". "-1" converts but is refused by the sign
    // test, while "1048576" is taken as is.
    bool ok = false;
    const qint64 bytes = value.toLongLong(&ok);
    if (ok && bytes >= 0)
        return bytes;
    // The client's own default, so a refused setting leaves the client as it would be without one.
    const qint64 fallback = manager::MqttClient::DefaultMaxPayloadSize;
    qWarning().noquote().nospace() << VEKPrivateTag << "Setting \"" << key << "\" refused: \""
                                   << manager::logExcerpt(value.toString())
                                   << "\" is no size in bytes (0 for no limit); " << fallback
                                   << " used instead";
    return fallback;
}

} // namespace

// Members are built in their declaration order in the header, not in the order of this list.
// m_configuration comes first, so m_pis and m_passengerScreen can read it here, and m_db,
// m_basket, both clients, m_lcd, m_lpc, m_obu and m_inspector all exist before the components that
// take them.
VEKPrivate::VEKPrivate(QObject* parent)
    : QObject(parent)
    , m_basket(std::make_shared<Basket>())
    , m_obu(&m_obuBroker)
    , m_inspector(&m_deviceBroker)
    , m_lcd(&m_deviceBroker)
    , m_lpc(&m_deviceBroker)
    , m_db(&m_obuBroker)
    , m_validator(&m_deviceBroker, m_db, m_basket)
    , m_printer(&m_deviceBroker)
    , m_ui(&m_deviceBroker)
    , m_announcer(&m_deviceBroker, &m_lpc, &m_obu, &m_inspector)
    , m_pis(&m_deviceBroker, m_configuration.get(QStringLiteral("vek/sub_pis_base_topic")).toString())
    , m_passengerScreen(m_lcd, m_configuration)
    , m_gps(&m_deviceBroker)
    , m_imu(&m_deviceBroker)
    , m_network(&m_deviceBroker)
    , m_update(&m_deviceBroker)
    , m_cardInspector(&m_deviceBroker, m_db)
    , m_resultTimer(new QTimer(this))
    , m_queueBasketTimer(new QTimer(this))
    , m_printResultTimer(new QTimer(this))
{
    // Registers State under the name the stateChanged() signal spells, so it can be carried by
    // queued connections and QVariant.
    qRegisterMetaType<VEKPrivate::State>("VEKPrivate::State");

    m_resultTimer->setSingleShot(true);
    connect(m_resultTimer, &QTimer::timeout, this, &VEKPrivate::onResultTimeout);

    m_screenOffTimer.setSingleShot(true);
    // Minutes to milliseconds, e.g. 5 gives 300000; only the interval is set here, and the timer
    // is not started.
    m_screenOffTimer.setInterval(intSetting("vek/screen_off_timeout_min") * 60000);
    connect(&m_screenOffTimer, &QTimer::timeout, this, &VEKPrivate::onScreenOffTimeout);

    m_deviceReportTimer.setSingleShot(false);
    connect(&m_deviceReportTimer, &QTimer::timeout, this, &VEKPrivate::sendDeviceManagementInfo);
    // Unlike the timers around it, this one repeats and starts at once: a setting of 15 sends a
    // report every 900000 ms.
    m_deviceReportTimer.start(intSetting("vek/send_device_mgmt_timeout_min") * 60000);

    m_queueBasketTimer->setSingleShot(true);
    // Single-shot and not started here; each start waits 500 ms before onQueueBasketTimeout()
    // runs.
    m_queueBasketTimer->setInterval(500);
    connect(m_queueBasketTimer, &QTimer::timeout, this, &VEKPrivate::onQueueBasketTimeout);
    m_printResultTimer->setSingleShot(true);
    // Ten seconds, single-shot, not started here.
    m_printResultTimer->setInterval(10000);
    connect(m_printResultTimer, &QTimer::timeout, this, &VEKPrivate::onPrintResultTimer);

    m_clockPollTimer.setSingleShot(false);
    // Repeats each minute once started; the constructor only sets the interval.
    m_clockPollTimer.setInterval(60000);
    connect(&m_clockPollTimer, &QTimer::timeout, this, &VEKPrivate::requestClockStatus);

    m_initTimer.setSingleShot(true);
    connect(&m_initTimer, &QTimer::timeout, this, &VEKPrivate::onInitTimeout);
    // Besides the report timer, the only one started in the constructor: onInitTimeout() runs
    // once, 90 s after construction, unless the timer is stopped first.
    m_initTimer.start(90000);

    // The card inspector ignores the reader until inspection mode is on.
    m_cardInspector.blockRfidSignals(true);

    // Sets the locale that every default-constructed QLocale uses, including the "locale" that the
    // OBU status and its change check read through QLocale().name(). A name Qt does not recognise
    // gives the C locale.
    QLocale::setDefault(QLocale(m_configuration.get(QStringLiteral("vek/lcd_language")).toString()));
}

VEKPrivate::~VEKPrivate() = default;

void VEKPrivate::applyVoiceAnnouncements()
{
    // The flag is kept in the state but is no published field of it, so it changes the status only
    // through the device part, whose cache key includes it.
    m_state.announcements = m_configuration.get(QStringLiteral("vek/voice_announcements")).toBool();
    m_announcer.setEnabled(m_state.announcements);
}

// Both clients are configured completely before either connects, and the database manager, built
// on the OBU client, is initialised last. The OBU client takes its id and will from the "obu"
// group, the device client from "vek".
void VEKPrivate::connectToBroker()
{
    m_obuBroker.setClientId(m_configuration.get(QStringLiteral("obu/id")).toString());
    m_obuBroker.setWillMessage(m_configuration.get(QStringLiteral("obu/will_message")).toByteArray());
    m_obuBroker.setWillTopic(m_configuration.get(QStringLiteral("obu/will_topic")).toString());
    m_obuBroker.setHostname(m_configuration.get(QStringLiteral("vek/obu_host")).toString());
    m_obuBroker.setPort(m_configuration.get(QStringLiteral("vek/obu_port")).toUInt());
    m_obuBroker.setUsername(m_configuration.get(QStringLiteral("vek/obu_username")).toString());
    m_obuBroker.setPassword(m_configuration.get(QStringLiteral("vek/obu_password")).toString());
    // Goes through keepAliveSeconds(), so an out-of-range setting is clamped to 0..255 seconds.
    m_obuBroker.setKeepAlive(keepAliveSeconds(m_configuration.get(QStringLiteral("vek/obu_keep_alive_sec"))));
    const QString obuLimitKey = QStringLiteral("vek/obu_max_payload_bytes");
    // A bad setting logs one warning naming this key and falls back to the client's default limit.
    m_obuBroker.setMaxPayloadSize(payloadLimit(obuLimitKey, m_configuration.get(obuLimitKey)));
    // The OBU broker is across the vehicle network: whatever comes from there,
    // however large, is read on a thread of its own and never holds up a tap.
    // The device broker carries each tap's exchange and stays on this thread,
    // which spares every message of a tap a hand-over between threads.
    m_obuBroker.setOwnNetworkThread(true);

    m_deviceBroker.setHostname(m_configuration.get(QStringLiteral("vek/device_host")).toString());
    m_deviceBroker.setPort(m_configuration.get(QStringLiteral("vek/device_port")).toUInt());
    m_deviceBroker.setClientId(m_configuration.get(QStringLiteral("vek/id")).toString());
    m_deviceBroker.setWillMessage(m_configuration.get(QStringLiteral("vek/will_message")).toByteArray());
    m_deviceBroker.setWillTopic(m_configuration.get(QStringLiteral("vek/will_topic")).toString());
    m_deviceBroker.setUsername(m_configuration.get(QStringLiteral("vek/device_username")).toString());
    m_deviceBroker.setPassword(m_configuration.get(QStringLiteral("vek/device_password")).toString());
    m_deviceBroker.setKeepAlive(
        keepAliveSeconds(m_configuration.get(QStringLiteral("vek/device_keep_alive_sec"))));
    const QString deviceLimitKey = QStringLiteral("vek/device_max_payload_bytes");
    m_deviceBroker.setMaxPayloadSize(payloadLimit(deviceLimitKey, m_configuration.get(deviceLimitKey)));

    // One QoS for every settings-named subscription; the fixed command topics below always use QoS
    // 0.
    const uchar subQos = static_cast<uchar>(intSetting("vek/sub_qos"));
    // Each key names a setting that holds the topic, not the topic itself; topic() reads it as
    // UTF-8.
    for (const char* key : {"vek/sub_info", "vek/sub_status", "vek/sub_config", "vek/sub_setconfig"})
        m_deviceBroker.subscribe(topic(key), subQos);
    for (const char* command : CommandTopics)
        m_deviceBroker.subscribe(QByteArray(command), 0);
    // The basket and inspection topics are not tested in onReceived(); the header names
    // dispatchCommand() as the other place where incoming topics are told apart.
    for (const char* key : {"vek/sub_basket_changed", "vek/sub_inspection_state", "vek/sub_devman_clock"})
        m_deviceBroker.subscribe(topic(key), subQos);

    // Subscriptions are all registered on the device client before it connects.
    m_obuBroker.connect();
    m_deviceBroker.connect();
    m_db.initialize();
}

// Every message of the device broker, by topic; the first match runs.
void VEKPrivate::onReceived(const QByteArray& data, const QByteArray& topicName)
{
    // Order matters: the four query topics are tested first, then dispatchCommand(), and the clock
    // topic only when no command matched, so a clock topic set equal to an earlier topic never
    // reaches onClockStatusReceived(). A topic matching nothing is dropped without a log.
    if (topicName == incomingTopic(InfoTopic))
        getInfo();
    else if (topicName == incomingTopic(StatusTopic))
        getStatus();
    else if (topicName == incomingTopic(ConfigTopic))
        getConfig();
    else if (topicName == incomingTopic(SetConfigTopic))
        onSetConfig(data, topicName);
    else if (dispatchCommand(data, topicName))
        return;
    else if (topicName == incomingTopic(ClockTopic))
        onClockStatusReceived(data);
}

// which must be below IncomingTopicCount. The result is a reference into the cached array, not a
// copy.
const QByteArray& VEKPrivate::incomingTopic(IncomingTopic which) const
{
    // Every message of the broker comes here: the names are made once per
    // settings generation instead of at each message.
    return m_incomingTopics.get([this] {
        std::array<QByteArray, IncomingTopicCount> topics;
        topics[InfoTopic] = topic("vek/sub_info");
        topics[StatusTopic] = topic("vek/sub_status");
        topics[ConfigTopic] = topic("vek/sub_config");
        topics[SetConfigTopic] = topic("vek/sub_setconfig");
        topics[BasketChangedTopic] = topic("vek/sub_basket_changed");
        topics[InspectionStateTopic] = topic("vek/sub_inspection_state");
        topics[ClockTopic] = topic("vek/sub_devman_clock");
        return topics;
    })[which];
}

// Published retained; a reader that has not sent its info yet appears as an empty object under
// "rfid" or "barcode".
void VEKPrivate::getInfo()
{
    qDebug().noquote().nospace() << VEKPrivateTag << "Get info";
    const QJsonObject service{{QStringLiteral("version"), QCoreApplication::applicationVersion()},
                              {QStringLiteral("type"), QStringLiteral("vek")}};
    const QJsonObject device{{QStringLiteral("rfid"), deviceOf(m_rfidInfo)},
                             {QStringLiteral("barcode"), deviceOf(m_qrInfo)}};
    publish(QJsonObject{{QStringLiteral("service"), service}, {QStringLiteral("device"), device}},
            "vek/pub_info", true);
}

// A group is written back only when it held the hidden key, so a missing group is not added as an
// empty object; e.g. {"vek":{"obu_password":"p","id":"a"}} is published as {"vek":{"id":"a"}}.
void VEKPrivate::getConfig()
{
    qDebug().noquote().nospace() << VEKPrivateTag << "Get config";
    QJsonObject document = m_configuration.toJsonDoc().object();
    for (const auto& hidden : HiddenSettings) {
        const QString group = QString::fromLatin1(hidden[0]);
        QJsonObject entries = document.value(group).toObject();
        if (!entries.contains(QString::fromLatin1(hidden[1])))
            continue;
        entries.remove(QString::fromLatin1(hidden[1]));
        document.insert(group, entries);
    }
    publish(document, "vek/pub_config", true);
}

// m_lastStatus starts empty, so the first call always publishes. Afterwards an identical text is
// skipped, and with it the OBU check, so the OBU is considered only when the device status itself
// changed.
void VEKPrivate::getStatus()
{
    qDebug().noquote().nospace() << VEKPrivateTag << "Get status";
    const QByteArray text = statusText();
    if (text == m_lastStatus)
        return;
    m_lastStatus = text;
    publish(text, "vek/pub_status", true);
    // A screen changes the status, seldom what the OBU is told: the OBU
    // link publishes only a status that changed, and is asked only then.
    if (m_obu.online() && obuStatusSource() != m_obuStatusSource)
        publishStatusToObu();
}

// The cache key is the raw barcode and RFID status objects plus the announcements flag. The object
// is rebuilt only when that key differs from the one it was last built from, and the cache reports
// this through changed.
const manager::JsonMemberText& VEKPrivate::statusDevicePart(bool* changed)
{
    return m_statusDevice.get(
        std::make_tuple(m_qrStatus, m_rfidStatus, m_state.announcements),
        [this] {
            return QJsonObject{{QStringLiteral("barcode"), deviceOf(m_qrStatus)},
                               {QStringLiteral("rfid"), deviceOf(m_rfidStatus)},
                               {QStringLiteral("announcements"),
                                QJsonObject{{QStringLiteral("enabled"), m_state.announcements}}}};
        },
        changed);
}

// Coordinates enter the key as the strings the service sent and become doubles only in the output.
// The two bools tell a missing driver or receiver apart from one whose values are empty; without a
// receiver the telemetry is default-constructed and "gps" is an empty object.
const manager::JsonMemberText& VEKPrivate::statusObuPart(bool* changed)
{
    const GpsManager* gps = m_obu.gps();
    const GpsManager::Telemetry telemetry = gps ? gps->telemetry() : GpsManager::Telemetry();
    const Employee::Ptr driver = m_obu.driver();
    // Everything the part shows, the GPS's values as the service sent them.
    const ObuPartSource source{m_obu.url().toString(QUrl::RemovePassword),
                               m_obu.vehicleUuid(),
                               m_obu.deviceUuid(),
                               driver ? driver->toJson() : QJsonObject(),
                               driver != nullptr,
                               gps != nullptr,
                               telemetry.fix,
                               telemetry.latitude,
                               telemetry.longitude,
                               telemetry.altitude,
                               telemetry.timestamp,
                               telemetry.groundSpeed};
    return m_statusObu.get(
        source,
        [&] {
            QJsonObject gpsObject;
            if (gps) {
                gpsObject = QJsonObject{{QStringLiteral("fix"), telemetry.fix},
                                        {QStringLiteral("latitude"), telemetry.latitude.toDouble()},
                                        {QStringLiteral("longitude"), telemetry.longitude.toDouble()},
                                        {QStringLiteral("altitude"), telemetry.altitude.toDouble()},
                                        {QStringLiteral("timestamp"), telemetry.timestamp},
                                        {QStringLiteral("speed"), telemetry.groundSpeed}};
            }
            return QJsonObject{
                {QStringLiteral("url"), std::get<0>(source)},
                {QStringLiteral("vehicleUuid"), std::get<1>(source)},
                {QStringLiteral("deviceUuid"), std::get<2>(source)},
                {QStringLiteral("driver"), driver ? QJsonValue(std::get<3>(source)) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("gps"), gpsObject}};
        },
        changed);
}

QByteArray VEKPrivate::statusText()
{
    // changed is shared by all parts and ends true if any of them was rebuilt; since a kept text
    // embeds old parts, any rebuild drops them all. hadRoute is compared besides the state because
    // ending a route skips the route part without setting changed, so a text still holding the
    // route could otherwise match. E.g. a tap going IdleScreen, CardValidScreen, IdleScreen finds
    // its third text among the kept ones.
    bool changed = false;
    QVector<manager::JsonMemberText> members{statusDevicePart(&changed), statusObuPart(&changed)};
    if (m_state.route) {
        // Held while the route is: a new progress comes with a new object.
        members.append(m_statusRoute.get(std::make_pair(m_state.route, m_state.progress),
                                         [this] { return m_state.route->toJson(); }, &changed));
    }
    // The state changes with every screen of a tap and comes back to the
    // same few values: the texts of the last states are kept while the
    // parts stay the same.
    if (changed)
        m_statusTexts.clear();
    const bool hasRoute = bool(m_state.route);
    for (const StatusText& kept : qAsConst(m_statusTexts)) {
        if (kept.hadRoute == hasRoute && kept.state == m_state)
            return kept.text;
    }

    // Without a route the member is written as null here; with one it comes pre-written among
    // members. "service" is always true in this document.
    QJsonObject rest{{QStringLiteral("service"), true}, {QStringLiteral("state"), m_state.toJson()}};
    if (!hasRoute)
        rest.insert(QStringLiteral("route"), QJsonValue(QJsonValue::Null));
    const QByteArray text = manager::jsonWithMemberTexts(rest, members, QJsonDocument::Compact);
    // At most MaxStatusTexts (4) texts are kept, and the oldest is dropped first.
    if (m_statusTexts.size() == MaxStatusTexts)
        m_statusTexts.removeFirst();
    m_statusTexts.append(StatusText{m_state, hasRoute, text});
    return text;
}

VEKPrivate::ObuStatusSource VEKPrivate::obuStatusSource() const
{
    // Field order follows the ObuStatusSource tuple: vehicle, serial number, verdict, reason,
    // locale, IPv4 address.
    return ObuStatusSource{m_obu.vehicleUuid(), QString::fromStdString(getSerialNumber()), m_state.verdict(),
                           m_state.reason(), QLocale().name(), m_network.statusStruct().ipv4};
}

void VEKPrivate::publishStatusToObu()
{
    // Records its inputs before sending, so getStatus() compares later statuses against this one.
    // An empty vehicle uuid or reason is sent as null.
    m_obuStatusSource = obuStatusSource();
    const QString vehicleUuid = m_obu.vehicleUuid();
    const QString reason = m_state.reason();
    const QJsonObject status{
        {QStringLiteral("vehicleUuid"),
         vehicleUuid.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(vehicleUuid)},
        {QStringLiteral("deviceUuid"), QString::fromStdString(getSerialNumber())},
        {QStringLiteral("locale"), QLocale().name()},
        {QStringLiteral("ipv4"), m_network.statusStruct().ipv4},
        {QStringLiteral("state"), m_state.verdict()},
        {QStringLiteral("reason"), reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reason)},
        {QStringLiteral("service"), true}};
    m_obu.publishStatus(status);
}

void VEKPrivate::requestClockStatus()
{
    // The request goes to the clock topic plus "/get", e.g. "devman/clock" gives
    // "devman/clock/get", with an empty payload at QoS 0, not retained. onReceived() takes the
    // reply on the subscribed clock topic itself.
    const QByteArray request = topic("vek/sub_devman_clock") + "/get";
    qInfo().noquote().nospace() << VEKPrivateTag << "Requesting system clock status : " << request;
    m_deviceBroker.publish(QByteArray(), request, 0, false);
}

void VEKPrivate::onClockStatusReceived(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = manager::parseJsonPayload(data, &parseError);
    // Malformed JSON is logged and the state left as it is.
    if (parseError.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << VEKPrivateTag << "ERROR: System clock status received with malformed JSON : "
                                        << parseError.errorString();
        return;
    }
    const QJsonObject status = document.object();
    // A missing or non-boolean "synced", or a document that is no object, reads as false and so
    // counts as unsynced.
    const bool synced = status.value(QStringLiteral("synced")).toBool();
    const QString source = status.value(QStringLiteral("source")).toString();
    qInfo().noquote().nospace() << VEKPrivateTag << "System clock status received : source="
                                << manager::logExcerpt(source) << " synced=" << (synced ? 1 : 0);
    State copy = m_state;
    copy.hasNtp = synced;
    // Losing sync forces the out-of-order screen; regaining it leaves the screen as it is.
    if (!synced)
        copy.screenId = OutOfOrderScreen;
    // init is recomputed on the edited copy before the comparison.
    copy.init = isStillInitializing(copy);
    // Emits only when a published field differs; whether the copy is kept is decided by the
    // stateChanged() receiver.
    if (copy != m_state)
        emit stateChanged(copy);
}

QByteArray VEKPrivate::topic(const char* key) const
{
    return m_configuration.get(QString::fromLatin1(key)).toString().toUtf8();
}

void VEKPrivate::publish(const QJsonObject& document, const char* topicKey, bool retain)
{
    publish(QJsonDocument(document).toJson(QJsonDocument::Compact), topicKey, retain);
}

void VEKPrivate::publish(const QByteArray& text, const char* topicKey, bool retain)
{
    // The QoS is read from "vek/pub_qos" at each publish, so a changed setting applies to the next
    // message.
    m_deviceBroker.publish(text, topic(topicKey), static_cast<uchar>(intSetting("vek/pub_qos")), retain);
}

int VEKPrivate::intSetting(const char* key) const
{
    // A value that is no integer yields 0.
    return m_configuration.get(QString::fromLatin1(key)).toInt();
}
