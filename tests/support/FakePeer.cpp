/*
 * Runs a scripted MQTT peer whose libmosquitto network thread receives messages and hands copies
 * to the Qt thread by queued calls, where handle() records them, emits messageArrived and runs the
 * matching responder rules, whose replies are published at once or after a timer. The connect and
 * subscribe acknowledgements are the only state written on the network thread, and they are
 * guarded by m_stateMutex. The wait methods spin the caller's event loop until that state or the
 * record changes. setRecordAsPublished must come before connectTo. Filters subscribed while
 * disconnected are remembered and subscribed again on the next connect.
 */
#include "support/FakePeer.h"

#include "support/MosquittoBroker.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>

namespace testsupport {

namespace {

// libmosquitto keeps global state that must be set up once per process.
void initialiseLibrary()
{
    // A function-local static is initialised exactly once even when several threads reach it first
    // together, so the library is set up once per process.
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    Q_UNUSED(once)
}

} // namespace

QJsonObject FakePeer::Message::json() const
{
    // Invalid JSON or a non-object document yields an empty object here.
    return QJsonDocument::fromJson(payload).object();
}

QByteArray FakePeer::Message::lastSegment() const
{
    // For example, "a/b/42" gives "42", and a topic with no slash is returned whole.
    const int slash = topic.lastIndexOf('/');
    return slash < 0 ? topic : topic.mid(slash + 1);
}

FakePeer::FakePeer(const QString& clientId, QObject* parent)
    : QObject(parent)
    , m_clientId(clientId.isEmpty()
                     ? QStringLiteral("fake-") + QUuid::createUuid().toString(QUuid::Id128).left(12)
                     : clientId)
{
    // Registration lets Message travel through the queued messageArrived signal.
    qRegisterMetaType<Message>();
    // Message::ms is measured from this start.
    m_clock.start();
    initialiseLibrary();
}

FakePeer::~FakePeer()
{
    disconnectFromBroker();
}

bool FakePeer::connectTo(const MosquittoBroker& broker, int timeoutMs)
{
    return connectTo(broker.host(), broker.port(), timeoutMs);
}

bool FakePeer::connectTo(const QString& host, quint16 port, int timeoutMs)
{
    // Any earlier handle is torn down first, so a reconnect starts from a fresh client with clean
    // session and this peer as the callbacks' user data.
    disconnectFromBroker();
    m_handle = mosquitto_new(m_clientId.toUtf8().constData(), true, this);
    if (!m_handle)
        return false;
    mosquitto_connect_callback_set(m_handle, &FakePeer::onConnectCallback);
    mosquitto_subscribe_callback_set(m_handle, &FakePeer::onSubscribeCallback);
    mosquitto_message_callback_set(m_handle, &FakePeer::onMessageCallback);
    // A peer answers at once, as a real service would.
    mosquitto_int_option(m_handle, MOSQ_OPT_TCP_NODELAY, 1);
    if (m_recordAsPublished)
        mosquitto_int_option(m_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (mosquitto_connect(m_handle, host.toUtf8().constData(), port, 30) != MOSQ_ERR_SUCCESS
        || mosquitto_loop_start(m_handle) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m_handle);
        m_handle = nullptr;
        return false;
    }
    // isConnected() turns true only when the connect callback reports return code 0 on the network
    // thread.
    if (!QTest::qWaitFor([this] { return isConnected(); }, timeoutMs))
        return false;
    // Subscriptions made before (or on an earlier connection) are made again.
    const QStringList filters = m_subscribed;
    // subscribe() returns early for filters already listed, so the list is emptied and each filter
    // re-added by subscribing it again.
    m_subscribed.clear();
    for (const QString& filter : filters) {
        if (!subscribe(filter))
            return false;
    }
    return true;
}

void FakePeer::disconnectFromBroker()
{
    if (!m_handle)
        return;
    mosquitto_disconnect(m_handle);
    // With force false, this waits for the network thread to end after the disconnect, so no
    // callback can touch the peer once the handle is destroyed below.
    mosquitto_loop_stop(m_handle, false);
    mosquitto_destroy(m_handle);
    m_handle = nullptr;
    QMutexLocker locker(&m_stateMutex);
    // The connect callback no longer runs, so the flag is cleared here by hand.
    m_connected = false;
}

bool FakePeer::isConnected() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_connected;
}

