/*
 * Wraps a QMqttClient: connect() copies the stored settings into it, creating the inner client and
 * three timers (retry, reconnect, ping) on its first call only. The client's state changes drive
 * the timers: Connecting starts the retry timer, which force-closes an attempt still hanging;
 * Disconnected schedules onReconnect after the retry interval; Connected starts the keep-alive
 * watchdog. The watchdog disconnects once no bytes have arrived for a whole ping interval, or once
 * an outstanding ping has waited past its patience. Subscriptions are remembered in
 * m_subscriptions and requested again on every connection, while the live subscription objects are
 * dropped on each disconnection.
 */
#include "runtime/MqttClient.h"

#include <QDebug>
#include <QLoggingCategory>

namespace manager {

namespace {

// The lines written for every message are at debug level; building them
// only when they are shown keeps the message path cheap.
bool debugShown()
{
    // A null default category counts as debug hidden, so the debug line is skipped rather than
    // dereferencing null.
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    return category && category->isDebugEnabled();
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

QString textBeforeZero(const QByteArray& bytes)
{
    // Topics arrive as bytes that may carry a terminating zero; only the part before the first
    // zero is decoded, so "a/b\0x" gives "a/b". Without a zero, the whole array is decoded as
    // UTF-8.
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

} // namespace

MqttClient::MqttClient(QObject* parent)
    : QObject(parent)
{
    // Registering the enum types lets these signal arguments be passed through queued connections
    // as well as direct ones.
    qRegisterMetaType<QMqttClient::ClientState>("QMqttClient::ClientState");
    qRegisterMetaType<QMqttClient::ClientError>("QMqttClient::ClientError");
}

MqttClient::~MqttClient()
{
    // Each object was made with this as parent. Deleting a child removes it from its parent's
    // children, so QObject's own destructor does not delete it a second time.
    delete m_pingTimer;
    delete m_retryTimer;
    delete m_reconnectTimer;
    delete m_client; // takes its subscription objects with it
}

void MqttClient::setHostname(const QString& hostname) { m_hostname = hostname; }
void MqttClient::setPort(unsigned port) { m_port = port; }
void MqttClient::setUsername(const QString& username) { m_username = username; }
void MqttClient::setPassword(const QString& password) { m_password = password; }
void MqttClient::setClientId(const QString& clientId) { m_clientId = clientId; }
void MqttClient::setKeepAlive(uchar seconds) { m_keepAlive = seconds; }
void MqttClient::setWillMessage(const QByteArray& message) { m_willMessage = message; }
void MqttClient::setWillTopic(const QString& topic) { m_willTopic = topic; }
void MqttClient::setMaxPayloadSize(qint64 bytes) { m_maxPayloadSize = bytes; }
void MqttClient::setOwnNetworkThread(bool own) { m_ownNetworkThread = own; }

// May be called again for each attempt: every call reapplies the current settings, so changes made
// through the setters take effect at the next connect().
void MqttClient::connect()
{
    qInfo().noquote().nospace() << "[MqttClient] " << "Connecting...";

    // The retry and reconnect timers are made together, so a non-null m_retryTimer also means
    // m_reconnectTimer exists.
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        // Repeating: for as long as an attempt stays Connecting, onTimeout runs once per interval
        // and closes it.
        m_retryTimer->setSingleShot(false);
        m_retryTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_retryTimer, &QTimer::timeout, this, &MqttClient::onTimeout);
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setSingleShot(true);
        m_reconnectTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_reconnectTimer, &QTimer::timeout, this, &MqttClient::onReconnect);
    }
    m_reconnectTimer->stop(); // this attempt takes the place of the pending one
    qDebug().noquote().nospace() << "[MqttClient] " << "Applying client configuration:";
    qDebug().noquote().nospace() << "[MqttClient] " << "Retry interval millis: " << m_retryInterval;
    // Set on every call, so a changed retry interval applies to the next attempt.
    m_retryTimer->setInterval(m_retryInterval);

