/*
 * Turns a device's MQTT messages into Qt signals and stored status and info, and sends power
 * commands. The public FerrixLpc only forwards: its constructor connects each signal of the
 * private part to its own, and setPower and the struct getters pass straight through. The private
 * part subscribes to a wildcard under the configured base topic. It routes each message by its
 * exact topic name to a handler, which parses the JSON, updates state and emits. Payloads that
 * fail to parse are logged and dropped. Event messages are split further by their name field.
 */
#include "services/FerrixLpc.h"

#include "runtime/JsonPayload.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"
#include "services/FerrixLpcPrivate.h"
#include "services/ServiceHealth.h"

#include <QJsonDocument>
#include <QJsonObject>

// The only key that topic() reads as the base of every topic name; this table is handed to the
// registry below as its default.
const QVariantMap FerrixLpc::Defaults{
    {QStringLiteral("ferrix-lpc/base"), QStringLiteral("vorn/ferrix-lpc")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(8, &FerrixLpc::Defaults);

const char* const FerrixLpcTag = "[ferrix-lpc] ";

// The payload as a JSON object; false (after the handler's warning) when it
// does not parse. An empty payload does not parse either.
bool parse(const QByteArray& data, const char* malformedText, QJsonObject& object)
{
    // The error is checked rather than the document, so any parse failure reported by
    // parseJsonPayload leads to the warning and the handler's early return.
    QJsonParseError error;
    const QJsonDocument document = manager::parseJsonPayload(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote().nospace() << FerrixLpcTag << malformedText;
        return false;
    }
    // A valid document that is not an object, such as an array, gives an empty object here, and
    // the handler then reads defaults for every field.
    object = document.object();
    return true;
}

// Event data are texts; a number there reads as an empty text and so as 0.
QString dataText(const QJsonObject& event)
{
    return event.value(QLatin1String("data")).toString();
}

} // namespace

// ---------------------------------------------------------------------------

FerrixLpc::FerrixLpc(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new FerrixLpcPrivate(client))
{
    // Registering these types by name lets them be carried in queued connections and QVariants,
    // which the struct and uint8_t signal arguments may need.
    qRegisterMetaType<FerrixLpc::Status>("FerrixLpc::Status");
    qRegisterMetaType<FerrixLpc::Info>("FerrixLpc::Info");
    qRegisterMetaType<FerrixLpc::MuiRawData>("FerrixLpc::MuiRawData");
    qRegisterMetaType<uint8_t>("uint8_t");
    // Signal-to-signal connections: receivers of FerrixLpc see every signal the private part
    // emits, with the same arguments.
    connect(d_ptr, &FerrixLpcPrivate::status, this, &FerrixLpc::status);
    connect(d_ptr, &FerrixLpcPrivate::info, this, &FerrixLpc::info);
    connect(d_ptr, &FerrixLpcPrivate::gpioInputChanged, this, &FerrixLpc::gpioInputChanged);
    connect(d_ptr, &FerrixLpcPrivate::ignitionChanged, this, &FerrixLpc::ignitionChanged);
    connect(d_ptr, &FerrixLpcPrivate::highGAlarm, this, &FerrixLpc::highGAlarm);
    connect(d_ptr, &FerrixLpcPrivate::rawData, this, &FerrixLpc::rawData);
    connect(d_ptr, &FerrixLpcPrivate::totalAcc, this, &FerrixLpc::totalAcc);
}

FerrixLpc::~FerrixLpc()
{
    // The private part is created without a parent, so it has to be deleted here.
    delete d_ptr;
}

void FerrixLpc::setPower(const QString& component, bool value)
{
    Q_D(FerrixLpc);
    d->setPower(component, value);
}

FerrixLpc::Status FerrixLpc::statusStruct() const
{
    Q_D(const FerrixLpc);
    return d->statusStruct();
}

FerrixLpc::Info FerrixLpc::infoStruct() const
{
    Q_D(const FerrixLpc);
    return d->infoStruct();
}

// ---------------------------------------------------------------------------

FerrixLpcPrivate::FerrixLpcPrivate(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    connect(m_client, &manager::MqttClient::received, this, &FerrixLpcPrivate::onReceived);
    // This one wildcard subscription covers all five incoming topics. Anything else under the base
    // also arrives and is dropped in onReceived.
    m_client->subscribe(topic("#").toUtf8(), 0);
}

QString FerrixLpcPrivate::topic(const char* suffix) const
{
    // Joins the configured base (by default "vorn/ferrix-lpc") with a suffix such as "status" or
    // "imu/rawData".
    return manager::MqttClient::combinePath(
        m_config.get(QStringLiteral("ferrix-lpc/base")).toString(), QLatin1String(suffix));
}

QString FerrixLpcPrivate::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    return services::calculateServiceStatus(serviceOk, deviceOk);
}

