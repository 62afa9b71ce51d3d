/*
 * Does the broker work behind QRManager. The constructor creates the ticket decryptor named by
 * qr/crypto, points the master-key loader at its file and subscribes to five topics, all before
 * any message can be handled. Each received payload is parsed as JSON and dispatched by exact
 * topic to one handler: status updates the enabled flag and the health text, info, config and
 * error are re-emitted, and scans go through ECI-header stripping, a maintenance-JSON check,
 * decryption and a choice of ticket layout by payload size. Requests are published on topics and
 * at a QoS read from the configuration at each publish.
 */
#include "services/QRManagerPrivate.h"

#include "media/qr/QrCrypto.h"
#include "media/qr/QrMasterKey.h"
#include "runtime/JsonPayload.h"
#include "runtime/LogExcerpt.h"
#include "runtime/MqttClient.h"

#include <QJsonParseError>
#include <QJsonValue>
#include <QtDebug>

#include <algorithm>

namespace {

const QString QRManagerPrivateTag = QStringLiteral("[qr] ");

// The Extended Channel Interpretation designator 26 (UTF-8 content) that
// some scanners put in front of the code's text.
const QString EciUtf8Header = QStringLiteral("\\000026");

// Enable, disable, reset and get-config carry no parameters, so they send an empty JSON object.
const QByteArray EmptyRequest = QByteArrayLiteral("{}");

// Payload sizes of the binary ticket layouts.
constexpr int V2LayoutSize = 48;
constexpr int V21LayoutSize = 54;
// Sizes at or below MaxCorruptedSize are refused before the layout switch, so 33 is the smallest
// binary payload that can be decoded.
constexpr int V4LayoutSize = 33;
// A binary payload this short cannot be a ticket of any layout.
constexpr int MaxCorruptedSize = 32;

bool isBinary(const QVector<unsigned char>& payload)
{
    // A single byte of 0x80 or more makes the payload binary; a purely 7-bit payload is read as
    // text even if it holds zero bytes.
    return std::any_of(payload.cbegin(), payload.cend(),
                       [](unsigned char byte) { return byte >= 0x80; });
}

QByteArray toHex(const QVector<unsigned char>& payload)
{
    // fromRawData wraps the vector's bytes without copying; toHex() returns an array that owns its
    // bytes, so the result does not depend on payload afterwards.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(payload.constData()),
                                   payload.size())
        .toHex();
}

} // namespace

QRManagerPrivate::QRManagerPrivate(manager::MqttClient* client, QObject* parent)
    : QObject(parent), m_client(client)
{
    // onScan checks for a null decryptor and logs instead of decrypting.
    m_crypto.reset(m_cryptoFactory.create(m_configuration.get(QStringLiteral("qr/crypto")).toString()));
    // The decryptor loads the provisioned master key once, at its first
    // decryption; it has to know the file before any scan arrives.
    QrMasterKey::setFile(m_configuration.get(QStringLiteral("qr/master_key_file")).toString());

    connect(m_client, &manager::MqttClient::received, this, &QRManagerPrivate::onReceived);

    // The configured number is cast to uchar; all five subscriptions share this QoS.
    const auto qos = static_cast<uchar>(m_configuration.get(QStringLiteral("qr/sub_qos")).toInt());
    for (const char* key : {"qr/sub_info", "qr/sub_status", "qr/sub_data", "qr/sub_config",
                            "qr/sub_error"}) {
        m_client->subscribe(topicOf(QString::fromLatin1(key)), qos);
    }
}

QRManagerPrivate::~QRManagerPrivate() = default;

void QRManagerPrivate::enable()
{
    // m_enabled changes only when a status arrives, so calling enable() twice before the service
    // answers publishes twice.
    if (m_enabled)
        return;
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Enable request";
    publish(QStringLiteral("qr/pub_enable"), EmptyRequest);
}

void QRManagerPrivate::disable()
{
    if (!m_enabled)
        return;
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Disable request";
    publish(QStringLiteral("qr/pub_disable"), EmptyRequest);
}

void QRManagerPrivate::reset()
{
    // Published unconditionally, whatever the last status said.
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Reset request";
    publish(QStringLiteral("qr/pub_reset"), EmptyRequest);
}