    // The watchdog follows the keep-alive of each attempt: one frozen at the
    // first attempt would drop every connection made after the keep-alive
    // was raised, before its first ping was even due.
    m_keepAliveInForce = QMqttClient::effectiveKeepAlive(m_keepAlive);
    if (!m_pingTimer) {
        m_pingTimer = new QTimer(this);
        m_pingTimer->setSingleShot(true);
        m_pingTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_pingTimer, &QTimer::timeout, this, &MqttClient::onPingTimeout);
        qInfo().noquote().nospace() << "[MqttClient] " << "Initializing keep alive ping timer : "
                                    << pingInterval() << " msec(s)";
    }
    // The interval is refreshed on each attempt; the log line above appears only when the timer is
    // first made.
    m_pingTimer->setInterval(pingInterval());

    // Signals are connected only when the client is made; connecting them on every call would run
    // each slot once per earlier connect().
    if (!m_client) {
        m_client = new QMqttClient(this);
        QObject::connect(m_client, &QMqttClient::connected, this, &MqttClient::onConnected);
        QObject::connect(m_client, &QMqttClient::disconnected, this, &MqttClient::onDisconnected);
        QObject::connect(m_client, &QMqttClient::errorChanged, this, &MqttClient::onError);
        QObject::connect(m_client, &QMqttClient::stateChanged, this, &MqttClient::onStateChanged);
        QObject::connect(m_client, &QMqttClient::messageReceived, this, &MqttClient::onReceived);
        QObject::connect(m_client, &QMqttClient::messageTooLarge, this, &MqttClient::onTooLarge);
        QObject::connect(m_client, &QMqttClient::pingResponseReceived, this,
                         &MqttClient::onPingResponse);
    }
    // The password is never written to the log.
    qDebug().noquote().nospace() << "[MqttClient] " << "Applying client configuration:";
    qDebug().noquote().nospace() << "[MqttClient] " << "Hostname: " << m_hostname;
    qDebug().noquote().nospace() << "[MqttClient] " << "Port    : " << m_port;
    qDebug().noquote().nospace() << "[MqttClient] " << "Username: " << m_username;
    qDebug().noquote().nospace() << "[MqttClient] " << "CleanSession: " << yesNo(m_cleanSession);
    qDebug().noquote().nospace() << "[MqttClient] " << "Client Id   : " << m_clientId;
    qDebug().noquote().nospace() << "[MqttClient] " << "Keepalive   : " << unsigned(m_keepAlive);
    qDebug().noquote().nospace() << "[MqttClient] " << "Will Message: " << m_willMessage;
    qDebug().noquote().nospace() << "[MqttClient] " << "Will QoS    : " << unsigned(m_willQoS);
    qDebug().noquote().nospace() << "[MqttClient] " << "Will Retain : " << yesNo(m_willRetain);
    qDebug().noquote().nospace() << "[MqttClient] " << "Will Topic  : " << m_willTopic;

    m_client->setHostname(m_hostname);
    m_client->setPort(quint16(m_port));
    m_client->setUsername(m_username);
    m_client->setPassword(m_password);
    m_client->setCleanSession(m_cleanSession);
    m_client->setClientId(m_clientId);
    m_client->setKeepAlive(m_keepAlive);
    m_client->setWillMessage(m_willMessage);
    m_client->setWillQoS(m_willQoS);
    m_client->setWillRetain(m_willRetain);
    m_client->setWillTopic(m_willTopic);
    m_client->setMaximumPayloadSize(m_maxPayloadSize);
    m_client->setOwnNetworkThread(m_ownNetworkThread);

    // The outcome arrives asynchronously through the stateChanged, connected, disconnected and
    // errorChanged slots.
    m_client->connectToHost();
}

