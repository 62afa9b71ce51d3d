#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class RfidManagerPrivate;

// Client of the card-reader service on the device broker. Requests go out as
// numbered topics, every event and response of the service comes back as a
// signal carrying the whole received document. It remembers only whether the
// reader is enabled (so enable() and disable() publish only when needed) and
// the service's health text.
//
// Lives in the main thread. The validation thread reaches writeCard and
// ledSet only by queued invocation by name: keep their names and argument
// types.
class RfidManager : public QObject
{
    Q_OBJECT
public:
    // Codes of "code" in the service's error reports and in the "error"
    // object of card documents and responses.
    enum Error {
        // A write for an EMV card: the transaction ended before the write.
        EmvTransactionEnded = 200,
        // The card transaction failed; the passenger presents the card again.
        TransactionFailed201 = 201,
        TransactionFailed202 = 202,
        TransactionFailed302 = 302,
        TransactionFailed304 = 304,
        // A fault inside the reader service.
        InternalError = 301,
        // EMV success; an EMV card document without "error" counts as this.
        EmvSuccess = 400,
        // A failed write whose code lies in this range is an EMV outcome.
        EmvOutcomeFirst = 401,
        EmvOutcomeLast = 498
    };
    Q_ENUM(Error)

    // The request number of a response whose topic does not end in one.
    static constexpr qint32 NoRequestNumber = -1;

    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;
    // Chip-type code of a card message's "type" to its name.
    static const QMap<int, QString> CardType;

    // The MQTT client is shared with the other clients and not owned.
    explicit RfidManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~RfidManager() override;

    // "" before the first status document, then "GOOD", "WARNING" or "CRITICAL".
    QString serviceStatus() const;

public slots:
    void getInfo();
    void getStatus();
    void getConfig();
    // Nothing to send yet: only logged.
    void setConfig();
    // Sent only while the reader is not enabled; the options go with it.
    void enable(const QVariantMap& data = QVariantMap());
    // Sent only while the reader is enabled.
    void disable();
    void createCard(const QVariantMap& card);
    void readCard(const QVariantMap& card);
    // Returns the request's number: the write's response comes on a topic
    // ending with it.
    qint32 writeCard(const QVariantMap& card);
    // Members "red", "green", "blue", "yellow" as booleans, any subset.
    void ledSet(const QJsonObject& ledState);

signals:
    void info(const QVariantMap& info);
    // After the enabled flag and the health text were updated.
    void status(const QVariantMap& status);
    void config(const QVariantMap& config);
    void error(const QVariantMap& error);
    void cardFound(const QVariantMap& found);
    void cardRemoved(const QVariantMap& removed);
    void cardAutoread(const QVariantMap& autoread);
    // The same card document as received, before any map is made of it: the
    // map form (a deep copy of a card of a few kilobytes) is made only while
    // cardAutoread has a receiver. Emitted first.
    void cardAutoreadDocument(const QJsonObject& autoread);
    void enabled();
    void disabled();
    // Create, read and write responses, successful or not: receivers read
    // "completed", "data" and "error".
    void cardCreated(const QVariantMap& card);
    void cardRead(const QVariantMap& card);
    void cardWritten(const QVariantMap& card);
    // The write response as received, like cardAutoreadDocument, with the
    // number of the request it answers (NoRequestNumber when its topic ends
    // in no number).
    void cardWrittenDocument(const QJsonObject& card, qint32 requestNumber);

private:
    // Emits the document signal (with what else it carries), then the map
    // signal if anything listens to it. Nothing at all while signals are
    // blocked.
    template <typename... Extra>
    void forwardDocument(const QJsonObject& document,
                         void (RfidManager::*documentSignal)(const QJsonObject&, Extra...),
                         void (RfidManager::*mapSignal)(const QVariantMap&), Extra... extra);

    Q_DECLARE_PRIVATE(RfidManager)
    QScopedPointer<RfidManagerPrivate> d_ptr;
};
