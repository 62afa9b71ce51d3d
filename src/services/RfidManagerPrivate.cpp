/*
 * Turns the card-reader service's MQTT messages into signals, and the client's calls into
 * requests. onReceived parses each payload, then looks its topic up first among the event topics
 * by exact match and then among the response prefixes, passing each response the request number
 * its topic ends with. Both lists come from incomingTopics, whose cache is rebuilt from the
 * settings. Requests that expect a numbered response go out through sendNumbered, which appends a
 * counter to the topic. The enabled flag is set by status documents and by completed enable or
 * disable responses; the health text is set by status documents alone.
 */
#include "services/RfidManagerPrivate.h"

#include "runtime/JsonPayload.h"
#include "runtime/JsonText.h"
#include "runtime/MqttClient.h"
#include "services/RfidManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonParseError>
#include <QVariant>

#include <limits>

namespace {

const char* const RfidManagerPrivateTag = "[rfid] ";

// The request number a response topic ends with: the rest after the
// response prefix, when that is a decimal number and nothing else.
qint32 requestNumberOf(const QByteArray& rest)
{
    // For a rest of "42" this gives 42. An empty rest, "-3" or "42/x" gives NoRequestNumber,
    // because toInt fails or the number is negative.
    bool ok = false;
    const qint32 number = rest.toInt(&ok);
    return ok && number >= 0 ? number : RfidManager::NoRequestNumber;
}

QVariantMap toMap(const QJsonDocument& doc)
{
    // A document holding an array, or nothing, yields an empty map, because its variant is no map.
    return doc.toVariant().toMap();
}

QByteArray compact(const QJsonDocument& doc)
{
    return doc.toJson(QJsonDocument::Compact);
}

} // namespace

// The reader's events by topic key, then its numbered responses, each with
// its handler; the first match runs.
const RfidManagerPrivate::Route RfidManagerPrivate::EventRoutes[] = {
    {QLatin1String("rfid/sub_info"), &RfidManagerPrivate::onInfo},
    {QLatin1String("rfid/sub_status"), &RfidManagerPrivate::onStatus},
    {QLatin1String("rfid/sub_config"), &RfidManagerPrivate::onConfig},
    {QLatin1String("rfid/sub_error"), &RfidManagerPrivate::onError},
    {QLatin1String("rfid/sub_card_found"), &RfidManagerPrivate::onCardFound},
    {QLatin1String("rfid/sub_card_removed"), &RfidManagerPrivate::onCardRemoved},
    {QLatin1String("rfid/sub_card_autoread"), &RfidManagerPrivate::onCardAutoread}};
// The index of each route must match its entry in IncomingTopics, which incomingTopics builds from
// these same tables. Prefixes are tried in this order, and the first match wins.
const RfidManagerPrivate::ResponseRoute RfidManagerPrivate::ResponseRoutes[] = {
    {QLatin1String("rfid/sub_enable"), &RfidManagerPrivate::onEnabled},
    {QLatin1String("rfid/sub_disable"), &RfidManagerPrivate::onDisabled},
    {QLatin1String("rfid/sub_card_create"), &RfidManagerPrivate::onCardCreated},
    {QLatin1String("rfid/sub_card_read"), &RfidManagerPrivate::onCardRead},
    {QLatin1String("rfid/sub_card_write"), &RfidManagerPrivate::onCardWritten}};

RfidManagerPrivate::RfidManagerPrivate(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    // Without a client nothing is connected or subscribed, and publish drops every request, so the
    // object neither sends nor receives anything.
    if (!m_client)
        return;
    connect(m_client, &manager::MqttClient::received, this, &RfidManagerPrivate::onReceived);

    // Only the low byte of the setting is kept: 256 would become QoS 0.
    const auto qos = uchar(m_config.get(QStringLiteral("rfid/sub_qos")).toInt() & 0xff);
    // These twelve keys must cover both route tables; a topic not subscribed here never reaches
    // onReceived. The response keys are subscribed as filters, with their '+'.
    static const char* const subscriptions[] = {
        "rfid/sub_info",        "rfid/sub_status",       "rfid/sub_config",
        "rfid/sub_error",       "rfid/sub_card_found",   "rfid/sub_card_removed",
        "rfid/sub_card_autoread", "rfid/sub_enable",     "rfid/sub_disable",
        "rfid/sub_card_create", "rfid/sub_card_read",    "rfid/sub_card_write"};
    for (const char* key : subscriptions)
        m_client->subscribe(topicOf(QLatin1String(key)), qos);
}

RfidManagerPrivate::~RfidManagerPrivate() = default;

QString RfidManagerPrivate::serviceStatus() const
{
    return m_serviceStatus;
}

QByteArray RfidManagerPrivate::topicOf(const QString& key) const
{
    return m_config.get(key).toString().toUtf8();
}

void RfidManagerPrivate::publish(const QByteArray& payload, const QByteArray& topic)
{
    if (!m_client)
        return;
    const auto qos = uchar(m_config.get(QStringLiteral("rfid/pub_qos")).toInt());
    m_client->publish(payload, topic, qos, false);
}