void FerrixLpcPrivate::onReceived(const QByteArray& data, const QByteArray& from)
{
    const QString name = QString::fromUtf8(from);
    const std::array<QString, 5>& topics = incomingTopics();
    // The comparisons are exact and by index, so this order must match the array built in
    // incomingTopics. Any other topic under the base, power/set included, falls through and is
    // ignored.
    if (name == topics[0])
        onStatus(data);
    else if (name == topics[1])
        onInfo(data);
    else if (name == topics[2])
        onRawData(data);
    else if (name == topics[3])
        onTotalAcc(data);
    else if (name == topics[4])
        onLpcEvent(data);
}

const std::array<QString, 5>& FerrixLpcPrivate::incomingTopics() const
{
    // The five names are built from the configured base in the order status, info, raw IMU data,
    // total acceleration, event.
    return m_incoming.get([this] {
        return std::array<QString, 5>{topic("status"), topic("info"), topic("imu/rawData"),
                                      topic("imu/totalAcceleration"), topic("event")};
    });
}

void FerrixLpcPrivate::onStatus(const QByteArray& data)
{
    QJsonObject message;
    if (!parse(data, "Received malformed data on ferrix status", message))
        return;
    // A missing or non-object "device" gives an empty object, so each field below takes its
    // converter's default: false, an empty text or 0.
    const QJsonObject device = message.value(QLatin1String("device")).toObject();
    m_status.active = device.value(QLatin1String("active")).toBool();
    m_status.hardwareStatus = device.value(QLatin1String("hardwareStatus")).toString();
    m_status.heater = device.value(QLatin1String("heater")).toString();
    m_status.ignition = device.value(QLatin1String("ignition")).toBool();
    m_status.poleId = device.value(QLatin1String("poleId")).toString();
    m_status.temperature = device.value(QLatin1String("temperature")).toDouble();
    m_status.uptime = device.value(QLatin1String("uptime")).toInt();
    m_status.voltage = device.value(QLatin1String("voltage")).toDouble();
    // "service" is read from the top level of the message, unlike the other status fields, which
    // come from "device".
    m_status.service = message.value(QLatin1String("service")).toBool();
    m_status.lastBootReason = device.value(QLatin1String("lastBootReason")).toString();
    // Derived from the service flag and the device's active flag, and stored with the rest of the
    // status.
    m_status.serviceStatus = calculateServiceStatus(m_status.service, m_status.active);
    // The signal carries the whole message as a map, not the stored struct, so receivers also see
    // fields that are not kept.
    emit status(message.toVariantMap());
}

void FerrixLpcPrivate::onInfo(const QByteArray& data)
{
    QJsonObject message;
    if (!parse(data, "Received malformed data on ferrix info", message))
        return;
    const QJsonObject device = message.value(QLatin1String("device")).toObject();
    // Firmware and hardware fields come from "device"; type and version come from the separate
    // "service" object.
    const QJsonObject service = message.value(QLatin1String("service")).toObject();
    m_info.firmwareVersion = device.value(QLatin1String("firmwareVersion")).toString();
    m_info.hardwareId = device.value(QLatin1String("hardwareId")).toString();
    m_info.hardwareVersion = device.value(QLatin1String("hardwareVersion")).toString();
    m_info.type = service.value(QLatin1String("type")).toString();
    m_info.version = service.value(QLatin1String("version")).toString();
    emit info(message.toVariantMap());
}

