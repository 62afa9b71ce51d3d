#include "runtime/mqtt/QMqttClient.h"

#include "runtime/mqtt/KeepAliveClock.h"
#include "runtime/mqtt/NetworkThread.h"
#include "runtime/mqtt/WakeupPair.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

void initialiseLibraryOnce()
{
    static const bool initialised = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(initialised)
}

QMqttClient::ClientError errorForLibraryCode(int rc)
{
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        return QMqttClient::NoError;
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_PAYLOAD_SIZE:
        return QMqttClient::ProtocolViolation;
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_LOOKUP:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PROXY:
        return QMqttClient::TransportInvalid;
    default:
        return QMqttClient::UnknownError;
    }
}

// libmosquitto lets an empty name or filter through, and the broker answers
// one by closing the connection; a zero character would cut it short.
bool sendableTopic(const QString& text)
{
    return !text.isEmpty() && !text.contains(QChar(0));
}

bool endsWith(const char* text, const char* suffix)
{
    const size_t textLength = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return textLength >= suffixLength
        && std::memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

// What libmosquitto reported from inside one of its calls. Kept and handed
// on only after the call has returned, so that no slot ever runs inside
// libmosquitto.
struct Event
{
    enum Type {
        ConnAck,   // code: the CONNACK return code
        Lost,      // code: libmosquitto's reason; error >= 0 overrides it
        Message,
        Oversize,  // a message whose payload was dropped unread; code: unused
        PingAnswer,
        SubAck,    // code: the SUBSCRIBE's message id; error: the granted QoS
        Acknowledged // code: the message id of a PUBLISH sent (QoS 0) or acknowledged
    };
    explicit Event(Type eventType, int eventCode = 0, int eventError = -1)
        : type(eventType)
        , code(eventCode)
        , error(eventError)
    {
    }

    Type type;
    int code;
    int error;
    quint64 attempt = 0; // the attempt it belongs to: those of earlier ones are dropped
    QByteArray topic; // as received: UTF-8
    QMqttTopicName name;
    QByteArray payload;
    qint64 payloadSize = 0; // of an oversize message, whose payload is not kept
    quint8 qos = 0;
    bool retain = false;
};

constexpr int MaxReadsPerWakeup = 64;

// A message publish() accepted with QoS 1 or 2 and the broker has not yet
// acknowledged: sent again on the next connection when this one ends first.
struct Unacknowledged
{
    QByteArray topic;
    QByteArray payload;
    quint8 qos;
    bool retain;
};

} // namespace

class QMqttClientPrivate
{
    Q_DECLARE_PUBLIC(QMqttClient)
public:
    explicit QMqttClientPrivate(QMqttClient* q);