void MqttClient::disconnect()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void MqttClient::onStateChanged(QMqttClient::ClientState state)
{
    // stateChanged only comes from m_client, which connect() makes after the timers, so the timers
    // are non-null here.
    switch (state) {
    case QMqttClient::Connecting:
        qDebug().noquote().nospace() << "[MqttClient] " << "State is Connecting.";
        m_retryTimer->start();
        break;
    case QMqttClient::Connected:
        qDebug().noquote().nospace() << "[MqttClient] " << "State is Connected.";
        m_retryTimer->stop();
        startPingTimer();
        break;
    case QMqttClient::Disconnected:
        qDebug().noquote().nospace() << "[MqttClient] " << "State is Disconnected.";
        // No attempt runs until the next one: nothing for the retry timer
        // to force-close meanwhile.
        m_retryTimer->stop();
        // With a 5000 ms retry interval, connect() runs again 5 s after disconnection; a manual
        // connect() stops this timer, so two attempts never overlap.
        m_reconnectTimer->start(m_retryInterval);
        stopPingTimer();
        break;
    }
}

void MqttClient::onReconnect()
{
    // If an attempt is already under way when the timer fires, nothing is started.
    if (m_client && m_client->state() == QMqttClient::Disconnected)
        connect();
}

void MqttClient::onTimeout()
{
    if (!m_client || m_client->state() != QMqttClient::Connecting)
        return; // only an attempt that hangs is force-closed
    qWarning().noquote().nospace() << "[MqttClient] " << "Force closing timed-out connection";
    m_client->closeTransport();
}

int MqttClient::pingInterval() const
{
    // A keep-alive of 60 s gives 61000 ms: the keep-alive period plus one second of grace.
    return int(m_keepAliveInForce) * 1000 + 1000;
}

int MqttClient::pingAnswerPatience() const
{
    // One and a half keep-alive periods plus half a second: a keep-alive of 60 s gives 90500 ms.
    return int(m_keepAliveInForce) * 1500 + 500;
}

qint64 MqttClient::msecsToGiveUp() const
{
    // With no client there is nothing to wait for, so the answer is "due now".
    if (!m_client)
        return 0;
    // Time left in the silence window. Example with a keep-alive of 10 s: an interval of 11000,
    // last byte 4000 ms ago, so 7000 ms left.
    qint64 left = pingInterval() - m_client->msecsSinceReceived();
    const qint64 pingWaited = m_client->msecsSincePingSent();
    // A negative value means no ping is outstanding. Continuing the example, a ping sent 15000 ms
    // ago against a patience of 15500 leaves 500, so the result is 500; zero or less means
    // overdue.
    if (pingWaited >= 0)
        left = qMin(left, pingAnswerPatience() - pingWaited);
    return left;
}

void MqttClient::startPingTimer()
{
    // A keep-alive of zero turns the watchdog off.
    if (m_keepAliveInForce == 0 || !m_pingTimer)
        return;
    qDebug().noquote().nospace() << "[MqttClient] " << "Starting keep alive ping timer : "
                                 << pingInterval() << " msec(s)";
    // Counted from the last byte, not from now: an answer the client stands
    // in for on a busy link is handed on up to a second after the bytes it
    // stands for, and must not buy a connection gone silent that second.
    m_pingTimer->start(int(qBound<qint64>(0, msecsToGiveUp(), pingInterval())));
}

void MqttClient::stopPingTimer()
{
    if (!m_pingTimer || !m_pingTimer->isActive())
        return;
    qDebug().noquote().nospace() << "[MqttClient] " << "Stopping keep alive ping timer";
    m_pingTimer->stop();
}

void MqttClient::onPingResponse()
{
    qDebug().noquote().nospace() << "[MqttClient] " << "Ping response received from broker : "
                                 << m_hostname << ":" << m_port;
    // Each answer re-arms the watchdog from the last byte received, not from the answer itself.
    startPingTimer();
}

void MqttClient::onPingTimeout()
{
    // A large message still coming in holds the broker's answer back; the
    // bytes that keep arriving show the connection alive. It is given up
    // once it has been silent for the whole interval, or once its ping has
    // waited longer than MQTT lets a broker wait for a client it hears
    // nothing from: whatever still arrives then may come from a session
    // already ended, and a trickle would never let the connection fall
    // silent.
    const qint64 left = msecsToGiveUp();
    if (left > 0) {
        qDebug().noquote().nospace() << "[MqttClient] " << "Keep-alive answer held back by a message still arriving";
        // Re-armed for exactly the time left, so the check repeats until bytes stop arriving or
        // the ping's patience runs out.
        m_pingTimer->start(int(left));
        return;
    }
    qCritical().noquote().nospace()
        << "[MqttClient] " << "ERROR: Keep-alive ping timed-out. Disconnecting from broker : "
        << m_hostname << ":" << m_port;
    // Any resulting Disconnected state schedules the reconnect in onStateChanged.
    if (m_client)
        m_client->disconnectFromHost();
}