void FerrixLpcPrivate::onRawData(const QByteArray& data)
{
    QJsonObject message;
    if (!parse(data, "Received malformed data on ferrix Imu Raw Data", message))
        return;
    // A missing axis, or a value that is not a number, reads as 0 through toInt.
    FerrixLpc::MuiRawData sample;
    sample.accx = message.value(QLatin1String("accx")).toInt();
    sample.accy = message.value(QLatin1String("accy")).toInt();
    sample.accz = message.value(QLatin1String("accz")).toInt();
    sample.gyrox = message.value(QLatin1String("gyrox")).toInt();
    sample.gyroy = message.value(QLatin1String("gyroy")).toInt();
    sample.gyroz = message.value(QLatin1String("gyroz")).toInt();
    emit rawData(sample);
}

void FerrixLpcPrivate::onTotalAcc(const QByteArray& data)
{
    QJsonObject message;
    if (!parse(data, "Received malformed data on ferrix Total Acceleration", message))
        return;
    // A missing or non-numeric totalAcc is emitted as 0.0.
    emit totalAcc(message.value(QLatin1String("totalAcc")).toDouble());
}

void FerrixLpcPrivate::onLpcEvent(const QByteArray& data)
{
    // Logged before parsing, so malformed events are counted here too.
    qDebug().noquote().nospace() << FerrixLpcTag << "Received LPC event";
    QJsonObject event;
    if (!parse(data, "Received malformed data on ferrix Lpc Event", event))
        return;
    const QString name = event.value(QLatin1String("name")).toString();
    if (name == QLatin1String("InputChanged")) {
        // The data text holds two comma-separated numbers, for example "3,1" for pin 3 with value
        // 1. Any other number of parts is rejected.
        const QStringList parts = dataText(event).split(QLatin1Char(','));
        if (parts.size() != 2) {
            qCritical().noquote().nospace()
                << FerrixLpcTag << "InputChanged event data does not contain 2 parameters";
            return;
        }
        // Only the low 8 bits of each count: pin 259 is pin 3.
        const auto pin = uint8_t(parts.at(0).toLongLong() & 0xff);
        // Text that does not read as a number gives 0, so "3,x" reports pin 3 with value 0.
        const auto value = uint8_t(parts.at(1).toLongLong() & 0xff);
        emit gpioInputChanged(pin, value);
    } else if (name == QLatin1String("IgnitionChanged")) {
        // Only the key's presence is checked. A number stored under "data" passes here but reads
        // as an empty text below.
        if (!event.contains(QLatin1String("data"))) {
            qCritical().noquote().nospace()
                << FerrixLpcTag << "IgnitionChanged event received with invalid payload";
            return;
        }
        // Any non-zero integer means on: "1" gives true, while "0" or text such as "true" gives
        // false.
        emit ignitionChanged(dataText(event).toLongLong() != 0);
    } else if (name == QLatin1String("HighGAlarm")) {
        if (!event.contains(QLatin1String("data"))) {
            qCritical().noquote().nospace()
                << FerrixLpcTag << "HighGAlarm event received with invalid payload";
            return;
        }
        // The data text as a floating-point value; text that does not read as a number gives 0.0.
        emit highGAlarm(dataText(event).toDouble());
    } else {
        // Unknown event names are only logged; no signal is emitted for them.
        qWarning().noquote().nospace()
            << FerrixLpcTag << QStringLiteral("LPC Event not supported : %1. Ignoring...").arg(name);
    }
}

void FerrixLpcPrivate::setPower(const QString& component, bool value)
{
    // A one-field object naming the component. For example, setPower("heater", true) publishes
    // {"heater":true} in compact JSON on the power/set topic under the base.
    const QJsonObject request{{component, value}};
    m_client->publish(QJsonDocument(request).toJson(QJsonDocument::Compact),
                      topic("power/set").toUtf8(), 0, false);
}