    void open(const QString& address);
    void post(Event event);
    void failAttemptLater(QMqttClient::ClientError error);
    void watchSocket();
    void unwatchSocket();
    void closeHandle();
    void abortLookup();
    void settle();
    void dispatch();
    void handle(const Event& event);
    void deliver(const Event& event);
    void endSubscriptions();
    void setState(QMqttClient::ClientState newState);
    void endWith(QMqttClient::ClientError newError);
    QMqttClient::ClientError lostReason(int code, int error);
    void endNow(int code);
    void sendUnacknowledgedAgain();
    void acknowledged(int messageId);
    void subscriptionAnswered(int messageId, int grantedQoS);
    void onReadable();
    void onWritable();
    void onMiscTick();
    void readWaiting(const std::atomic<bool>* stopping = nullptr);
    void keepAliveWork();
    bool afterNetworkCall();
    void wakeOwner();

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int messageId);
    static void onSubscribe(mosquitto*, void* self, int messageId, int count, const int* granted);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    void listenForPings(bool listen);

    QMqttClient* const q_ptr;

    QString hostname;
    quint16 port = 1883;
    QString username;
    QString password;
    QString clientId;
    bool cleanSession = true;
    quint16 keepAlive = 60;
    std::atomic<qint64> maximumPayloadSize{0};
    bool ownNetworkThread = false;
    QByteArray willMessage;
    quint8 willQoS = 0;
    bool willRetain = false;
    QString willTopic;

    QMqttClient::ClientState state = QMqttClient::Disconnected;
    QMqttClient::ClientError error = QMqttClient::NoError;

    mosquitto* mosq = nullptr;
    int socket = -1;
    // With a network thread of its own, libmosquitto's reading, writing and
    // keep-alive work run there and only report back through events; without,
    // notifiers and a timer on the owner's thread drive them.
    std::unique_ptr<NetworkThread> networkThread;
    // While the network thread runs, whatever is posted is handed on by a
    // wake-up of the owner's event loop, never from inside a call of the
    // owner's: slots run only from the event loop, as without the thread.
    std::atomic<bool> wakeOnPost{false};
    std::atomic<bool> wakeQueued{false};
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QTimer* miscTimer = nullptr; // a child, so that it moves to another thread with the client
    int lookupId = -1;
    std::atomic<quint64> attempt{0};
    quint16 keepAliveInForce = 0;
    int refusal = 0;
    std::atomic<bool> lostReported{false};
    // While the error of an ending attempt is handed on: the attempt is over
    // and nothing may end it a second time.
    bool ending = false;
    bool listeningForPings = false;
    std::atomic<bool> pingOutstanding{false};
    std::atomic<qint64> pingSentMs{0}; // set before pingOutstanding
    std::atomic<bool> receiving{false};

    QElapsedTimer clock;
    std::atomic<qint64> lastInboundMs{0}; // the end of the last read
    std::atomic<qint64> lastAnswerMs{0};

    // A client uses few topics: the last one each way is kept with its
    // other form, which spares two conversions and allocations per message.
    QByteArray receivedTopic;
    QMqttTopicName receivedName;
    QString publishName;
    QByteArray publishTopic;
    bool publishTopicSendable = false;

    // Filled from libmosquitto's callbacks, which run on the network thread
    // when there is one.
    std::mutex eventsMutex;
    std::deque<Event> events;
    bool dispatching = false;
    QList<QPointer<QMqttSubscription>> subscriptions;
    // Counts listeners that came or went on any subscription, and every
    // change of the subscriptions themselves.
    const std::shared_ptr<std::atomic<quint64>> listenersChanged =
        std::make_shared<std::atomic<quint64>>(0);
    // The subscriptions somebody listens to, in the order they were made:
    // a message is matched against these only. Made anew after listeners
    // came or went or the subscriptions changed, instead of asking every
    // subscription for every message.
    QList<QPointer<QMqttSubscription>> listened;
    quint64 listenedMadeAt = 0; // listenersChanged when it was made

    // In the order publish() accepted them; the message ids are those of the
    // current connection only.
    std::map<quint64, Unacknowledged> unacknowledged;
    QHash<int, quint64> unacknowledgedById;
    quint64 acceptedCount = 0;
};

QMqttClientPrivate::QMqttClientPrivate(QMqttClient* q)
    : q_ptr(q)
{
    initialiseLibraryOnce();
    clock.start();
    miscTimer = new QTimer(q);
    miscTimer->setSingleShot(true);
    miscTimer->setTimerType(Qt::PreciseTimer);
}

void QMqttClientPrivate::post(Event event)
{
    event.attempt = attempt;
    const Event::Type type = event.type;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back(std::move(event));
    }
    // An acknowledgement is only bookkeeping: it waits for the next wake-up,
    // which hands on events in order, so the books are right before a loss
    // or anything else the owner hears (pings wake it once a keep-alive).
    if (wakeOnPost && type != Event::Acknowledged)
        wakeOwner();
}

void QMqttClientPrivate::onConnect(mosquitto*, void* self, int rc)
{
    static_cast<QMqttClientPrivate*>(self)->post(Event(Event::ConnAck, rc));
}

void QMqttClientPrivate::onDisconnect(mosquitto*, void* self, int rc)
{
    auto* d = static_cast<QMqttClientPrivate*>(self);
    d->lostReported = true;
    d->post(Event(Event::Lost, rc));
}

// Only bookkeeping, nothing an owner sees; handed on as an event all the
// same, as it may come from the network thread.
void QMqttClientPrivate::onPublish(mosquitto*, void* self, int messageId)
{
    static_cast<QMqttClientPrivate*>(self)->post(Event(Event::Acknowledged, messageId));
}

void QMqttClientPrivate::onSubscribe(mosquitto*, void* self, int messageId, int count,
                                     const int* granted)
{
    // One filter per SUBSCRIBE here: 0x80 (or anything above QoS 2) refuses it.
    const int grantedQoS = count > 0 && granted ? granted[0] : 0x80;
    static_cast<QMqttClientPrivate*>(self)->post(Event(Event::SubAck, messageId, grantedQoS));
}

