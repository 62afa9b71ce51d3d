/*
 * Implements the UI client in one of two modes, chosen once at construction from "ui/emulated". In
 * real mode the constructor subscribes to four topics, each request is published to its configured
 * topic with the id appended, and onReceived parses incoming messages and dispatches them by topic
 * to onInfo, onStatus or onResponse. In emulated mode nothing is subscribed or published:
 * single-shot timers pass built-in JSON documents through the same onInfo and onStatus, so
 * listeners get the same document shape in both modes. One counter numbers every request kind.
 */
#include "services/UIManagerPrivate.h"

#include "runtime/JsonPayload.h"
#include "runtime/JsonText.h"
#include "runtime/LogExcerpt.h"
#include "runtime/MqttClient.h"

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

#include <limits>

namespace {

// Prefix of every log line written by this client.
const char UIManagerPrivateTag[] = "[ui] ";

// What the emulated UI program reports about itself.
const QByteArray fakePayloadInfo = QByteArrayLiteral(
    "\n{\"locales\":[\"en_US\",\"el_GR\"],\"screens\":["
    "{\"id\":0,\"name\":\"OutOfOrderUi\"},{\"id\":1,\"name\":\"IdleUi\"},"
    "{\"id\":10,\"name\":\"MaintenanceUi\"},{\"id\":2,\"name\":\"BarcodeScanUi\"},"
    "{\"id\":3,\"name\":\"BarcodeValidUi\"},{\"id\":4,\"name\":\"BarcodeInvalidUi\"},"
    "{\"id\":5,\"name\":\"CardValidUi\"},{\"id\":6,\"name\":\"CardInvalidUi\"},"
    "{\"id\":7,\"name\":\"CardTryAgainUi\"},{\"id\":8,\"name\":\"PleaseWaitUi\"},"
    "{\"id\":9,\"name\":\"AdsUi\"}],\"version\":\"1.0.8\"}\n");

// The emulated status; its screen id is replaced by the emulated screen.
const QByteArray fakePayloadStatus = QByteArrayLiteral(
    "\n{\"service\":true,\"status\":{\"currentLocale\":\"el\","
    "\"currentScreen\":{\"id\":1,\"name\":\"Idle\"}}}\n");

// The emulated UI answers after this many milliseconds.
const int EmulatedDelayMs = 10;
// Matches the "IdleUi" entry, id 1, in the emulated info document.
const int IdleScreenId = 1;

} // namespace

// The received connection is made in both modes. Because the client is shared, onReceived also
// sees messages from other components' subscriptions, and those fall through to responseId().
UIManagerPrivate::UIManagerPrivate(manager::MqttClient* client) : m_client(client)
{
    connect(m_client, &manager::MqttClient::received, this, &UIManagerPrivate::onReceived);
    m_emulated = m_config.get(QStringLiteral("ui/emulated")).toBool();
    if (m_emulated)
        return;
    // The configured integer is narrowed to uchar, so only small QoS values survive the cast
    // unchanged.
    const auto qos = static_cast<uchar>(m_config.get(QStringLiteral("ui/sub_qos")).toInt());
    for (const char* key : {"ui/sub_info", "ui/sub_status", "ui/sub_event", "ui/sub_response"})
        m_client->subscribe(m_config.get(QLatin1String(key)).toByteArray(), qos);
}

UIManagerPrivate::~UIManagerPrivate() = default;

// Returns the current value and advances it. For example, at INT_MAX this returns INT_MAX and the
// next call returns 0.
int UIManagerPrivate::takeRequestId()
{
    const int id = m_requestId;
    // Wraps to 0 instead of overflowing in a process that runs for ever.
    m_requestId = id == std::numeric_limits<int>::max() ? 0 : id + 1;
    return id;
}

void UIManagerPrivate::publishRequest(const QString& topicKey, int id, const QByteArray& payload)
{
    // The topic is the key's value followed by the decimal id. For example, a value ending
    // "info/request/" with id 7 gives a topic ending "info/request/7".
    const QByteArray topic = m_config.get(topicKey).toByteArray() + QByteArray::number(id);
    const auto qos = static_cast<uchar>(m_config.get(QStringLiteral("ui/pub_qos")).toInt());
    m_client->publish(payload, topic, qos, false);
}