void QRManagerPrivate::getConfig()
{
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Get configuration request";
    publish(QStringLiteral("qr/pub_getconfig"), EmptyRequest);
}

void QRManagerPrivate::setConfig(const QVariantMap& config)
{
    // The service expects the indented form.
    const QByteArray payload =
        QJsonDocument(QJsonObject::fromVariantMap(config)).toJson(QJsonDocument::Indented);
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Set configuration request:\n"
                                << QString::fromUtf8(payload);
    publish(QStringLiteral("qr/pub_setconfig"), payload);
}

void QRManagerPrivate::publish(const QString& topicKey, const QByteArray& payload)
{
    // QoS is read at each publish, and messages are never retained.
    const auto qos = static_cast<uchar>(m_configuration.get(QStringLiteral("qr/pub_qos")).toInt());
    m_client->publish(payload, topicOf(topicKey), qos, false);
}

QByteArray QRManagerPrivate::topicOf(const QString& key) const
{
    // Reads the configured topic each time, so a changed setting takes effect on the next publish.
    return m_configuration.get(key).toString().toUtf8();
}

void QRManagerPrivate::onReceived(QByteArray data, QByteArray topic)
{
    QJsonParseError parseError{};
    QJsonDocument doc = manager::parseJsonPayload(data, &parseError);
    // Non-empty data that fails to parse is dropped; an empty payload that fails is handled as an
    // empty object, so handlers still run.
    if (parseError.error != QJsonParseError::NoError) {
        if (!data.isEmpty()) {
            qWarning().noquote().nospace()
                << QRManagerPrivateTag << "Received malformed data on topic: " << QString::fromUtf8(topic);
            return;
        }
        doc = QJsonDocument(QJsonObject());
    }

    // The array order fixes the dispatch below: index 0 status, 1 info, 2 data, 3 config, 4 error,
    // which differs from the subscription order.
    const std::array<QByteArray, 5>& topics = m_incoming.get([this] {
        return std::array<QByteArray, 5>{topicOf(QStringLiteral("qr/sub_status")),
                                         topicOf(QStringLiteral("qr/sub_info")),
                                         topicOf(QStringLiteral("qr/sub_data")),
                                         topicOf(QStringLiteral("qr/sub_config")),
                                         topicOf(QStringLiteral("qr/sub_error"))};
    });
    // Exact topic equality with else-if, so each message reaches at most one handler.
    if (topic == topics[0])
        onStatus(doc);
    else if (topic == topics[1])
        onInfo(doc);
    else if (topic == topics[2])
        onScan(doc);
    else if (topic == topics[3])
        onConfig(doc);
    else if (topic == topics[4])
        onError(doc);
}

void QRManagerPrivate::onStatus(QJsonDocument doc)
{
    qDebug().noquote().nospace() << QRManagerPrivateTag << "Received status response";
    const QJsonObject object = doc.object();
    const QJsonObject device = object.value(QStringLiteral("device")).toObject();
    // Only JSON true counts: toBool() reads anything else as false.
    const bool serviceOk = object.value(QStringLiteral("service")).toBool();
    const bool active = device.value(QStringLiteral("active")).toBool();
    const bool enabled = device.value(QStringLiteral("enabled")).toBool();

    // Enabled needs all three flags: service true, device active and device enabled. With service
    // and active true but enabled false, m_enabled is false while the health is GOOD.
    m_enabled = serviceOk && active && enabled;
    // Health ignores the enabled flag: a false service gives CRITICAL whatever the device says.
    calculateServiceStatus(serviceOk, active);
    // The whole status document is emitted, not only the fields read here.
    emit status(doc.toVariant().toMap());
}

void QRManagerPrivate::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    if (!serviceOk)
        m_serviceStatus = QStringLiteral("CRITICAL");
    else if (deviceOk)
        m_serviceStatus = QStringLiteral("GOOD");
    else
        m_serviceStatus = QStringLiteral("WARNING");
}

void QRManagerPrivate::onInfo(QJsonDocument doc)
{
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Received info response";
    emit info(doc.toVariant().toMap());
}

void QRManagerPrivate::onConfig(QJsonDocument doc)
{
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Received config response";
    emit config(doc.toVariant().toMap());
}