void QMqttClientPrivate::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* d = static_cast<QMqttClientPrivate*>(self);
    const size_t topicLength = std::strlen(message->topic);
    if (size_t(d->receivedTopic.size()) != topicLength
        || std::memcmp(d->receivedTopic.constData(), message->topic, topicLength) != 0) {
        d->receivedTopic = QByteArray(message->topic, int(topicLength));
        d->receivedName = QMqttTopicName(QString::fromUtf8(d->receivedTopic));
    }
    // libmosquitto has read the whole packet already; a payload over the
    // limit is at least not copied, and goes no further than its size.
    const bool oversize =
        d->maximumPayloadSize > 0 && qint64(message->payloadlen) > d->maximumPayloadSize;
    Event event{oversize ? Event::Oversize : Event::Message};
    event.topic = d->receivedTopic;
    event.name = d->receivedName;
    if (oversize)
        event.payloadSize = message->payloadlen;
    else
        event.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    event.qos = quint8(message->qos);
    event.retain = message->retain;
    d->post(std::move(event));
}

// libmosquitto has no callback of its own for a ping or its answer, only
// these debug lines. Formatting its lines costs on every packet, so they are
// asked for only while a ping may go out or is waiting for its answer.
void QMqttClientPrivate::onLog(mosquitto*, void* self, int level, const char* text)
{
    if (level != MOSQ_LOG_DEBUG)
        return;
    auto* d = static_cast<QMqttClientPrivate*>(self);
    if (endsWith(text, "sending PINGREQ")) {
        d->pingSentMs = d->clock.elapsed();
        d->pingOutstanding = true;
    } else if (endsWith(text, "received PINGRESP")) {
        d->pingOutstanding = false;
        d->post(Event(Event::PingAnswer));
    }
}

void QMqttClientPrivate::listenForPings(bool listen)
{
    if (mosq && listen != listeningForPings)
        mosquitto_log_callback_set(mosq, listen ? &QMqttClientPrivate::onLog : nullptr);
    listeningForPings = listen;
}

void QMqttClientPrivate::open(const QString& address)
{
    closeHandle();
    lostReported = false;
    unacknowledgedById.clear(); // ids of an earlier connection
    // The new handle makes libmosquitto's wake-up socket pair, a byte into
    // which follows every packet it queues; nobody reads them here.
    WakeupPairSilencer silencer;
    const QByteArray id = clientId.toUtf8();
    mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), cleanSession, this);
    if (!mosq) {
        failAttemptLater(QMqttClient::UnknownError);
        return;
    }
    mosquitto_connect_callback_set(mosq, &QMqttClientPrivate::onConnect);
    mosquitto_disconnect_callback_set(mosq, &QMqttClientPrivate::onDisconnect);
    mosquitto_message_callback_set(mosq, &QMqttClientPrivate::onMessage);
    mosquitto_publish_callback_set(mosq, &QMqttClientPrivate::onPublish);
    mosquitto_subscribe_callback_set(mosq, &QMqttClientPrivate::onSubscribe);
    listeningForPings = false;
    pingOutstanding = false;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Requests wait for their answers: small packets go out at once.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);

    int rc = MOSQ_ERR_SUCCESS;
    if (!username.isEmpty()) {
        // MQTT 3.1.1 carries a password only together with a user name.
        const QByteArray user = username.toUtf8();
        const QByteArray secret = password.toUtf8();
        rc = mosquitto_username_pw_set(mosq, user.constData(),
                                       password.isEmpty() ? nullptr : secret.constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && !willTopic.isEmpty()) {
        const QByteArray topic = willTopic.toUtf8();
        rc = mosquitto_will_set(mosq, topic.constData(), willMessage.size(),
                                willMessage.constData(), willQoS, willRetain);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        closeHandle();
        failAttemptLater(QMqttClient::UnknownError);
        return;
    }

    // Connects without blocking: a refused loopback connect fails here, any
    // other outcome is seen on the socket.
    const QByteArray host = address.toUtf8();
    rc = mosquitto_connect_async(mosq, host.constData(), port, keepAliveInForce);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) == -1) {
        closeHandle();
        failAttemptLater(QMqttClient::TransportInvalid);
        return;
    }
    silencer.silence(mosquitto_socket(mosq));
    silencer.release();
    lastInboundMs = clock.elapsed();
    lastAnswerMs = lastInboundMs.load();
    watchSocket();
    settle();
}

