/*
 * Client of the database service over MQTT. The constructor subscribes to the configured info,
 * status, config and response topics and to the service's own request topic, and handleMQTTMessage
 * parses each message once and routes it by topic. Own requests get an id from m_requestId and are
 * registered in m_pending with their waiter before they are published. The id comes back as the
 * last level of the answer topic, and only an entry still held for that id and method lets Answer
 * turn the reply into a record. deliver then emits it as the per-method signal and, for a blocking
 * lookup, as answerArrived. The device record is shared across threads under m_deviceMutex, and
 * status messages drive State and serviceStatus.
 */
#include "dbservice/DBManagerPrivate.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "dbservice/CustomerDB.h"
#include "dbservice/DeviceParamsDB.h"
#include "media/cards/CardTime.h"
#include "media/qr/Ostrana_v1.h"
#include "runtime/InfoLine.h"
#include "runtime/JsonPayload.h"
#include "runtime/MqttClient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QMutexLocker>

#include <exception>
#include <memory>

namespace {

const char* const DBManagerPrivateTag = "[DBManager] ";

// The request topic watched for the ticket-issue requests of every client:
// the service's own topic, whatever this client is configured to send to.
const QByteArray WatchedRequestTopic = QByteArrayLiteral("vorn/db/request");

// Written as "src" of every own request, and expected as the requester level of the answer topic
// that carries replies to them.
const QString OwnRequester = QStringLiteral("vek");
// Answers on this requester level are read although this client did not send their requests: they
// carry the UI's language and the end of paper-ticket issuing.
const QString UiRequester = QStringLiteral("ui");

const QString GetValidatedTicket = QStringLiteral("getValidatedTicket");
const QString GetBlacklistedSmartCard = QStringLiteral("getBlacklistedSmartCard");
const QString LoginCard = QStringLiteral("loginCard");
const QString IssueEMVTickets = QStringLiteral("issueEMVTickets");
const QString StoreEMVTickets = QStringLiteral("storeEMVTickets");
const QString StoreEMVResult = QStringLiteral("storeEMVResult");
const QString SetCurrentLanguage = QStringLiteral("setCurrentLanguage");
const QString IssueSingleTicket = QStringLiteral("issueSingleTicket");
const QString IssueMultipleTickets = QStringLiteral("issueMultipleTickets");

// The six methods this client asks for; an answer on its own topic naming any other method is
// ignored.
bool isOwnMethod(const QString& method)
{
    return method == GetValidatedTicket || method == GetBlacklistedSmartCard || method == LoginCard
           || method == IssueEMVTickets || method == StoreEMVTickets || method == StoreEMVResult;
}

// The request id of an answer topic's last segment: plain decimal digits
// as this client writes them, nothing else.
bool parseRequestId(const QByteArray& segment, int* id)
{
    bool ok = false;
    const int value = segment.toInt(&ok, 10);
    // The round trip rejects every other spelling: "42" gives 42, but "042", "+42" and " 42" parse
    // to 42 and then fail the comparison with "42", and "-1" fails the sign check.
    if (!ok || value < 0 || QByteArray::number(value) != segment)
        return false;
    *id = value;
    return true;
}

} // namespace

// One answer of the service as this client reads it.
struct DBManagerPrivate::Answer {
    // Absent fields read as 0 or empty, so an answer without an "error" object counts as a
    // success.
    explicit Answer(const QJsonObject& json)
        : object(json)
        , method(json.value(QStringLiteral("method")).toString())
    {
        const QJsonObject error = json.value(QStringLiteral("error")).toObject();
        errorId = error.value(QStringLiteral("id")).toInt();
        errorText = error.value(QStringLiteral("error")).toString();
        resp = json.value(QStringLiteral("resp")).toArray();
    }

    // Only a non-zero error id marks failure; an error text with id 0 does not.
    bool failed() const { return errorId != 0; }