void UIManagerPrivate::getInfo()
{
    qInfo().noquote().nospace() << UIManagerPrivateTag << "Request UI info";
    // The id is taken even when emulated, so the numbering stays the same whichever mode runs.
    const int id = takeRequestId();
    if (m_emulated) {
        // Passing this as the context means Qt drops the callback if this object is destroyed
        // before the delay ends.
        QTimer::singleShot(EmulatedDelayMs, this,
                           [this] { onInfo(QJsonDocument::fromJson(fakePayloadInfo)); });
        return;
    }
    publishRequest(QStringLiteral("ui/pub_info"), id, QByteArrayLiteral("{}"));
}

void UIManagerPrivate::getStatus()
{
    qInfo().noquote().nospace() << UIManagerPrivateTag << "Request UI status";
    const int id = takeRequestId();
    if (m_emulated) {
        // The screen at the moment the answer is produced, not at the request.
        QTimer::singleShot(EmulatedDelayMs, this,
                           [this] { produceEmulatedStatus(m_emulatedScreenId); });
        return;
    }
    publishRequest(QStringLiteral("ui/pub_status"), id, QByteArrayLiteral("{}"));
}

void UIManagerPrivate::setScreen(const QVariantMap& screen, const QByteArray& dataText)
{
    // A missing or non-integer "screenId" reads as 0.
    const int id = takeRequestId();
    const int screenId = screen.value(QStringLiteral("screenId")).toInt();

    if (!m_emulated) {
        qInfo().noquote().nospace() << UIManagerPrivateTag << "Setting screen to: " << screenId;
        publishRequest(QStringLiteral("ui/pub_screen"), id, screenRequestText(screen, dataText));
        return;
    }

    // The suffix only extends the emulator's log line.
    QString suffix;
    const auto timeout = screen.constFind(QStringLiteral("timeout"));
    if (timeout != screen.constEnd()) {
        // A "timeout" that is not a number reads as 0. Any time-out shorter than EmulatedDelayMs
        // fires before this call's own screen echo.
        const int timeoutMs = timeout->toInt();
        suffix = QStringLiteral(" with timeout ") + QString::number(timeoutMs);
        // Earlier time-outs are not cancelled by later screens: the UI
        // program behaves the same way.
        QTimer::singleShot(timeoutMs, this, [this] {
            m_emulatedScreenId = IdleScreenId;
            qInfo().noquote().nospace() << UIManagerPrivateTag << "Emulator RE-Setting screen to idle";
            produceEmulatedStatus(IdleScreenId);
        });
    }
    // Set before the echo, so a getStatus() answered in between already reports the new screen.
    m_emulatedScreenId = screenId;
    // screenId and suffix are captured by value, so each echo reports its own call's screen even
    // when another setScreen() follows within the delay.
    QTimer::singleShot(EmulatedDelayMs, this, [this, screenId, suffix] {
        qInfo().noquote().nospace() << UIManagerPrivateTag << "Emulator Setting screen to: " << screenId << suffix;
        produceEmulatedStatus(screenId);
    });
}

// The whole map is converted to indented JSON, unless both pre-written text and a "data" member
// are present. In that case "data" is removed from the map and passed separately, with its
// converted value and dataText, to jsonWithMemberTexts.
QByteArray UIManagerPrivate::screenRequestText(const QVariantMap& screen, const QByteArray& dataText)
{
    const auto data = screen.constFind(QStringLiteral("data"));
    // An empty dataText falls back to plain conversion even when "data" is present.
    if (dataText.isEmpty() || data == screen.constEnd())
        return QJsonDocument(manager::jsonObjectOf(screen)).toJson(QJsonDocument::Indented);
    QVariantMap rest = screen;
    rest.remove(QStringLiteral("data"));
    const manager::JsonMemberText member{data.key(), QJsonValue::fromVariant(data.value()), dataText};
    return manager::jsonWithMemberTexts(manager::jsonObjectOf(rest), {member}, QJsonDocument::Indented);
}

