/*
 * Turns the JSON messages of the GPS and location services into the Telemetry, Info and
 * LocationData that GpsManager keeps. The constructor connects the client's received signal and
 * subscribes four topics built from two configured bases. onReceived() classifies each topic
 * through topicOf(), parses the payload once and, unless it is malformed, passes the top-level
 * object to the handler for that topic. Each handler overwrites its group and emits statusChanged,
 * dataChanged or info, and serviceStatus() derives a health word from the last status.
 */
#include "services/GpsManager.h"

#include "runtime/JsonPayload.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>

// The constructor and topicOf() read these keys; each base is a topic prefix joined with status,
// data or info.
const QVariantMap GpsManager::Defaults{
    {QStringLiteral("gps/base"), QStringLiteral("vorn/gps")},
    {QStringLiteral("location/base"), QStringLiteral("vorn/location")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration gpsManagerRegistration(13, &GpsManager::Defaults);

// Registered during static initialisation so that Telemetry can travel through queued signal
// connections; the constructor's Q_UNUSED only refers to the variable.
const int kTelemetryMetaType = qRegisterMetaType<GpsManager::Telemetry>("GpsManager::Telemetry");

const QString GpsManagerTag = QStringLiteral("[gps] ");

// The service sends its numbers as JSON strings. Anything else, and text
// that is not a finite number in the C locale's syntax, reads 0: an
// infinite or NaN speed would pass every threshold test downstream unseen.
double numberFromText(const QJsonValue& value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    // The C locale fixes the dot as the decimal separator whatever the system locale, so "12.5"
    // gives 12.5 and "abc" gives 0.
    const double number = QLocale::c().toDouble(value.toString(), &ok);
    return ok && std::isfinite(number) ? number : 0;
}

QString textOf(const QJsonObject& object, const char* key)
{
    // QJsonValue::toString() gives empty text for a missing key or a value that is not a string.
    return object.value(QLatin1String(key)).toString();
}

} // namespace

GpsManager::GpsManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
{
    Q_UNUSED(kTelemetryMetaType);
    // Every message of the client arrives here, not only the subscribed topics; topicOf() filters
    // out the rest.
    connect(client, &manager::MqttClient::received, this, &GpsManager::onReceived);
    const QString gpsBase = m_configuration.get(QStringLiteral("gps/base")).toString();
    const QString locationBase = m_configuration.get(QStringLiteral("location/base")).toString();
    // Each subscription uses QoS 0, and its name is built with combinePath exactly as topicOf()
    // builds the names it compares against.
    client->subscribe(manager::MqttClient::combinePath(gpsBase, QStringLiteral("status")).toUtf8(), 0);
    client->subscribe(manager::MqttClient::combinePath(gpsBase, QStringLiteral("data")).toUtf8(), 0);
    client->subscribe(manager::MqttClient::combinePath(gpsBase, QStringLiteral("info")).toUtf8(), 0);
    client->subscribe(
        manager::MqttClient::combinePath(locationBase, QStringLiteral("data")).toUtf8(), 0);
}

QString GpsManager::serviceStatus() const
{
    // deviceOk needs both an empty error and a positive fix: service true with fix 0 gives
    // WARNING, and service false gives CRITICAL whatever the device reports.
    return calculateServiceStatus(m_telemetry.service,
                                  m_telemetry.error.isEmpty() && m_telemetry.fix > 0);
}

QString GpsManager::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    if (!serviceOk)
        return QStringLiteral("CRITICAL");
    return deviceOk ? QStringLiteral("GOOD") : QStringLiteral("WARNING");
}

GpsManager::Topic GpsManager::topicOf(const QByteArray& topic) const
{
    // As read from the settings at every message, remade when they change.
    const std::array<QString, 4>& names = m_topicNames.get([this] {
        const QString gpsBase = m_configuration.get(QStringLiteral("gps/base")).toString();
        const QString locationBase = m_configuration.get(QStringLiteral("location/base")).toString();
        return std::array<QString, 4>{manager::MqttClient::combinePath(gpsBase, QStringLiteral("status")),
                                      manager::MqttClient::combinePath(gpsBase, QStringLiteral("data")),
                                      manager::MqttClient::combinePath(gpsBase, QStringLiteral("info")),
                                      manager::MqttClient::combinePath(locationBase, QStringLiteral("data"))};
    });
    // The comparison is exact and case-sensitive, so a name that differs only by a trailing slash
    // or by letter case gives Other.
    const QString name = QString::fromUtf8(topic);
    // The names are tested in this order, so if both bases were configured equal, "data" would
    // always match Data and never Location.
    if (name == names[0])
        return Topic::Status;
    if (name == names[1])
        return Topic::Data;
    if (name == names[2])
        return Topic::Info;
    if (name == names[3])
        return Topic::Location;
    return Topic::Other;
}