    // The record a lookup answer names: element 0 of "resp" built by make.
    // Null on an error answer, when "resp" is empty (nothing was found) and
    // when its element 0 is no object.
    template <typename Ptr, typename Make>
    Ptr firstRecord(const char* failedText, const char* parseText, Make make) const
    {
        if (failed()) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << failedText << errorText;
            return nullptr;
        }
        // An empty "resp" is the not-found answer and is not logged as an error.
        if (resp.isEmpty())
            return nullptr;
        const QJsonValue first = resp.at(0);
        if (!first.isObject()) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << parseText << "the record is not an object";
            return nullptr;
        }
        // A constructor that throws while reading the record is logged and turns into null, so one
        // bad record does not escape the MQTT handler.
        try {
            return make(first.toObject());
        } catch (const std::exception& e) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << parseText << e.what();
            return nullptr;
        }
    }

    // The whole answer as the record of an EMV request; null on an error
    // answer unless the caller reads the error from the record itself.
    EMVticketResp::Ptr wholeAnswer(const char* parseText, bool keepOnError) const
    {
        if (failed()) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << "Request failed: " << errorText;
            // With keepOnError the error is only logged and the whole answer, error object
            // included, is still built into the record.
            if (!keepOnError)
                return nullptr;
        }
        try {
            return std::make_shared<EMVticketResp>(object);
        } catch (const std::exception& e) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << parseText << e.what();
            return nullptr;
        }
    }

    // Kept whole because wholeAnswer builds the EMV record from the full answer, not from "resp".
    QJsonObject object;
    QString method;
    int errorId = 0;
    QString errorText;
    QJsonArray resp;
};

DBManagerPrivate::DBManagerPrivate(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , m_mqttClient(client)
{
    // Registered so these types can travel through queued connections and QVariant; answerArrived
    // carries each record as a QVariant.
    tulvan::registerRecordMetaTypes();
    qRegisterMetaType<DBManagerPrivate::Info>("DBManagerPrivate::Info");
    qRegisterMetaType<DBManagerPrivate::State>("DBManagerPrivate::State");

    connect(m_mqttClient, &manager::MqttClient::received, this,
            &DBManagerPrivate::handleMQTTMessage);

    // Each topic comes from the configuration and uses the QoS in db/sub_qos.
    subscribeFromConf(QStringLiteral("db/sub_info"));
    subscribeFromConf(QStringLiteral("db/sub_status"));
    subscribeFromConf(QStringLiteral("db/sub_config"));
    subscribeFromConf(QStringLiteral("db/sub_response"));
    // Subscribed at QoS 0 whatever db/sub_qos says.
    m_mqttClient->subscribe(WatchedRequestTopic, 0);

    // Once for the life of the object: a new set-up only restarts them.
    connect(&m_deviceParamSyncTimer, &QTimer::timeout, this, &DBManagerPrivate::syncDatabase);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &DBManagerPrivate::cleanupDatabase);
}

DBManagerPrivate::~DBManagerPrivate()
{
    // The managers work on the connector: they go first, the fare manager
    // before the route manager it reads. One still held by another thread
    // is stopped and outlives this object (its holder must let go of it).
    stopManagers();
    QSharedPointer<tulvan::ActionListManager> actions;
    QSharedPointer<tulvan::FareManager> fares;
    QSharedPointer<tulvan::RouteManager> routes;
    QSharedPointer<CustomerDB> customers;
    QSharedPointer<DeviceParamsDB> params;
    {
        QMutexLocker locker(&m_backOfficeMutex);
        // Swapped out under the lock, so a thread that reads these members afterwards finds them
        // null.
        actions.swap(m_actionListManager);
        fares.swap(m_fareManager);
        routes.swap(m_routeManager);
        customers.swap(m_customerDb);
        params.swap(m_deviceParamsDb);
    }
    // Released outside the lock, in this order.
    actions.reset();
    fares.reset();
    // customers and params are released when the locals leave scope, params before customers in
    // reverse order of declaration.
    routes.reset();
}

void DBManagerPrivate::subscribeFromConf(const QString& key)
{
    // The QoS value is cut to a uchar without a range check.
    m_mqttClient->subscribe(m_configuration.get(key).toString().toUtf8(),
                            uchar(m_configuration.get(QStringLiteral("db/sub_qos")).toInt()));
}

const DBManagerPrivate::ReceivedTopics& DBManagerPrivate::receivedTopics() const
{
    // The response topic is kept split into its levels so handleResponseMessage can compare level
    // by level.
    return m_receivedTopics.get([this] {
        const auto topic = [this](const char* key) {
            return m_configuration.get(QLatin1String(key)).toString().toUtf8();
        };
        return ReceivedTopics{topic("db/base"), topic("db/sub_info"), topic("db/sub_status"),
                              topic("db/sub_config"), topic("db/sub_response").split('/')};
    });
}

