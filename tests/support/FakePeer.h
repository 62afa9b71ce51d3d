#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

class MosquittoBroker;

// A scripted service peer on a real broker: the fake card reader, scanner,
// OBU, database service, UI, audio service, I/O board and LCD board of the
// tests are all one of these with a few rules.
//
// It talks MQTT through plain libmosquitto on its own network thread, so it
// shares no code with the client under test. Messages are handed to the
// Qt thread that made the peer (queued), where they are recorded and the
// rules run; the wait functions spin that thread's event loop.
//
// A rule answers messages whose topic matches a filter ('+' and '#' as in
// MQTT). In a reply topic, "{id}" stands for the last segment of the request
// topic (the request number of numbered requests) and "{topic}" for the whole
// request topic.
class FakePeer : public QObject
{
    Q_OBJECT
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
        int qos = 0;
        qint64 ms = 0; // since the peer was made
        // When the peer's network thread took it in (steadyNs()): before it
        // waits its turn among the other peers' messages in the Qt thread.
        qint64 arrivedNs = 0;

        // The payload as a JSON object; empty when it is not one.
        QJsonObject json() const;
        // The last '/'-separated segment of the topic.
        QByteArray lastSegment() const;
    };

    struct Reply {
        QString topic;
        QByteArray payload;
        int delayMs = 0;
        bool retain = false;
        int qos = 0;
    };

    // Returns the replies to publish for one received message (none: silent).
    using Responder = std::function<QList<Reply>(const Message&)>;

    explicit FakePeer(const QString& clientId = QString(), QObject* parent = nullptr);
    ~FakePeer() override;

    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Before connectTo(): the peer talks MQTT 5 and its subscriptions take
    // the messages published from then on only (none of the retained ones
    // the broker holds), each with the retain flag its publisher set (to an
    // MQTT 3.1.1 subscriber, a message passed on live never carries it).
    void setRecordAsPublished(bool on) { m_recordAsPublished = on; }

    // Connects and waits for the broker's acknowledgement.
    bool connectTo(const MosquittoBroker& broker, int timeoutMs = 5000);
    bool connectTo(const QString& host, quint16 port, int timeoutMs = 5000);
    void disconnectFromBroker();
    bool isConnected() const;

    // Subscribes and waits for the broker's acknowledgement.
    bool subscribe(const QString& filter, int qos = 0, int timeoutMs = 5000);

    // Publishes; the wait functions see nothing of what the peer itself sends.
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false, int qos = 0);
    bool publishJson(const QString& topic, const QJsonObject& object, bool retain = false,
                     int qos = 0);

    // A fixed answer to every message on `filter` (subscribed here when not yet).
    void answer(const QString& filter, const QString& replyTopic, const QByteArray& payload,
                int delayMs = 0);
    // A computed answer to every message on `filter` (subscribed here when not yet).
    void respond(const QString& filter, Responder responder);
    // Drops the rules of `filter`: its messages are still recorded, never answered.
    void silence(const QString& filter);

    // The messages received so far on topics that match the filter, oldest first.
    QList<Message> received(const QString& filter = QStringLiteral("#")) const;
    int count(const QString& filter = QStringLiteral("#")) const;
    // The newest message on the filter (an empty one when none).
    Message last(const QString& filter = QStringLiteral("#")) const;
    // Runs the event loop until `total` messages on the filter have arrived
    // since the peer was made or last cleared.
    bool waitFor(const QString& filter, int total = 1, int timeoutMs = 5000) const;
    // Publishes a request and waits for its answer on `answerFilter`: the
    // first message there to reach the network thread after the request was
    // sent (answers come in the order asked). The time between the two in
    // ns, or -1 when none came.
    qint64 timeToAnswer(const QString& topic, const QByteArray& payload, const QString& answerFilter,
                        int timeoutMs = 5000);
    void clear();

    static bool topicMatches(const QString& filter, const QString& topic);
    // Now on the steady clock, in ns: the clock of Message::arrivedNs.
    static qint64 steadyNs();

signals:
    void messageArrived(const testsupport::FakePeer::Message& message);

private:
    static void onConnectCallback(mosquitto* handle, void* self, int rc);
    static void onSubscribeCallback(mosquitto* handle, void* self, int mid, int count,
                                    const int* granted);
    static void onMessageCallback(mosquitto* handle, void* self, const mosquitto_message* message);

    void handle(const Message& message);
    void send(const Reply& reply);

    QString m_clientId;
    mosquitto* m_handle = nullptr;
    QElapsedTimer m_clock;
    QList<Message> m_messages;
    QList<QPair<QString, Responder>> m_rules;
    QStringList m_subscribed;
    bool m_recordAsPublished = false;

    // Written on the network thread, read in the Qt thread.
    mutable QMutex m_stateMutex;
    bool m_connected = false;
    QList<int> m_acknowledged;
};

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::FakePeer::Message)