qint32 RfidManagerPrivate::sendNumbered(const QString& key, const QByteArray& payload,
                                        const char* text)
{
    // The number is read before the counter moves, so the first request is 0 and the next is 1.
    const qint32 number = m_requestNumber;
    qInfo().noquote().nospace() << RfidManagerPrivateTag << text << number << ")";
    // Wraps to 0 rather than overflowing: a number comes back only after
    // two billion requests, long after its answer.
    m_requestNumber =
        number == std::numeric_limits<qint32>::max() ? 0 : number + 1;
    // With the default pub_card_write setting, which ends in '/', request 7 goes to the configured
    // write topic followed directly by 7.
    publish(payload, topicOf(key) + QByteArray::number(number));
    return number;
}

void RfidManagerPrivate::getInfo()
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Get info";
    publish(QByteArrayLiteral("{}"), topicOf(QStringLiteral("rfid/pub_info_get")));
}

void RfidManagerPrivate::getStatus()
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Get status";
    publish(QByteArrayLiteral("{}"), topicOf(QStringLiteral("rfid/pub_status_get")));
}

void RfidManagerPrivate::getConfig()
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Get config";
    publish(QByteArrayLiteral("{}"), topicOf(QStringLiteral("rfid/pub_config_get")));
}

void RfidManagerPrivate::setConfig()
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Set config (TBD)";
}

void RfidManagerPrivate::enable(const QVariantMap& data)
{
    // m_enabled changes only on a status document or a completed response, so a second enable sent
    // before the first is answered publishes again.
    if (m_enabled)
        return;
    // An empty option map is sent as "{}".
    sendNumbered(QStringLiteral("rfid/pub_enable"), compact(QJsonDocument::fromVariant(data)),
                 "Enable request (");
}

void RfidManagerPrivate::disable()
{
    // A disable requested while the flag is still false, for example before any status has
    // arrived, is dropped without a log entry.
    if (!m_enabled)
        return;
    sendNumbered(QStringLiteral("rfid/pub_disable"), QByteArrayLiteral("{}"),
                 "Disable request (");
}

void RfidManagerPrivate::createCard(const QVariantMap& card)
{
    sendNumbered(QStringLiteral("rfid/pub_card_create"), compact(QJsonDocument::fromVariant(card)),
                 "Create card request (");
}

void RfidManagerPrivate::readCard(const QVariantMap& card)
{
    sendNumbered(QStringLiteral("rfid/pub_card_read"), compact(QJsonDocument::fromVariant(card)),
                 "Read card request (");
}

qint32 RfidManagerPrivate::writeCard(const QVariantMap& card)
{
    // The controller's card document holds the card's JSON values as they
    // are: taken over without a deep copy. Its text was mostly written
    // already, for the verdict that carries the card.
    const QJsonObject document = manager::jsonObjectOf(card);
    QByteArray text = manager::JsonTextMemo::find(document);
    // Only a null result, meaning no stored text, makes the document get compacted again here.
    if (text.isNull())
        text = compact(QJsonDocument(document));
    return sendNumbered(QStringLiteral("rfid/pub_card_write"), text, "Write card request (");
}

void RfidManagerPrivate::ledSet(const QJsonObject& ledState)
{
    sendNumbered(QStringLiteral("rfid/pub_led_set"), compact(QJsonDocument(ledState)),
                 "Set leds request (");
}

void RfidManagerPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    QJsonDocument doc;
    // An empty payload counts as an empty object, so the handlers still run; a response without
    // "completed" then reads as failed.
    if (data.isEmpty()) {
        doc = QJsonDocument(QJsonObject());
    } else {
        QJsonParseError parseError{};
        doc = manager::parseJsonPayload(data, &parseError);
        // A payload that fails to parse is logged and dropped before any routing, so no signal is
        // emitted for it.
        if (parseError.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace()
                << RfidManagerPrivateTag << "Received malformed data on topic: " << QString::fromUtf8(topic);
            return;
        }
    }

    const IncomingTopics& topics = incomingTopics();
    // Event topics are compared exactly, and before any response prefix is tried.
    for (int i = 0; i < EventCount; ++i) {
        if (topic == topics.events[i]) {
            (this->*EventRoutes[i].handler)(doc);
            return;
        }
    }
    for (int i = 0; i < ResponseCount; ++i) {
        // An empty setting would otherwise claim every topic of the broker.
        const QByteArray& prefix = topics.responsePrefixes[i];
        // Example: with the prefix ".../card/write/response/" and the topic
        // ".../card/write/response/42", onCardWritten runs with 42.
        if (!prefix.isEmpty() && topic.startsWith(prefix)) {
            (this->*ResponseRoutes[i].handler)(doc, requestNumberOf(topic.mid(prefix.size())));
            return;
        }
    }
    // Another component's topic: not ours to judge.
}