bool FakePeer::subscribe(const QString& filter, int qos, int timeoutMs)
{
    if (m_subscribed.contains(filter))
        return true;
    // The filter is remembered before the handle check, so a subscribe made while disconnected
    // returns false but is still made on the next connectTo.
    m_subscribed.append(filter);
    if (!m_handle)
        return false;
    int mid = 0;
    const int rc = m_recordAsPublished
                       ? mosquitto_subscribe_v5(m_handle, &mid, filter.toUtf8().constData(), qos,
                                                MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER,
                                                nullptr)
                       : mosquitto_subscribe(m_handle, &mid, filter.toUtf8().constData(), qos);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    // The library fills mid, and the subscribe callback appends it to m_acknowledged when the
    // broker's acknowledgement arrives.
    return QTest::qWaitFor(
        [this, mid] {
            QMutexLocker locker(&m_stateMutex);
            return m_acknowledged.contains(mid);
        },
        timeoutMs);
}

bool FakePeer::publish(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    if (!m_handle)
        return false;
    // Success means only that the library accepted the message for sending, not that the broker
    // received it.
    return mosquitto_publish(m_handle, nullptr, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), qos, retain)
        == MOSQ_ERR_SUCCESS;
}

bool FakePeer::publishJson(const QString& topic, const QJsonObject& object, bool retain, int qos)
{
    return publish(topic, QJsonDocument(object).toJson(QJsonDocument::Compact), retain, qos);
}

void FakePeer::answer(const QString& filter, const QString& replyTopic, const QByteArray& payload,
                      int delayMs)
{
    respond(filter, [replyTopic, payload, delayMs](const Message&) {
        Reply reply;
        reply.topic = replyTopic;
        reply.payload = payload;
        reply.delayMs = delayMs;
        return QList<Reply>{reply};
    });
}

void FakePeer::respond(const QString& filter, Responder responder)
{
    // Rules are kept in the order added, and every rule whose filter matches a message runs, so
    // two rules on one filter both reply.
    m_rules.append(qMakePair(filter, std::move(responder)));
    subscribe(filter);
}

void FakePeer::silence(const QString& filter)
{
    // Walking backwards keeps removeAt from shifting an unvisited rule into the current index. The
    // subscription stays, so messages are still recorded.
    for (int i = m_rules.size() - 1; i >= 0; --i) {
        if (m_rules.at(i).first == filter)
            m_rules.removeAt(i);
    }
}

QList<FakePeer::Message> FakePeer::received(const QString& filter) const
{
    QList<Message> matching;
    for (const Message& message : m_messages) {
        if (topicMatches(filter, QString::fromUtf8(message.topic)))
            matching.append(message);
    }
    return matching;
}

int FakePeer::count(const QString& filter) const
{
    return int(received(filter).size());
}

FakePeer::Message FakePeer::last(const QString& filter) const
{
    const QList<Message> matching = received(filter);
    return matching.isEmpty() ? Message() : matching.last();
}

bool FakePeer::waitFor(const QString& filter, int total, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return count(filter) >= total; }, timeoutMs);
}

qint64 FakePeer::timeToAnswer(const QString& topic, const QByteArray& payload,
                              const QString& answerFilter, int timeoutMs)
{
    // The time is taken before publishing, so an answer cannot look older than its request.
    const qint64 askedNs = steadyNs();
    if (!publish(topic, payload)
        || !QTest::qWaitFor([&] { return last(answerFilter).arrivedNs >= askedNs; }, timeoutMs))
        return -1;
    // The record is oldest first, so this returns the first answer that arrived after asking. For
    // example, asked at 1000 with answers at 900 and 1500, the result is 500.
    for (const Message& answer : received(answerFilter)) {
        if (answer.arrivedNs >= askedNs)
            return answer.arrivedNs - askedNs;
    }
    return -1;
}