void DBManagerPrivate::handleMQTTMessage(const QByteArray& data, const QByteArray& topic)
{
    const ReceivedTopics& topics = receivedTopics();
    // A substring test, not a prefix test: the base may appear anywhere in the topic.
    if (!topic.contains(topics.base))
        return;

    QJsonParseError error{};
    // Shared with the other clients of the broker: one parse per message.
    QJsonDocument doc = manager::parseJsonPayload(data, &error);
    if (error.error != QJsonParseError::NoError) {
        // An unparsable non-empty payload is dropped. An empty one goes on as an empty object, so
        // an empty status message reads as service false and maps to Down.
        if (!data.isEmpty()) {
            qWarning().noquote().nospace() << DBManagerPrivateTag << "Received malformed data on topic: " << topic;
            return;
        }
        doc = QJsonDocument(QJsonObject());
    }

    // Info, status and config are matched by exact equality; any other topic under the base is
    // tried as an answer.
    if (topic == topics.info) {
        handleInfoMessage(doc);
        return;
    }
    if (topic == topics.status) {
        handleStatusMessage(doc);
        return;
    }
    if (topic == topics.config) {
        handleConfigMessage(doc);
        return;
    }
    if (topic == WatchedRequestTopic) {
        // Read at every request: a change takes effect with the next one.
        if (m_configuration.get(QStringLiteral("db/mock_dbman")).toBool())
            handleRequestMessage(doc, topic);
        else
            handleRequestMessage(doc);
        return;
    }
    handleResponseMessage(doc, topic);
}

// Only the start of paper-ticket issuing is signalled here; the end comes with the UI's answer in
// handleUiAnswer.
void DBManagerPrivate::handleRequestMessage(const QJsonDocument& doc)
{
    // Every client's issue requests count, not only this program's.
    const QString method = doc.object().value(QStringLiteral("method")).toString();
    if (method == IssueSingleTicket)
        emit onPaperTicketIssuingStarted();
    else if (method == IssueMultipleTickets)
        emit onMultipleTicketsIssuingStarted();
}

void DBManagerPrivate::handleResponseMessage(const QJsonDocument& doc, const QByteArray& topic)
{
    const QList<QByteArray>& pattern = receivedTopics().responseLevels;
    const QList<QByteArray> segments = topic.split('/');
    // The topic must have exactly as many levels as the configured response topic, and at least
    // two, so that the requester and id indexes below exist.
    if (segments.size() != pattern.size() || segments.size() < 2)
        return;
    // The last two levels are not compared, so they may hold any requester and id. With a pattern
    // of four levels, "a/r/vek/17" gives requester "vek" and id 17.
    for (int i = 0; i < segments.size() - 2; ++i) {
        if (segments.at(i) != pattern.at(i))
            return;
    }
    const QByteArray requester = segments.at(segments.size() - 2);
    const Answer answer(doc.object());

    // UI answers are handled without any id or pending-request check.
    if (requester == UiRequester.toUtf8()) {
        handleUiAnswer(answer);
        return;
    }
    if (requester != OwnRequester.toUtf8() || !isOwnMethod(answer.method))
        return;

    // Only the request the topic names may take the answer, and only while
    // it is awaited: a late answer must not pass for a later request's.
    int id = 0;
    if (!parseRequestId(segments.last(), &id))
        return;
    // Found only while an entry for this id and this method is still held; an answer after giveUp,
    // or one whose method differs from the request's, is dropped.
    const PendingRequests::Taken taken = m_pending->take(id, answer.method);
    if (!taken.found) {
        qDebug().noquote().nospace() << DBManagerPrivateTag << "Dropped answer '" << answer.method
                                     << "' to request " << id << ": nobody waits for it";
        return;
    }
    handleOwnAnswer(answer, taken.waiter);
}