void QMqttClientPrivate::failAttemptLater(QMqttClient::ClientError failure)
{
    Q_Q(QMqttClient);
    // Reported from the event loop, as a socket failure would be.
    const quint64 failedAttempt = attempt;
    QMetaObject::invokeMethod(
        q,
        [this, failedAttempt, failure] {
            if (attempt != failedAttempt || state != QMqttClient::Connecting || socket != -1)
                return;
            Event event{Event::Lost};
            event.error = failure;
            post(event);
            dispatch();
        },
        Qt::QueuedConnection);
}

void QMqttClientPrivate::watchSocket()
{
    Q_Q(QMqttClient);
    socket = mosquitto_socket(mosq);
    if (ownNetworkThread) {
        NetworkThread::Work work;
        work.readable = [this](const std::atomic<bool>& stopping) {
            readWaiting(&stopping);
            return afterNetworkCall();
        };
        work.writable = [this] {
            mosquitto_loop_write(mosq, 1);
            return afterNetworkCall();
        };
        work.second = [this] {
            keepAliveWork();
            return afterNetworkCall();
        };
        work.wantWrite = [this] { return mosquitto_want_write(mosq); };
        wakeOnPost = true;
        networkThread.reset(new NetworkThread(socket, std::move(work)));
        return;
    }
    readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, q);
    QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { onReadable(); });
    writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, q);
    writeNotifier->setEnabled(mosquitto_want_write(mosq));
    QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] { onWritable(); });
    miscTimer->start(KeepAliveClock::msecsToNextTick());
}