void MqttClient::onConnected()
{
    qInfo().noquote().nospace() << "[MqttClient] " << "Connected to broker " << m_hostname;
    const QPointer<MqttClient> alive(this);
    // Iterates over a copy: a slot of error() emitted by makeSubscription may call subscribe() and
    // append to m_subscriptions while the loop is running.
    const QList<QPair<QMqttTopicFilter, quint8>> remembered = m_subscriptions;
    for (const QPair<QMqttTopicFilter, quint8>& subscription : remembered) {
        makeSubscription(subscription.first, subscription.second);
        // A slot of error() may have deleted the wrapper or ended the connection.
        if (!alive || !m_client || m_client->state() != QMqttClient::Connected)
            return;
    }
    // Emitted only after every remembered filter was requested and the connection still holds.
    emit connected();
}

void MqttClient::onDisconnected()
{
    qInfo().noquote().nospace() << "[MqttClient] " << "Disconnected from broker " << m_hostname;
    // Copied and cleared first, so the list is already empty should deleteLater lead to anything
    // reentrant; QPointer skips objects already destroyed.
    const QList<QPointer<QMqttSubscription>> ended = m_activeSubscriptions;
    m_activeSubscriptions.clear();
    for (const QPointer<QMqttSubscription>& subscription : ended) {
        if (subscription)
            subscription->deleteLater(); // never while its signals may run
    }
    emit disconnected();
}

void MqttClient::subscribe(const QByteArray& topic, uchar qos)
{
    // The filter is remembered even while disconnected and requested by onConnected. Subscribing
    // to the same topic twice keeps both entries, and both are requested on each connection.
    const QMqttTopicFilter filter(textBeforeZero(topic));
    m_subscriptions.append(qMakePair(filter, quint8(qos)));
    if (m_client && m_client->state() == QMqttClient::Connected)
        makeSubscription(filter, qos);
}

void MqttClient::makeSubscription(const QMqttTopicFilter& filter, quint8 qos)
{
    qInfo().noquote().nospace() << "[MqttClient] " << "Subscribing to '" << filter.filter()
                                << "' with QoS = " << unsigned(qos);
    QMqttSubscription* subscription = m_client->subscribe(filter, qos);
    // A null result means the request could not be made. The filter stays in m_subscriptions, so
    // it is requested again on the next connection.
    if (!subscription) {
        emit error(QStringLiteral("Subscription to ") + filter.filter()
                   + QStringLiteral(" failed."));
        return;
    }
    // Held as QPointer, so onDisconnected skips objects the client has already destroyed.
    m_activeSubscriptions.append(subscription);
    // The broker may still refuse it in its answer.
    const QString text = filter.filter();
    // The lambda's context object is this, so the connection ends if the wrapper is destroyed
    // before the subscription.
    QObject::connect(subscription, &QMqttSubscription::stateChanged, this,
                     [this, text](QMqttSubscription::SubscriptionState state) {
                         if (state == QMqttSubscription::Error)
                             emit error(QStringLiteral("Subscription to ") + text
                                        + QStringLiteral(" failed."));
                     });
}

void MqttClient::reportTypedSubscriptionFailed(const QString& topic)
{
    // Only logs; nothing is emitted or retried here.
    qCritical().noquote().nospace() << "[MqttClient] ERROR: Could not subscribe to topic : " << topic;
}