// Only status.currentScreen.id is replaced. The screen name stays as the built-in document gives
// it, whatever the id.
void UIManagerPrivate::produceEmulatedStatus(int screenId)
{
    // QJsonObject values are read out as copies, so each changed level has to be inserted back
    // into its parent, innermost first.
    QJsonObject document = QJsonDocument::fromJson(fakePayloadStatus).object();
    QJsonObject state = document.value(QStringLiteral("status")).toObject();
    QJsonObject screen = state.value(QStringLiteral("currentScreen")).toObject();
    screen.insert(QStringLiteral("id"), screenId);
    state.insert(QStringLiteral("currentScreen"), screen);
    document.insert(QStringLiteral("status"), state);
    onStatus(QJsonDocument(document));
}

void UIManagerPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    // The pattern is split once, on the first message. For example, "vorn/ui/+/response/+" becomes
    // five parts, with "response" at index 3.
    if (!m_expectedRead) {
        m_expected = m_config.get(QStringLiteral("ui/sub_response")).toByteArray().split('/');
        m_expectedRead = true;
    }

    QJsonDocument document;
    // An empty payload counts as an empty object, so an empty response still emits with just its
    // id.
    if (data.isEmpty()) {
        document = QJsonDocument(QJsonObject());
    } else {
        QJsonParseError error{};
        document = manager::parseJsonPayload(data, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace() << UIManagerPrivateTag << "Received malformed data on topic: " << topic;
            return;
        }
    }

    // The topic keys are read from the configuration on every message and compared exactly, so
    // wildcards only matter in the response branch.
    if (topic == m_config.get(QStringLiteral("ui/sub_info")).toByteArray()) {
        onInfo(document);
    } else if (topic == m_config.get(QStringLiteral("ui/sub_status")).toByteArray()) {
        onStatus(document);
    } else if (topic == m_config.get(QStringLiteral("ui/sub_event")).toByteArray()) {
        qInfo().noquote().nospace() << UIManagerPrivateTag << "Received event: "
                                    << manager::logExcerpt(document.toJson(QJsonDocument::Indented));
    } else {
        // Any topic that is not info, status or event is tried as a response. A topic that does
        // not match is dropped without a log line.
        int id = 0;
        if (responseId(topic, &id))
            onResponse(document, id);
    }
}

bool UIManagerPrivate::responseId(const QByteArray& topic, int* id) const
{
    // Only the shape is compared: root, program, "response" and a number.
    // The request kind (third segment) is not examined.
    const int segments = m_expected.size();
    // The topic must have exactly as many segments as the pattern, and the pattern needs at least
    // five. For example, "vorn/ui/screen/response/12" passes.
    if (segments < 5 || topic.count('/') + 1 != segments)
        return false;
    const QByteArrayList parts = topic.split('/');
    if (parts.at(0) != m_expected.at(0) || parts.at(1) != m_expected.at(1)
        || parts.at(3) != m_expected.at(3))
        return false;
    bool ok = false;
    *id = parts.at(4).toInt(&ok, 10);
    // A non-decimal last segment, such as "abc", fails toInt and the topic is rejected.
    return ok;
}

void UIManagerPrivate::onInfo(const QJsonDocument& doc)
{
    qInfo().noquote().nospace() << UIManagerPrivateTag << "UI info received";
    // A document whose top level is an array converts to an empty map.
    emit info(doc.toVariant().toMap());
}

void UIManagerPrivate::onStatus(const QJsonDocument& doc)
{
    const QVariantMap document = doc.toVariant().toMap();
    // The id is pulled out only for the log line. Any missing level reads as 0, and the whole
    // document is emitted either way.
    const int screenId = document.value(QStringLiteral("status"))
                             .toMap()
                             .value(QStringLiteral("currentScreen"))
                             .toMap()
                             .value(QStringLiteral("id"))
                             .toInt();
    qInfo().noquote().nospace() << UIManagerPrivateTag << "UI status received: " << screenId;
    emit status(document);
}

void UIManagerPrivate::onResponse(const QJsonDocument& doc, int id)
{
    QVariantMap document = doc.toVariant().toMap();
    // Overwrites any "id" the UI program put in its answer with the number from the topic.
    document.insert(QStringLiteral("id"), id);
    emit response(document);
}