void QRManagerPrivate::onError(QJsonDocument doc)
{
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Received operation error";
    // Missing keys read as empty text, so an empty report gives "Command  failed: ".
    const QVariantMap report = doc.toVariant().toMap();
    const QString command = report.value(QStringLiteral("command")).toString();
    const QString failure = report.value(QStringLiteral("error")).toString();
    emit error(QStringLiteral("Command ") + command + QStringLiteral(" failed: ") + failure);
}

void QRManagerPrivate::onScan(QJsonDocument doc)
{
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Received scanned data";
    QString text = doc.object().value(QStringLiteral("data")).toString();
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Raw QR Data : (" << text.size() / 2 << ") "
                                << manager::logExcerpt(text);

    // Stripped before the maintenance check, so a header in front of JSON does not hide a
    // maintenance code.
    if (text.startsWith(EciUtf8Header)) {
        qInfo().noquote().nospace() << QRManagerPrivateTag << "Detected ECI header \\000026. Removing.";
        text.remove(0, EciUtf8Header.size());
    }

    // Maintenance codes never reach the decryptor, even when their JSON is malformed.
    if (handleMaintenanceCode(text))
        return;

    if (!m_crypto) {
        qWarning().noquote().nospace() << QRManagerPrivateTag << "No ticket decryptor available!";
        return;
    }

    const QVector<unsigned char> payload = m_crypto->decrypt(text);
    const QByteArray hex = toHex(payload);
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Decrypted   : (" << hex.size() << ") "
                                << manager::logExcerpt(hex);
    // An empty result from decrypt() ends the scan without emitting ticketScanned.
    if (payload.isEmpty()) {
        qWarning().noquote().nospace() << QRManagerPrivateTag << "Malformed Payload";
        return;
    }

    const QString ticket = ticketTextOf(payload);
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Decrypted ticket: " << manager::logExcerpt(ticket);
    // Emitted even when ticketTextOf returned empty text, which the public header documents as an
    // invalid ticket.
    emit ticketScanned(ticket);
}

bool QRManagerPrivate::handleMaintenanceCode(const QString& text)
{
    // Only text that starts with a brace or bracket is taken as a maintenance code; anything else
    // goes on to decryption.
    if (!text.startsWith(QLatin1Char('{')) && !text.startsWith(QLatin1Char('[')))
        return false;

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning().noquote().nospace() << QRManagerPrivateTag << "WARN: Maintenance QR scanned with malformed data :"
                                       << parseError.errorString();
        // Returns true on malformed JSON too, so the caller stops without trying to decrypt it.
        return true;
    }
    qInfo().noquote().nospace() << QRManagerPrivateTag << "Maintenance QR code scanned : "
                                << manager::logExcerpt(doc.toJson(QJsonDocument::Indented));
    // A top-level JSON array gives an empty object here.
    emit maintenanceQrScanned(doc.object());
    return true;
}

QString QRManagerPrivate::ticketTextOf(const QVector<unsigned char>& payload)
{
    if (!isBinary(payload)) {
        // Text tickets may be followed by zero bytes; the text ends at the first.
        const auto end = std::find(payload.cbegin(), payload.cend(), 0);
        // Every byte is below 0x80 here, so Latin-1 decoding yields plain ASCII.
        return QString::fromLatin1(reinterpret_cast<const char*>(payload.constData()),
                                   static_cast<int>(end - payload.cbegin()));
    }

    const int size = payload.size();
    // A 30-byte binary payload stops here; a 40-byte one passes but matches no case and is logged
    // as unhandled.
    if (size <= MaxCorruptedSize) {
        qWarning().noquote().nospace() << QRManagerPrivateTag << "Corrupted payload";
        return QString();
    }
    switch (size) {
    case V2LayoutSize:
        return m_crypto->v2BinaryToAsciiQr(payload);
    case V21LayoutSize:
        return m_crypto->v21BinaryToAsciiQr(payload);
    case V4LayoutSize:
        return m_crypto->v4BinaryToAsciiQr(payload);
    default:
        qWarning().noquote().nospace() << QRManagerPrivateTag << "Unhandled payload size";
        return QString();
    }
}