// Each method has its own parser and signal. A failed or empty lookup is delivered as null, so the
// waiting caller still wakes up.
void DBManagerPrivate::handleOwnAnswer(const Answer& answer, quint64 waiter)
{
    const QString& method = answer.method;
    if (method == GetValidatedTicket) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Find QR Ticket response received";
        const qrticket_ptr ticket = answer.firstRecord<qrticket_ptr>(
            "Request failed: ", "Could not parse ticket: ",
            [](const QJsonObject& json) { return std::make_shared<Ostrana_v1>(json); });
        deliver(&DBManagerPrivate::onFindQRTicketResponse, ticket, waiter);
    } else if (method == GetBlacklistedSmartCard) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Find SC Ticket response received";
        const SCBlacklistEntry::Ptr entry = answer.firstRecord<SCBlacklistEntry::Ptr>(
            "Request failed: ", "Could not parse 'getBlacklistedSmartCard' response: ",
            [](const QJsonObject& json) { return std::make_shared<SCBlacklistEntry>(json); });
        deliver(&DBManagerPrivate::onFindSCTicketResponse, entry, waiter);
    } else if (method == LoginCard) {
        const Employee::Ptr employee = answer.firstRecord<Employee::Ptr>(
            "ERROR: Request failed : ", "ERROR: Could not parse Login response : ",
            [](const QJsonObject& json) { return std::make_shared<Employee>(json); });
        deliver(&DBManagerPrivate::onLoginResponse, employee, waiter);
    } else if (method == IssueEMVTickets) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Get Issued Tickets response received";
        // An error answer of issueEMVTickets is delivered as null.
        deliver(&DBManagerPrivate::onIssueEMVTicketsResponse,
                answer.wholeAnswer("Could not parse 'issueEMVTickets' response: ", false), waiter);
    } else if (method == StoreEMVTickets) {
        // Handed on with its error: the EMV validator turns the error id
        // into its verdict, and null stands for "no answer".
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Stored Tickets response received";
        deliver(&DBManagerPrivate::onStoreEMVTicketsResponse,
                answer.wholeAnswer("Could not parse 'storeEMVTickets' response: ", true), waiter);
    } else if (method == StoreEMVResult) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Get Stored Result response received";
        deliver(&DBManagerPrivate::onStoreEMVresultResponse,
                answer.wholeAnswer("Could not parse 'storeEMVResult' response: ", false), waiter);
    }
}

void DBManagerPrivate::handleUiAnswer(const Answer& answer)
{
    if (answer.method == SetCurrentLanguage) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Processing 'setCurrentLanguage' response";
        if (answer.failed()) {
            qCritical().noquote().nospace() << DBManagerPrivateTag << "Request failed: " << answer.errorText;
            return;
        }
        if (answer.resp.isEmpty())
            return;
        // Only element 0's "value" is read. An element that is no object gives an empty string,
        // which counts as a change when a language is set.
        const QString value =
            answer.resp.at(0).toObject().value(QStringLiteral("value")).toString();
        // The signal fires only when the value differs from the stored language.
        if (value != m_language) {
            qInfo().noquote().nospace() << DBManagerPrivateTag << "Selected language changed : " << value;
            m_language = value;
            emit onLanguageChanged(value);
        }
    } else if (answer.method == IssueSingleTicket || answer.method == IssueMultipleTickets) {
        qInfo().noquote().nospace() << DBManagerPrivateTag << "Processing '" << answer.method << "' response";
        // The error id is handed on with the signal, 0 meaning success, whether or not the answer
        // failed.
        if (answer.failed())
            qCritical().noquote().nospace() << DBManagerPrivateTag << "Request failed: " << answer.errorText;
        if (answer.method == IssueSingleTicket)
            emit onPaperTicketIssuingEnded(answer.errorId);
        else
            emit onMultipleTicketsIssuingEnded(answer.errorId);
    }
}

void DBManagerPrivate::handleStatusMessage(const QJsonDocument& doc)
{
    // Missing fields default to service false and state 0.
    const QJsonObject status = doc.object();
    const bool service = status.value(QStringLiteral("service")).toBool(false);
    const int number = status.value(QStringLiteral("state")).toInt(0);
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Status : service=" << (service ? "true" : "false")
                                << " state=" << number;

    const State mapped = mapState(number, service);
    // onStateChanged fires only on a change of the mapped state, while m_serviceUp is stored on
    // every status.
    if (mapped != m_state) {
        m_state = mapped;
        emit onStateChanged(mapped);
    }
    m_serviceUp = service;

    // A status without a device object says nothing about the device: the
    // record held so far stays (an empty one would read as device 0, user 0).
    const QJsonValue deviceValue = status.value(QStringLiteral("device"));
    if (!deviceValue.isObject())
        return;
    const QJsonObject deviceJson = deviceValue.toObject();
    const Device::Ptr current = device();
    // A device object equal in JSON to the held record neither replaces it nor emits
    // onDeviceChanged.
    if (current && current->toJson() == deviceJson)
        return;
    const Device::Ptr replacement = std::make_shared<Device>(deviceJson);
    setDevice(replacement);
    emit onDeviceChanged(replacement);
}