const RfidManagerPrivate::IncomingTopics& RfidManagerPrivate::incomingTopics() const
{
    // Same values as reading each key at the message: made again whenever
    // the settings may have changed.
    return m_incoming.get([this] {
        // Index i of each array holds the topic of route i, which onReceived relies on.
        IncomingTopics topics;
        for (int i = 0; i < EventCount; ++i)
            topics.events[i] = topicOf(EventRoutes[i].key);
        for (int i = 0; i < ResponseCount; ++i) {
            // A response topic begins with the key's filter less its last
            // character (the '+').
            QByteArray prefix = topicOf(ResponseRoutes[i].key);
            // A filter ending "/response/+" yields a prefix ending "/response/"; chop removes the
            // last character whatever it is.
            prefix.chop(1);
            topics.responsePrefixes[i] = prefix;
        }
        return topics;
    });
}

void RfidManagerPrivate::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    // Service failure ranks first: with serviceOk false the text is CRITICAL even if the device is
    // fine. A working service with an inactive device gives WARNING.
    if (!serviceOk)
        m_serviceStatus = QStringLiteral("CRITICAL");
    else if (deviceOk)
        m_serviceStatus = QStringLiteral("GOOD");
    else
        m_serviceStatus = QStringLiteral("WARNING");
}

void RfidManagerPrivate::onInfo(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Info received";
    emit info(toMap(doc));
}

void RfidManagerPrivate::onStatus(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Status received";
    // A non-object document gives an empty object, so the flag becomes false and the text becomes
    // CRITICAL.
    const QJsonObject document = doc.object();
    const QJsonObject device = document.value(QLatin1String("device")).toObject();
    // A "state" above 1 counts as enabled; a missing state reads as 0.
    m_enabled = device.value(QLatin1String("state")).toInt() > 1;
    const QJsonValue sams = device.value(QLatin1String("sams"));
    // "sams" must be a non-empty array: with "service" true and "sams" empty, the text is
    // CRITICAL.
    const bool serviceOk = document.value(QLatin1String("service")).toBool()
                           && sams.isArray() && !sams.toArray().isEmpty();
    const bool deviceOk = device.value(QLatin1String("active")).toBool();
    calculateServiceStatus(serviceOk, deviceOk);
    // Emitted after the flag and the text are set, so receivers already see the new serviceStatus.
    emit status(toMap(doc));
}

void RfidManagerPrivate::onConfig(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Config received";
    emit config(toMap(doc));
}

void RfidManagerPrivate::onError(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Error received";
    emit error(toMap(doc));
}

void RfidManagerPrivate::onCardFound(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Card found received";
    emit cardFound(toMap(doc));
}

void RfidManagerPrivate::onCardRemoved(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Card removed received";
    emit cardRemoved(toMap(doc));
}

void RfidManagerPrivate::onCardAutoread(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << "Card autoread received";
    // Emitted as an object, with no map made here; the facade builds the map only when it has a
    // receiver.
    emit cardAutoread(doc.object());
}

// A missing or null "completed" reads as false, so the response counts as failed.
bool RfidManagerPrivate::logOutcome(const QJsonObject& response, const char* received,
                                    const char* succeeded, const char* failed)
{
    qInfo().noquote().nospace() << RfidManagerPrivateTag << received;
    // Read as the map form reads it (a text "true" counts too).
    const bool completed = response.value(QLatin1String("completed")).toVariant().toBool();
    qInfo().noquote().nospace() << RfidManagerPrivateTag << (completed ? succeeded : failed);
    return completed;
}

void RfidManagerPrivate::onEnabled(const QJsonDocument& doc, qint32)
{
    // A failed enable leaves the flag as it was and emits nothing.
    if (!logOutcome(doc.object(), "Enable response received", "Enable request succeeded",
                    "Enable request failed"))
        return;
    m_enabled = true;
    emit enabled();
}

void RfidManagerPrivate::onDisabled(const QJsonDocument& doc, qint32)
{
    // Likewise, a failed disable leaves the flag as it was and emits nothing.
    if (!logOutcome(doc.object(), "Disable response received", "Disable request succeeded",
                    "Disable request failed"))
        return;
    m_enabled = false;
    emit disabled();
}

void RfidManagerPrivate::onCardCreated(const QJsonDocument& doc, qint32)
{
    // Create and read responses are emitted whether they succeeded or not; receivers check
    // "completed" themselves.
    const QVariantMap response = toMap(doc);
    logOutcome(doc.object(), "Card create response received", "Card create request succeeded",
               "Card create request failed");
    emit cardCreated(response);
}

void RfidManagerPrivate::onCardRead(const QJsonDocument& doc, qint32)
{
    const QVariantMap response = toMap(doc);
    logOutcome(doc.object(), "Card read response received", "Card read request succeeded",
               "Card read request failed");
    emit cardRead(response);
}

void RfidManagerPrivate::onCardWritten(const QJsonDocument& doc, qint32 requestNumber)
{
    // Kept as an object, with no map made here; the request number is passed on as parsed,
    // NoRequestNumber included.
    const QJsonObject response = doc.object();
    logOutcome(response, "Card write response received", "Card write request succeeded",
               "Card write request failed");
    emit cardWritten(response, requestNumber);
}
