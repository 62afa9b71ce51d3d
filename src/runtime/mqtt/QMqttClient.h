#pragma once

#include "runtime/mqtt/QMqttMessage.h"
#include "runtime/mqtt/QMqttSubscription.h"
#include "runtime/mqtt/QMqttTopic.h"

#include <QObject>
#include <QScopedPointer>

class QMqttClientPrivate;

// An MQTT 3.1.1 client over plain TCP, built on libmosquitto and driven by the
// event loop of the thread that owns it: socket notifiers for its socket and
// a timer once a second for its keep-alive work. The event loop never waits
// on the network (host names are looked up in the background, the TCP
// connect does not block). Optionally the socket work runs on a network
// thread of its own (setOwnNetworkThread); everything the owner sees still
// happens in the owner's thread.
//
// Properties take effect at the next connectToHost(). Every attempt ends in
// Disconnected, with an error when it was not asked for.
class QMqttClient : public QObject
{
    Q_OBJECT
public:
    enum ClientState {
        Disconnected = 0,
        Connecting,
        Connected
    };
    Q_ENUM(ClientState)

    enum ClientError {
        NoError = 0,
        // The broker's refusals, as its CONNACK return code.
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        // The socket failed, was lost or was closed before the session ended.
        TransportInvalid = 256,
        // The broker sent something MQTT does not allow.
        ProtocolViolation = 257,
        UnknownError = 258
    };
    Q_ENUM(ClientError)

    enum ProtocolVersion {
        MQTT_3_1_1 = 4
    };
    Q_ENUM(ProtocolVersion)

    explicit QMqttClient(QObject* parent = nullptr);
    // Closes the socket without a DISCONNECT, so the broker sends the will.
    ~QMqttClient() override;

    void setHostname(const QString& hostname);
    QString hostname() const;
    void setPort(quint16 port);
    quint16 port() const;
    void setUsername(const QString& username);
    QString username() const;
    void setPassword(const QString& password);
    QString password() const;
    void setClientId(const QString& clientId);
    QString clientId() const;
    void setCleanSession(bool cleanSession);
    bool cleanSession() const;
    // Seconds; 0 turns pings off. libmosquitto refuses 1 to 4 seconds, so
    // those are used as 5 (see effectiveKeepAlive).
    void setKeepAlive(quint16 seconds);
    quint16 keepAlive() const;
    // A message whose payload is larger is dropped unread and reported by
    // messageTooLarge() instead; 0 lets every size through. Takes effect at
    // once.
    void setMaximumPayloadSize(qint64 bytes);
    qint64 maximumPayloadSize() const;
    // libmosquitto reads a whole packet, and copies its payload, before any
    // size check can drop it: on a thread of its own that work never holds
    // up the owner's event loop. Each received message then costs a hand-over
    // to the owner's thread. Off by default.
    void setOwnNetworkThread(bool own);
    bool ownNetworkThread() const;
    // Milliseconds since bytes last came from the broker; 0 while a read is
    // under way that keeps finding bytes: a large packet coming in, behind
    // which the broker's ping answers wait. On a slow link such a message
    // arrives in pieces, the socket running dry between them: the bytes
    // show the connection alive while the answers wait, however long the
    // message takes.
    qint64 msecsSinceReceived() const;
    // Milliseconds since the keep-alive ping now waiting for its answer went
    // out; -1 while none waits.
    qint64 msecsSincePingSent() const;
    void setWillMessage(const QByteArray& message);
    QByteArray willMessage() const;
    void setWillQoS(quint8 qos);
    quint8 willQoS() const;
    void setWillRetain(bool retain);
    bool willRetain() const;
    // An empty will topic gives the broker no will.
    void setWillTopic(const QString& topic);
    QString willTopic() const;

    ProtocolVersion protocolVersion() const;
    ClientState state() const;
    ClientError error() const;

    // The keep-alive the broker is given for a configured value.
    static quint16 effectiveKeepAlive(quint16 seconds);

    // Starts an attempt; ignored unless Disconnected.
    void connectToHost();
    // Ends the session with a DISCONNECT and closes the socket.
    void disconnectFromHost();
    // Closes the socket at once, without a DISCONNECT; an attempt or a
    // connection it ends counts as a transport failure.
    void closeTransport();

    // Null when not connected or when the filter or QoS is refused.
    QMqttSubscription* subscribe(const QMqttTopicFilter& filter, quint8 qos = 0);
    // The message id (0 for QoS 0), or -1 when refused: not connected,
    // invalid topic, QoS or payload size. Nothing refused is sent later.
    qint32 publish(const QMqttTopicName& topic, const QByteArray& message = QByteArray(),
                   quint8 qos = 0, bool retain = false);

signals:
    void connected();
    void disconnected();
    void stateChanged(QMqttClient::ClientState state);
    void errorChanged(QMqttClient::ClientError error);
    void messageReceived(const QByteArray& message, const QMqttTopicName& topic);
    // A message dropped for its size: neither messageReceived nor any
    // subscription sees it.
    void messageTooLarge(const QMqttTopicName& topic, qint64 payloadSize);
    // The broker answered a keep-alive ping.
    void pingResponseReceived();

private:
    Q_DECLARE_PRIVATE(QMqttClient)
    QScopedPointer<QMqttClientPrivate> d_ptr;
};