void DBManagerPrivate::handleInfoMessage(const QJsonDocument& doc)
{
    // Missing objects or fields leave empty strings. onInfoChanged is emitted on every info
    // message, changed or not.
    const QJsonObject json = doc.object();
    const QJsonObject service = json.value(QStringLiteral("service")).toObject();
    const QJsonObject database = json.value(QStringLiteral("database")).toObject();
    m_info.serviceVersion = service.value(QStringLiteral("version")).toString();
    m_info.databaseSchema = database.value(QStringLiteral("schema")).toString();
    m_info.databaseVersion = database.value(QStringLiteral("version")).toString();
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Info : version=" << m_info.serviceVersion
                                << " database=" << m_info.databaseVersion;
    emit onInfoChanged(m_info);
}

// Returns the id the request was sent with; the counter moves on only after the publish call.
int DBManagerPrivate::publishRequest(const QString& method, const QJsonArray& params,
                                     quint64 waiter)
{
    // Without a device record the envelope carries userId -1.
    const Device::Ptr current = device();
    const int id = m_requestId;
    const QJsonObject envelope{
        {QStringLiteral("src"), OwnRequester},
        {QStringLiteral("method"), method},
        {QStringLiteral("id"), QString::number(id)},
        {QStringLiteral("params"), params},
        // "yyyy-MM-ddThh:mm:ssZ", by the card stamp writer (Qt's general
        // formatter costs more than the rest of the envelope).
        {QStringLiteral("timestamp"), CardTime::formatStamp(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("userId"), current ? current->userId() : -1}};

    // Awaited before it is sent: the answer cannot overtake the bookkeeping.
    m_pending->add(id, method, waiter,
                  m_configuration.get(QStringLiteral("db/timeout_ms")).toInt());
    // Topic and QoS come from db/pub_request and db/pub_qos at each call, so a configuration
    // change applies to the next request.
    m_mqttClient->publish(QJsonDocument(envelope).toJson(QJsonDocument::Indented),
                          m_configuration.get(QStringLiteral("db/pub_request")).toString().toUtf8(),
                          uchar(m_configuration.get(QStringLiteral("db/pub_qos")).toInt()), false);
    // The id is used before this increment, so consecutive requests carry 0, 1, 2 and so on from
    // the starting value of m_requestId.
    ++m_requestId;
    return id;
}

void DBManagerPrivate::giveUp(quint64 waiter)
{
    // Forwards to the shared pending table. After this, an answer for the waiter's request finds
    // no entry and is dropped in handleResponseMessage.
    m_pending->giveUp(waiter);
}

template <typename Ptr>
void DBManagerPrivate::deliver(void (DBManagerPrivate::*answerSignal)(Ptr), const Ptr& record,
                               quint64 waiter)
{
    // The per-method signal goes to every listener, awaited or not.
    emit(this->*answerSignal)(record);
    // answerArrived is emitted only for a real waiter, and waitForAnswer's handler ignores every
    // other waiter's number.
    if (waiter != PendingRequests::NoWaiter)
        emit answerArrived(waiter, QVariant::fromValue(record));
}

template <typename Ptr>
void DBManagerPrivate::requestByText(const QString& method, const QString& paramName,
                                     const QString& value, quint64 waiter,
                                     void (DBManagerPrivate::*answerSignal)(Ptr))
{
    // An empty text is answered at once with null and nothing is published. waitForAnswer sees
    // this answer before its loop starts, which is why it checks its over flag.
    if (value.isEmpty()) {
        deliver(answerSignal, Ptr(), waiter);
        return;
    }
    publishRequest(method,
                   QJsonArray{QJsonObject{{QStringLiteral("name"), paramName},
                                          {QStringLiteral("value"), value}}},
                   waiter);
}

void DBManagerPrivate::findQRTicketAsync(const QString& ticketId, quint64 waiter)
{
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Requesting to find ticket : " << ticketId;
    requestByText(GetValidatedTicket, QStringLiteral("ticketId"), ticketId, waiter,
                  &DBManagerPrivate::onFindQRTicketResponse);
}

void DBManagerPrivate::findSCTicketAsync(const QString& cardId, quint64 waiter)
{
    manager::infoLine(DBManagerPrivateTag, QLatin1String("Requesting to find card in blacklist : ") % cardId);
    requestByText(GetBlacklistedSmartCard, QStringLiteral("uid"), cardId, waiter,
                  &DBManagerPrivate::onFindSCTicketResponse);
}

void DBManagerPrivate::loginCardAsync(const QString& cardId, quint64 waiter)
{
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Requesting Log-in with card ID : '" << cardId << "'";
    requestByText(LoginCard, QStringLiteral("card_id"), cardId, waiter,
                  &DBManagerPrivate::onLoginResponse);
}

// EMV requests pass the caller's array as params unchanged, without the name and value wrapping of
// requestByText.
void DBManagerPrivate::issueEMVTicketsAsync(const QJsonArray& tickets, quint64 waiter)
{
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Requesting to issue EMV tickets...";
    publishRequest(IssueEMVTickets, tickets, waiter);
}

void DBManagerPrivate::storeEMVTicketsAsync(const QJsonArray& tickets, quint64 waiter)
{
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Requesting to store EMV tickets...";
    publishRequest(StoreEMVTickets, tickets, waiter);
}

void DBManagerPrivate::storeEMVResultAsync(const QJsonArray& tickets, quint64 waiter)
{
    qInfo().noquote().nospace() << DBManagerPrivateTag << "Requesting to store EMV result...";
    publishRequest(StoreEMVResult, tickets, waiter);
}

void DBManagerPrivate::blockCard(const QString& uid, SCBlacklistEntry::BlockReason reason)
{
    // The reason goes out as the enum's integer value. The message has no id, and nothing is
    // registered in m_pending, so no answer is awaited.
    const QJsonObject message{{QStringLiteral("status"), 5},
                              {QStringLiteral("reason"), static_cast<int>(reason)},
                              {QStringLiteral("uid"), uid}};
    const QByteArray topic =
        m_configuration.get(QStringLiteral("db/pub_sc_block")).toString().toUtf8();
    m_mqttClient->publish(QJsonDocument(message).toJson(QJsonDocument::Indented), topic,
                          uchar(m_configuration.get(QStringLiteral("db/pub_qos")).toInt()), false);
}

DBManagerPrivate::Info DBManagerPrivate::info() const
{
    // Returned by value; m_info is written by handleInfoMessage without a lock.
    return m_info;
}

Device::Ptr DBManagerPrivate::device() const
{
    // The shared pointer is copied under the lock, so the caller keeps the record alive after a
    // later setDevice.
    QMutexLocker locker(&m_deviceMutex);
    return m_device;
}

void DBManagerPrivate::setDevice(const Device::Ptr& device)
{
    Device::Ptr previous;
    {
        QMutexLocker locker(&m_deviceMutex);
        // The old record is moved out under the lock and kept in previous, so its release happens
        // after the lock is gone.
        previous = std::move(m_device);
        m_device = device;
    }
    // The old record dies (when no reader holds it any more) outside the lock.
}

QString DBManagerPrivate::serviceStatus() const
{
    // "Set" is the service's own state number being other than 0.
    return calculateServiceStatus(m_serviceUp, m_state == UpState1 || m_state == UpOtherState);
}

QSharedPointer<tulvan::Route> DBManagerPrivate::route() const
{
    return m_route;
}

void DBManagerPrivate::setRoute(QSharedPointer<tulvan::Route> route)
{
    m_route = route;
}

DBManagerPrivate::State DBManagerPrivate::mapState(int state, bool service)
{
    // A down service maps to Down whatever its state number; an up service with state 7 maps to
    // UpOtherState.
    if (!service)
        return Down;
    if (state == 0)
        return UpState0;
    if (state == 1)
        return UpState1;
    return UpOtherState;
}

QString DBManagerPrivate::calculateServiceStatus(bool service, bool stateSet)
{
    // The service flag wins: CRITICAL regardless of stateSet.
    if (!service)
        return QStringLiteral("CRITICAL");
    return stateSet ? QStringLiteral("GOOD") : QStringLiteral("WARNING");
}