void QMqttClientPrivate::unwatchSocket()
{
    // Waits for a read under way: libmosquitto's handle must outlive it.
    networkThread.reset();
    wakeOnPost = false;
    // Disabled at once: the descriptor may already be closed, and a
    // notifier must never watch a closed one.
    for (QSocketNotifier* notifier : {readNotifier, writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    readNotifier = nullptr;
    writeNotifier = nullptr;
    socket = -1;
    miscTimer->stop();
}

void QMqttClientPrivate::closeHandle()
{
    unwatchSocket();
    if (mosq) {
        mosquitto_destroy(mosq); // closes the socket, sends nothing
        mosq = nullptr;
    }
}

void QMqttClientPrivate::abortLookup()
{
    if (lookupId != -1) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
}

// After every call into libmosquitto: follow its socket and hand on what it
// reported.
void QMqttClientPrivate::settle()
{
    if (networkThread) {
        // The network thread follows the socket itself; it only needs to
        // know that something waits to be written. What it reported is
        // handed on by the wake-up it asked for.
        if (mosquitto_want_write(mosq))
            networkThread->nudge();
        return;
    }
    if (socket != -1) {
        if (!mosq || mosquitto_socket(mosq) != socket) {
            unwatchSocket();
            if (!lostReported)
                post(Event(Event::Lost, MOSQ_ERR_CONN_LOST));
            lostReported = true;
        } else {
            writeNotifier->setEnabled(mosquitto_want_write(mosq));
        }
    }
    dispatch();
}

void QMqttClientPrivate::dispatch()
{
    Q_Q(QMqttClient);
    std::unique_lock<std::mutex> lock(eventsMutex);
    if (dispatching || events.empty())
        return; // the outer pass hands on what was added
    dispatching = true;
    lock.unlock();
    const QPointer<QMqttClient> alive(q);
    for (;;) {
        lock.lock();
        if (events.empty())
            break;
        const Event event = std::move(events.front());
        events.pop_front();
        lock.unlock(); // slots may publish, and libmosquitto may post meanwhile
        handle(event);
        if (!alive)
            return; // a slot deleted the client
    }
    dispatching = false;
}

void QMqttClientPrivate::handle(const Event& event)
{
    Q_Q(QMqttClient);
    if (event.attempt != attempt)
        return; // left over from an attempt that has ended
    switch (event.type) {
    case Event::ConnAck:
        if (state != QMqttClient::Connecting)
            break;
        if (event.code == 0) {
            lastInboundMs = clock.elapsed();
            lastAnswerMs = lastInboundMs.load();
            sendUnacknowledgedAgain();
            setState(QMqttClient::Connected);
        } else if (event.code >= 1 && event.code <= 5) {
            refusal = event.code; // the disconnect that follows carries it
        }
        break;
    case Event::Lost:
        if (state == QMqttClient::Disconnected)
            break;
        endWith(lostReason(event.code, event.error));
        break;
    case Event::Message:
        if (state == QMqttClient::Connected)
            deliver(event);
        break;
    case Event::Oversize:
        if (state == QMqttClient::Connected)
            emit q->messageTooLarge(event.name, event.payloadSize);
        break;
    case Event::PingAnswer:
        if (state == QMqttClient::Connected) {
            lastAnswerMs = clock.elapsed();
            emit q->pingResponseReceived();
        }
        break;
    case Event::SubAck:
        if (state == QMqttClient::Connected)
            subscriptionAnswered(event.code, event.error);
        break;
    case Event::Acknowledged:
        acknowledged(event.code);
        break;
    }
}

QMqttClient::ClientError QMqttClientPrivate::lostReason(int code, int eventError)
{
    QMqttClient::ClientError reason = errorForLibraryCode(code);
    if (eventError >= 0)
        reason = QMqttClient::ClientError(eventError);
    else if (refusal != 0)
        reason = QMqttClient::ClientError(refusal);
    refusal = 0;
    return reason;
}

// Ends the current attempt here and now, also from inside a slot that
// dispatch() is running: what it has not handed on yet belongs to the
// attempt that ends and is dropped.
void QMqttClientPrivate::endNow(int code)
{
    abortLookup();
    closeHandle();
    endWith(lostReason(code, -1));
}

void QMqttClientPrivate::sendUnacknowledgedAgain()
{
    unacknowledgedById.clear();
    for (auto it = unacknowledged.begin(); it != unacknowledged.end();) {
        const Unacknowledged& message = it->second;
        int messageId = 0;
        if (mosquitto_publish(mosq, &messageId, message.topic.constData(), message.payload.size(),
                              message.payload.constData(), message.qos, message.retain)
            == MOSQ_ERR_SUCCESS) {
            unacknowledgedById.insert(messageId, it->first);
            ++it;
        } else {
            it = unacknowledged.erase(it); // it would be refused on every connection
        }
    }
}

void QMqttClientPrivate::acknowledged(int messageId)
{
    const auto found = unacknowledgedById.find(messageId);
    if (found == unacknowledgedById.end())
        return; // QoS 0, sent
    unacknowledged.erase(found.value());
    unacknowledgedById.erase(found);
}

void QMqttClientPrivate::subscriptionAnswered(int messageId, int grantedQoS)
{
    for (const QPointer<QMqttSubscription>& subscription : qAsConst(subscriptions)) {
        if (subscription && subscription->m_messageId == messageId) {
            subscription->setState(grantedQoS >= 0 && grantedQoS <= 2
                                       ? QMqttSubscription::Subscribed
                                       : QMqttSubscription::Error);
            return; // a slot may have deleted the client
        }
    }
}

void QMqttClientPrivate::deliver(const Event& event)
{
    Q_Q(QMqttClient);
    const QMqttTopicName& name = event.name;
    const QPointer<QMqttClient> alive(q);
    const quint64 listenersNow = listenersChanged->load();
    if (listenedMadeAt != listenersNow) {
        listened.clear();
        for (const QPointer<QMqttSubscription>& subscription : qAsConst(subscriptions)) {
            if (subscription && subscription->hasListeners())
                listened.append(subscription);
        }
        listenedMadeAt = listenersNow;
    }
    if (!listened.isEmpty()) {
        const QList<QPointer<QMqttSubscription>> current = listened;
        for (const QPointer<QMqttSubscription>& subscription : current) {
            // Asked again: a slot run for this message may have disconnected it.
            if (!subscription || !subscription->hasListeners())
                continue;
            bool matches = false;
            mosquitto_topic_matches_sub(subscription->m_filterUtf8.constData(),
                                        event.topic.constData(), &matches);
            if (!matches)
                continue;
            emit subscription->messageReceived(
                QMqttMessage(name, event.payload, event.qos, event.retain));
            // Its slot may have deleted the client or ended the connection.
            if (!alive || attempt != event.attempt || state != QMqttClient::Connected)
                return;
        }
    }
    emit q->messageReceived(event.payload, name);
}

void QMqttClientPrivate::endSubscriptions()
{
    for (const QPointer<QMqttSubscription>& subscription : qAsConst(subscriptions)) {
        if (subscription)
            subscription->deleteLater(); // their signals may still be running
    }
    subscriptions.clear();
    listened.clear();
    ++*listenersChanged;
}

// Slots of these signals may delete the client: nothing of it is touched
// after an emit unless it is known to live.
void QMqttClientPrivate::setState(QMqttClient::ClientState newState)
{
    Q_Q(QMqttClient);
    if (state == newState)
        return;
    state = newState;
    const QPointer<QMqttClient> alive(q);
    emit q->stateChanged(newState);
    if (!alive)
        return;
    if (newState == QMqttClient::Disconnected)
        emit q->disconnected();
    else if (newState == QMqttClient::Connected)
        emit q->connected();
}

// The error is handed on before the state becomes Disconnected: it belongs
// to the attempt that had it, and an attempt a slot of disconnected() starts
// must not be ended by it.
void QMqttClientPrivate::endWith(QMqttClient::ClientError newError)
{
    Q_Q(QMqttClient);
    abortLookup();
    unwatchSocket();
    endSubscriptions();
    if (newError != QMqttClient::NoError && newError != error) {
        error = newError;
        const QPointer<QMqttClient> alive(q);
        ending = true;
        emit q->errorChanged(newError);
        if (!alive)
            return;
        ending = false;
    }
    setState(QMqttClient::Disconnected);
}

void QMqttClientPrivate::onReadable()
{
    if (!mosq || socket == -1)
        return;
    readWaiting();
    settle();
}

void QMqttClientPrivate::readWaiting(const std::atomic<bool>* stopping)
{
    // libmosquitto reads a packet until it is whole or the socket runs dry:
    // while bytes keep coming, one call lasts as long as the packet takes,
    // and no keep-alive work runs meanwhile.
    receiving = true;
    // Several packets per wake-up when they are waiting (a bounded number,
    // so that a flood leaves the event loop its turn).
    for (int i = 0; i < MaxReadsPerWakeup; ++i) {
        // Whoever stops the network thread waits for this read: it ends
        // after the packet under way, not after the whole batch.
        if (stopping && *stopping)
            break;
        errno = 0;
        const int rc = mosquitto_loop_read(mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) != socket)
            break;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break; // nothing more waiting
    }
    // Acknowledge at once what arrived: a broker that holds its next small
    // packet until the previous one is acknowledged (Nagle) would otherwise
    // wait for the kernel's delayed acknowledgement, 40 ms, before it sends
    // an answer that follows another message. Linux leaves quick-ack mode on
    // its own, so it is asked for again after every read.
    const int quickAck = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof(quickAck));
    lastInboundMs = clock.elapsed();
    receiving = false;
    if (listeningForPings && !pingOutstanding)
        listenForPings(false); // not from inside the callback: libmosquitto holds its lock there
}