bool MqttClient::publish(const QByteArray& data, const QByteArray& topic, uchar qos, bool retain)
{
    if (debugShown())
        qDebug().noquote().nospace() << "[MqttClient] " << "Publishing to topic '" << topic << "'";
    if (!m_client)
        return true; // before the first connect(): nothing is sent, callers rely on true
    // The topic name is rebuilt only when the topic bytes differ from the previous publish, so
    // repeated publishes to one topic skip the conversion.
    if (topic != m_publishTopic) {
        m_publishTopic = topic;
        m_publishName = QMqttTopicName(textBeforeZero(topic));
    }
    // A negative message id marks a failed publish; any other value counts as sent.
    if (m_client->publish(m_publishName, data, qos, retain) < 0) {
        emit error(QStringLiteral("Publish to ") + QString::fromUtf8(topic)
                   + QStringLiteral(" failed."));
        return false;
    }
    return true;
}

void MqttClient::onReceived(const QByteArray& message, const QMqttTopicName& topic)
{
    const QString name = topic.name();
    if (debugShown())
        qDebug().noquote().nospace() << "[MqttClient] " << "Received on topic: " << name;
    // The UTF-8 bytes of the last topic are kept, so a run of messages on one topic reuses one
    // QByteArray instead of encoding it for each message.
    if (name != m_receivedName) {
        m_receivedName = name;
        m_receivedFrom = name.toUtf8();
    }
    emit received(message, m_receivedFrom);
}

void MqttClient::onTooLarge(const QMqttTopicName& topic, qint64 payloadSize)
{
    // The message is dropped with a warning only: no signal is emitted, and the connection stays
    // up.
    qWarning().noquote().nospace() << "[MqttClient] " << "WARN: Dropping message of " << payloadSize
                                   << " bytes on topic '" << topic.name() << "': larger than "
                                   << m_client->maximumPayloadSize() << " bytes";
}

void MqttClient::onError(QMqttClient::ClientError e)
{
    switch (e) {
    // Returning early here keeps a cleared error from emitting error() or disconnecting.
    case QMqttClient::NoError:
        return;
    case QMqttClient::InvalidProtocolVersion:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Invalid protocol version: "
            << int(m_client ? m_client->protocolVersion() : QMqttClient::MQTT_3_1_1) << ". "
            << "Broker does not accept a connection using the "
            << "specified protocol version.";
        break;
    case QMqttClient::IdRejected:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Id rejected: " << m_clientId << ". "
            << "The client ID is malformed. This might be related to "
            << "its length.";
        break;
    case QMqttClient::ServerUnavailable:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Server unavailable: " << m_hostname << ":" << m_port << ". "
            << "The network connection has been established, but the "
            << "service is unavailable on the broker side.";
        break;
    case QMqttClient::BadUsernameOrPassword:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Bad username or password. The data in the username or "
            << "password is malformed.";
        break;
    case QMqttClient::NotAuthorized:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Not authorized: " << m_clientId << ". "
            << "The client is not authorized to connect.";
        break;
    case QMqttClient::TransportInvalid:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Transport invalid: "
            << "The underlying transport caused an error. For "
            << "example, the connection might have been interrupted "
            << "unexpectedly.";
        break;
    case QMqttClient::ProtocolViolation:
        qWarning().noquote().nospace()
            << "[MqttClient] " << "Protocol violation:"
            << "The client encountered a protocol violation, and "
            << "therefore closed the connection.";
        break;
    // Covers every error value not listed above.
    default:
        qWarning().noquote().nospace() << "[MqttClient] " << "Unknown error.";
        break;
    }
    // Every real error ends the same way: error() is emitted, then the connection is closed, and
    // its Disconnected state schedules a reconnect.
    const QPointer<MqttClient> alive(this);
    emit error(QStringLiteral("Mqtt client error."));
    if (alive) // a slot of error() may have deleted the wrapper
        disconnect();
}

QString MqttClient::combinePath(const QString& base, const QString& sub)
{
    QString path = base;
    // Joins with exactly one slash at the seam: "a"+"b" and "a/"+"/b" both give "a/b". An empty
    // base adds no slash, so ""+"/b" gives "b". Only one leading slash of sub is removed, so
    // "a/"+"//b" gives "a//b".
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += sub.startsWith(QLatin1Char('/')) ? sub.mid(1) : sub;
    return path;
}

} // namespace manager