void FakePeer::clear()
{
    m_messages.clear();
}

bool FakePeer::topicMatches(const QString& filter, const QString& topic)
{
    // For example, "a/+/c" matches "a/b/c". "a/#" matches both "a/b/c" and "a", because '#'
    // returns before the length check. "a/b" does not match "a/b/c", because the final sizes
    // differ.
    const QStringList want = filter.split(QLatin1Char('/'));
    const QStringList have = topic.split(QLatin1Char('/'));
    for (int i = 0; i < want.size(); ++i) {
        if (want.at(i) == QLatin1String("#"))
            return true;
        if (i >= have.size())
            return false;
        if (want.at(i) != QLatin1String("+") && want.at(i) != have.at(i))
            return false;
    }
    return want.size() == have.size();
}

void FakePeer::handle(const Message& message)
{
    m_messages.append(message);
    emit messageArrived(message);
    const QString topic = QString::fromUtf8(message.topic);
    // A copy: a responder may add or drop rules.
    const auto rules = m_rules;
    for (const auto& rule : rules) {
        if (!topicMatches(rule.first, topic))
            continue;
        const QList<Reply> replies = rule.second(message);
        for (Reply reply : replies) {
            // For example, a request on "x/request/7" with reply topic "x/response/{id}" publishes
            // on "x/response/7".
            reply.topic.replace(QLatin1String("{id}"), QString::fromUtf8(message.lastSegment()));
            reply.topic.replace(QLatin1String("{topic}"), topic);
            if (reply.delayMs > 0) {
                // The timer's context object drops the call if the peer is destroyed, and the
                // QPointer guards the lambda as well.
                QPointer<FakePeer> self(this);
                QTimer::singleShot(reply.delayMs, this, [self, reply] {
                    if (self)
                        self->send(reply);
                });
            } else {
                send(reply);
            }
        }
    }
}

void FakePeer::send(const Reply& reply)
{
    publish(reply.topic, reply.payload, reply.retain, reply.qos);
}

void FakePeer::onConnectCallback(mosquitto*, void* self, int rc)
{
    // This callback and the subscribe callback run on the network thread, so they only touch
    // mutex-guarded state.
    auto* peer = static_cast<FakePeer*>(self);
    QMutexLocker locker(&peer->m_stateMutex);
    peer->m_connected = (rc == 0);
}

void FakePeer::onSubscribeCallback(mosquitto*, void* self, int mid, int, const int*)
{
    auto* peer = static_cast<FakePeer*>(self);
    QMutexLocker locker(&peer->m_stateMutex);
    peer->m_acknowledged.append(mid);
}

qint64 FakePeer::steadyNs()
{
    // The steady clock is monotonic, so differences between two readings stay valid if the wall
    // clock is changed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FakePeer::onMessageCallback(mosquitto*, void* self, const mosquitto_message* raw)
{
    auto* peer = static_cast<FakePeer*>(self);
    Message message;
    // The library owns raw, so topic and payload are copied before the callback returns.
    message.topic = QByteArray(raw->topic);
    message.payload = QByteArray(static_cast<const char*>(raw->payload), raw->payloadlen);
    message.retained = raw->retain;
    message.qos = raw->qos;
    message.ms = peer->m_clock.elapsed();
    message.arrivedNs = steadyNs();
    // The network thread never touches the recorded messages: the Qt thread
    // records and answers. A queued call to a destroyed peer is dropped.
    QMetaObject::invokeMethod(peer, [peer, message] { peer->handle(message); },
                              Qt::QueuedConnection);
}

} // namespace testsupport