void QMqttClientPrivate::onWritable()
{
    if (!mosq || socket == -1)
        return;
    mosquitto_loop_write(mosq, 1);
    settle();
}

void QMqttClientPrivate::onMiscTick()
{
    Q_Q(QMqttClient);
    if (!mosq || socket == -1)
        return;
    const QPointer<QMqttClient> alive(q);
    keepAliveWork();
    settle();
    if (alive && socket != -1)
        miscTimer->start(KeepAliveClock::msecsToNextTick());
}

void QMqttClientPrivate::keepAliveWork()
{
    // libmosquitto gives up on a connection one keep-alive after its ping
    // unless a whole packet came meanwhile, but the answer to a ping sent
    // while a large message comes in waits behind that message, however
    // steadily its bytes arrive. While a ping is unanswered its check runs
    // only once nothing at all has come for two keep-alives, what it gives
    // an idle connection (one to its ping, one to the answer). The owner's
    // watchdog ends such a connection first: at keep-alive + 1 s of silence,
    // or 1.5 keep-alives + 0.5 s after the ping however many bytes come
    // (msecsSincePingSent).
    const bool answerMayYetCome = pingOutstanding
        && clock.elapsed() - lastInboundMs < 2 * qint64(keepAliveInForce) * 1000;
    if (!answerMayYetCome) {
        // Pings go out only from here.
        listenForPings(true);
        mosquitto_loop_misc(mosq);
        if (!pingOutstanding)
            listenForPings(false);
    }
    // libmosquitto leaves out its ping while packets flow both ways within
    // the keep-alive. The broker has then answered all the same: pass that
    // on once a keep-alive period, a little early, so that a connection
    // busy in both directions is never taken for a dead one. Only for bytes
    // of the last second, and not while a ping waits for its own answer:
    // bytes that stopped a while ago must not buy a silent connection time.
    // (Handed on only while connected.)
    const qint64 now = clock.elapsed();
    if (keepAliveInForce > 0 && !pingOutstanding && now - lastInboundMs < 1000
        && now - lastAnswerMs >= (qint64(keepAliveInForce) - 1) * 1000)
        post(Event(Event::PingAnswer));
}