void GpsManager::onReceived(const QByteArray& data, const QByteArray& topic)
{
    // Unknown topics are dropped before any parsing, so they cost nothing and log nothing.
    const Topic kind = topicOf(topic);
    if (kind == Topic::Other)
        return;

    // An empty payload is malformed here, unlike for most other clients.
    QJsonParseError error{};
    const QJsonDocument document = manager::parseJsonPayload(data, &error);
    const bool malformed = error.error != QJsonParseError::NoError;
    // Only the parse error counts as malformed. A valid array or scalar document passes,
    // QJsonDocument::object() then gives an empty object, and the handler resets its whole group
    // to defaults.
    const QJsonObject message = document.object();

    switch (kind) {
    case Topic::Status:
        if (malformed)
            qWarning().noquote().nospace() << GpsManagerTag << "Received malformed data on gps Status";
        else
            onStatus(message);
        break;
    case Topic::Data:
        if (malformed)
            qWarning().noquote().nospace() << GpsManagerTag << "Received malformed data on gps Data";
        else
            onData(message);
        break;
    case Topic::Info:
        if (malformed)
            qWarning().noquote().nospace() << GpsManagerTag << "Received malformed data on gps Info";
        else
            onInfo(message);
        break;
    case Topic::Location:
        if (malformed)
            qWarning().noquote().nospace() << GpsManagerTag << "Received malformed data on location Data";
        else
            onLocation(message);
        break;
    case Topic::Other:
        break;
    }
}

// Each handler rewrites its whole group: a missing or ill-typed key gives 0,
// false or empty text, so a stale value never survives a newer message.

void GpsManager::onStatus(const QJsonObject& message)
{
    const QJsonObject device = message.value(QLatin1String("device")).toObject();
    // toInt() gives 0 for a missing or non-numeric value, and serviceStatus() reads 0 as no fix.
    m_telemetry.fix = device.value(QLatin1String("fix")).toInt();
    m_telemetry.state = device.value(QLatin1String("state")).toInt();
    // Here service is a boolean, whereas in the info message it is an object; any non-bool value
    // gives false and so CRITICAL.
    m_telemetry.service = message.value(QLatin1String("service")).toBool();
    m_telemetry.error = textOf(message, "error");
    emit statusChanged(m_telemetry);
}

void GpsManager::onData(const QJsonObject& message)
{
    m_telemetry.altitude = textOf(message, "altitude");
    m_telemetry.direction = numberFromText(message.value(QLatin1String("direction")));
    m_telemetry.gps = message.value(QLatin1String("gps")).toBool();
    // The service sends metres per second, so "10" becomes 36 km/h.
    m_telemetry.groundSpeed = numberFromText(message.value(QLatin1String("groundSpeed"))) * 3.6;
    m_telemetry.horizontalAccuracy = textOf(message, "horizontalAccuracy");
    m_telemetry.latitude = textOf(message, "latitude");
    m_telemetry.longitude = textOf(message, "longitude");
    m_telemetry.magneticVariation = textOf(message, "magneticVariation");
    m_telemetry.timestamp = textOf(message, "timestamp");
    m_telemetry.verticalAccuracy = textOf(message, "verticalAccuracy");
    m_telemetry.verticalSpeed = textOf(message, "verticalSpeed");
    emit dataChanged(m_telemetry);
}

void GpsManager::onInfo(const QJsonObject& message)
{
    const QJsonObject device = message.value(QLatin1String("device")).toObject();
    const QJsonObject service = message.value(QLatin1String("service")).toObject();
    m_info.assisted = device.value(QLatin1String("assisted")).toBool();
    m_info.dataPort = textOf(device, "dataPort");
    m_info.firmware = textOf(device, "firmware");
    m_info.imei = textOf(device, "imei");
    m_info.manufacturer = textOf(device, "manufacturer");
    m_info.model = textOf(device, "model");
    m_info.pid = textOf(device, "pid");
    m_info.vid = textOf(device, "vid");
    m_info.type = textOf(service, "type");
    m_info.version = textOf(service, "version");
    // The signal carries the whole message as a variant map rather than the parsed Info fields, so
    // listeners also see any keys Info does not keep.
    emit info(message.toVariantMap());
}

void GpsManager::onLocation(const QJsonObject& message)
{
    // These texts are not part of the emitted Telemetry; readers fetch them with locationData().
    m_locationData.ast = textOf(message, "ast");
    m_locationData.rst = textOf(message, "rst");
    m_locationData.rpo = textOf(message, "rpo");
    // The location service has no telemetry of its own: listeners are told
    // with the unchanged telemetry.
    emit statusChanged(m_telemetry);
}