// On the network thread, after each of its calls into libmosquitto: a lost
// socket is reported once.
bool QMqttClientPrivate::afterNetworkCall()
{
    const bool open = mosquitto_socket(mosq) == socket;
    if (!open && !lostReported.exchange(true))
        post(Event(Event::Lost, MOSQ_ERR_CONN_LOST));
    return open;
}

void QMqttClientPrivate::wakeOwner()
{
    if (wakeQueued.exchange(true))
        return; // one wake-up hands on everything posted until it runs
    QMetaObject::invokeMethod(
        q_ptr,
        [this] {
            wakeQueued = false;
            dispatch();
        },
        Qt::QueuedConnection);
}

QMqttClient::QMqttClient(QObject* parent)
    : QObject(parent)
    , d_ptr(new QMqttClientPrivate(this))
{
    Q_D(QMqttClient);
    QObject::connect(d->miscTimer, &QTimer::timeout, this, [d] { d->onMiscTick(); });
}

QMqttClient::~QMqttClient()
{
    Q_D(QMqttClient);
    d->abortLookup();
    d->closeHandle();
}

void QMqttClient::setHostname(const QString& hostname) { d_func()->hostname = hostname; }
QString QMqttClient::hostname() const { return d_func()->hostname; }
void QMqttClient::setPort(quint16 port) { d_func()->port = port; }
quint16 QMqttClient::port() const { return d_func()->port; }
void QMqttClient::setUsername(const QString& username) { d_func()->username = username; }
QString QMqttClient::username() const { return d_func()->username; }
void QMqttClient::setPassword(const QString& password) { d_func()->password = password; }
QString QMqttClient::password() const { return d_func()->password; }
void QMqttClient::setClientId(const QString& clientId) { d_func()->clientId = clientId; }
QString QMqttClient::clientId() const { return d_func()->clientId; }
void QMqttClient::setCleanSession(bool cleanSession) { d_func()->cleanSession = cleanSession; }
bool QMqttClient::cleanSession() const { return d_func()->cleanSession; }
void QMqttClient::setKeepAlive(quint16 seconds) { d_func()->keepAlive = seconds; }
quint16 QMqttClient::keepAlive() const { return d_func()->keepAlive; }
void QMqttClient::setMaximumPayloadSize(qint64 bytes) { d_func()->maximumPayloadSize = bytes; }
void QMqttClient::setOwnNetworkThread(bool own) { d_func()->ownNetworkThread = own; }
bool QMqttClient::ownNetworkThread() const { return d_func()->ownNetworkThread; }
qint64 QMqttClient::msecsSinceReceived() const
{
    Q_D(const QMqttClient);
    return d->receiving ? 0 : d->clock.elapsed() - d->lastInboundMs;
}
qint64 QMqttClient::msecsSincePingSent() const
{
    Q_D(const QMqttClient);
    if (!d->pingOutstanding)
        return -1;
    return d->clock.elapsed() - d->pingSentMs;
}
qint64 QMqttClient::maximumPayloadSize() const { return d_func()->maximumPayloadSize; }
void QMqttClient::setWillMessage(const QByteArray& message) { d_func()->willMessage = message; }
QByteArray QMqttClient::willMessage() const { return d_func()->willMessage; }
void QMqttClient::setWillQoS(quint8 qos) { d_func()->willQoS = qos; }
quint8 QMqttClient::willQoS() const { return d_func()->willQoS; }
void QMqttClient::setWillRetain(bool retain) { d_func()->willRetain = retain; }
bool QMqttClient::willRetain() const { return d_func()->willRetain; }
void QMqttClient::setWillTopic(const QString& topic) { d_func()->willTopic = topic; }
QString QMqttClient::willTopic() const { return d_func()->willTopic; }

QMqttClient::ProtocolVersion QMqttClient::protocolVersion() const { return MQTT_3_1_1; }
QMqttClient::ClientState QMqttClient::state() const { return d_func()->state; }
QMqttClient::ClientError QMqttClient::error() const { return d_func()->error; }

quint16 QMqttClient::effectiveKeepAlive(quint16 seconds)
{
    return seconds > 0 && seconds < 5 ? 5 : seconds;
}

void QMqttClient::connectToHost()
{
    Q_D(QMqttClient);
    if (d->state != Disconnected)
        return;
    const quint64 attempt = ++d->attempt;
    d->error = NoError;
    d->refusal = 0;
    d->keepAliveInForce = effectiveKeepAlive(d->keepAlive);
    const QPointer<QMqttClient> alive(this);
    d->setState(Connecting);
    if (!alive || d->attempt != attempt || d->state != Connecting)
        return; // a slot of stateChanged deleted the client or took another course

    QHostAddress address;
    if (address.setAddress(d->hostname)) {
        d->open(address.toString());
        return;
    }
    // Host names are looked up in the background: the event loop never waits for DNS.
    d->lookupId = QHostInfo::lookupHost(d->hostname, this, [d, attempt](const QHostInfo& info) {
        if (d->attempt != attempt || d->lookupId == -1)
            return;
        d->lookupId = -1;
        if (d->state != Connecting)
            return;
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            Event event{Event::Lost};
            event.error = TransportInvalid;
            d->post(event);
            d->dispatch();
            return;
        }
        d->open(addresses.first().toString());
    });
}

void QMqttClient::disconnectFromHost()
{
    Q_D(QMqttClient);
    if (d->state == Disconnected || d->ending)
        return;
    const QPointer<QMqttClient> alive(this);
    const quint64 attempt = d->attempt;
    if (d->mosq && d->socket != -1 && d->networkThread) {
        // Alone with the handle, libmosquitto writes the DISCONNECT at once
        // instead of queueing it behind a callback of the network thread.
        d->unwatchSocket();
        mosquitto_disconnect(d->mosq);
    } else if (d->mosq && d->socket != -1) {
        mosquitto_disconnect(d->mosq);
        d->settle();
        if (!alive || d->attempt != attempt || d->state == Disconnected)
            return;
    }
    // Whatever is still open (a DISCONNECT libmosquitto could not write yet,
    // a lookup under way, the slot of a message delivered just now) ends now.
    d->endNow(MOSQ_ERR_SUCCESS);
}

void QMqttClient::closeTransport()
{
    Q_D(QMqttClient);
    if (d->state == Disconnected || d->ending)
        return;
    if (d->lookupId == -1 && (!d->mosq || d->socket == -1))
        return; // already closed; its failure is on the way
    d->endNow(MOSQ_ERR_CONN_LOST);
}

QMqttSubscription* QMqttClient::subscribe(const QMqttTopicFilter& filter, quint8 qos)
{
    Q_D(QMqttClient);
    if (d->state != Connected || !d->mosq || d->socket == -1 || qos > 2
        || !sendableTopic(filter.filter()))
        return nullptr;
    for (const QPointer<QMqttSubscription>& subscription : qAsConst(d->subscriptions)) {
        if (subscription && subscription->topic() == filter && subscription->qos() == qos)
            return subscription; // already active on this connection
    }
    const QByteArray pattern = filter.filter().toUtf8();
    int messageId = 0;
    const int rc = mosquitto_subscribe(d->mosq, &messageId, pattern.constData(), qos);
    QPointer<QMqttSubscription> subscription;
    if (rc == MOSQ_ERR_SUCCESS) {
        subscription = new QMqttSubscription(filter, qos, messageId, d->listenersChanged, this);
        d->subscriptions.append(subscription);
        ++*d->listenersChanged;
    }
    d->settle();
    return subscription.data(); // null when a slot run meanwhile deleted it
}

qint32 QMqttClient::publish(const QMqttTopicName& topic, const QByteArray& message, quint8 qos,
                            bool retain)
{
    Q_D(QMqttClient);
    if (d->state != Connected || !d->mosq || d->socket == -1 || qos > 2)
        return -1;
    const QString name = topic.name();
    if (name != d->publishName) {
        d->publishName = name;
        d->publishTopic = name.toUtf8();
        d->publishTopicSendable = sendableTopic(name);
    }
    if (!d->publishTopicSendable)
        return -1;
    int messageId = 0;
    const int rc = mosquitto_publish(d->mosq, &messageId, d->publishTopic.constData(),
                                     message.size(), message.constData(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS && qos > 0) {
        // Kept until the broker acknowledges it, to be sent again on the
        // next connection should this one end first.
        const quint64 sequence = ++d->acceptedCount;
        d->unacknowledged.emplace(sequence, Unacknowledged{d->publishTopic, message, qos, retain});
        d->unacknowledgedById.insert(messageId, sequence);
    }
    d->settle();
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    return qos == 0 ? 0 : messageId;
}
