#include "data/backoffice/connector/Connector.h"

#include "data/backoffice/common/BackgroundPriority.h"
#include "data/backoffice/common/DurableFiles.h"
#include "data/backoffice/connector/AnswerStreamReader.h"
#include "runtime/LogExcerpt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QReadLocker>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QVarLengthArray>
#include <QWriteLocker>
#include <QPointer>
#include <QtConcurrent>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tulvan {

namespace {

const QString ConnectorTag = QStringLiteral("[tulvan::connector] ");
const QString DateFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");
const QString DefaultSyncDate = QStringLiteral("01/01/1970 00:00:00");
const QString SyncFile = QStringLiteral(".sync");
const QString ImageCache = QStringLiteral(".cache");
// Names the time-out timer among the reply's children.
const QString RequestTimerName = QStringLiteral("tulvan-request-timeout");

const QString CustomerPath = QStringLiteral("web/api/customers/get_details");
const QString SyncPath = QStringLiteral("web/api/sync_bo");
const QString DeviceManagerPath = QStringLiteral("web/api/deviceManager/save");
const QString ActionCompletePath = QStringLiteral("/web/abt/client/action/complete");
const QString ActionListPath = QStringLiteral("/web/abt/client/action");

QJsonValue dateValue(const QDateTime& date)
{
    return date.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(date.toString(DateFormat));
}

QJsonObject syncBody(const QString& deviceUuid, const QJsonArray& tables,
                     const QJsonValue& lastSyncDate)
{
    QJsonObject body;
    body.insert(QStringLiteral("syncAll"), 0);
    body.insert(QStringLiteral("syncTables"), tables);
    body.insert(QStringLiteral("devicesUuid"), deviceUuid);
    body.insert(QStringLiteral("lastSyncDate"), lastSyncDate);
    return body;
}

// One record of an answer's element.
template <typename Record>
typename Record::Ptr construct(const QJsonObject& element)
{
    return Record::Ptr::template create(element);
}

// Capping rules read their fields through their own factory.
template <>
CappingRule::Ptr construct<CappingRule>(const QJsonObject& element)
{
    return CappingRule::fromJson(element);
}

template <>
CappingRuleStopGroup::Ptr construct<CappingRuleStopGroup>(const QJsonObject& element)
{
    return CappingRuleStopGroup::fromJson(element);
}

using Steps = QVector<std::function<void(Connector&)>>;

// The records of one list of a synchronisation answer, made one element at
// a time, and the signal that hands them on.
class SyncList
{
public:
    explicit SyncList(const QString& member) : m_member(member), m_memberUtf8(member.toUtf8()) {}
    virtual ~SyncList() = default;

    const QString& member() const { return m_member; }
    const QByteArray& memberUtf8() const { return m_memberUtf8; }
    bool isPresent() const { return m_present; }
    // The member appears; of duplicate members the last one counts.
    void begin()
    {
        m_present = true;
        clear();
    }
    virtual void reserve(int size) = 0;
    virtual void add(const QJsonObject& element) = 0;
    // Appends the step that emits the list when it holds a record; the list
    // then belongs to the step.
    virtual void appendStep(Steps& steps) = 0;

protected:
    virtual void clear() = 0;

private:
    QString m_member;
    QByteArray m_memberUtf8;
    bool m_present = false;
};

// The list type a record's signal carries: the record's own where it has
// one, else a QList.
template <typename Record, typename = void>
struct ListOf {
    using type = QList<typename Record::Ptr>;
};
template <typename Record>
struct ListOf<Record, std::void_t<typename Record::List>> {
    using type = typename Record::List;
};

template <typename Record>
class SyncListOf final : public SyncList
{
public:
    using List = typename ListOf<Record>::type;
    using Signal = void (Connector::*)(List);

    SyncListOf(const QString& member, Signal signal) : SyncList(member), m_signal(signal) {}

    void reserve(int size) override { m_records.reserve(size); }
    void add(const QJsonObject& element) override { m_records.append(construct<Record>(element)); }
    void appendStep(Steps& steps) override
    {
        if (m_records.isEmpty())
            return;
        const Signal signal = m_signal;
        // The step lets go of the list once handed on: what the receivers
        // keep of it is theirs, the rest goes before the caches link.
        steps.append([list = std::exchange(m_records, List()), signal](Connector& connector) mutable {
            const List handed = std::exchange(list, List());
            (connector.*signal)(handed);
        });
    }

protected:
    void clear() override { m_records = List(); }

private:
    List m_records;
    Signal m_signal;
};

using SyncLists = std::vector<std::unique_ptr<SyncList>>;

template <typename Record>
void addList(SyncLists& lists, const QString& member, typename SyncListOf<Record>::Signal signal)
{
    lists.push_back(std::make_unique<SyncListOf<Record>>(member, signal));
}

const QString DeviceParamsMember = QStringLiteral("DeviceTypeKeyValues");

// Every record list of a synchronisation answer, in the order their signals
// go out.
SyncLists syncLists()
{
    using C = Connector;
    SyncLists lists;
    addList<KeyValue>(lists, DeviceParamsMember, &C::deviceParamsReceived);
    addList<TicketMaterial>(lists, QStringLiteral("TicketMaterials"), &C::ticketMaterialsReceived);
    addList<PassengerType>(lists, QStringLiteral("PassengerTypes"), &C::passengerTypesReceived);
    addList<PaymentChannel>(lists, QStringLiteral("PaymentChannels"), &C::paymentChannelsReceived);
    addList<PaymentMethod>(lists, QStringLiteral("PaymentMethods"), &C::paymentMethodsReceived);
    addList<BaseFare>(lists, QStringLiteral("BaseFares"), &C::baseFaresReceived);
    addList<FareProduct2>(lists, QStringLiteral("FareProducts"), &C::fareProductsReceived);
    addList<FareProductBaseFare>(lists, QStringLiteral("FareProductBaseFares"), &C::fareProductBaseFaresReceived);
    addList<FareProductPassengerType>(lists, QStringLiteral("FareProductPassengerTypes"),
                                      &C::fareProductPassengerTypesReceived);
    addList<FareProductTicketMaterial>(lists, QStringLiteral("FareProductTicketMaterials"),
                                       &C::fareProductTicketMaterialsReceived);
    addList<FareProductPaymentMethod>(lists, QStringLiteral("FareProductPaymentMethods"),
                                      &C::fareProductPaymentMethodsReceived);
    addList<FareProductPaymentChannel>(lists, QStringLiteral("FareProductPaymentChannels"),
                                       &C::fareProductPaymentChannelsReceived);
    addList<Stop2>(lists, QStringLiteral("Stops"), &C::stopsReceived);
    addList<StopGroup2>(lists, QStringLiteral("StopGroups"), &C::stopGroupsReceived);
    addList<StopGroupStops>(lists, QStringLiteral("StopGroupStops"), &C::stopGroupStopsReceived);
    addList<AxisStop>(lists, QStringLiteral("AxisStops"), &C::axisStopsReceived);
    addList<Axis>(lists, QStringLiteral("Axis"), &C::axisReceived);
    addList<CappingRule>(lists, QStringLiteral("CappingRules"), &C::cappingRulesReceived);
    addList<CappingRuleStopGroup>(lists, QStringLiteral("CappingRuleStopGroups"),
                                  &C::cappingRuleStopGroupsReceived);
    return lists;
}

bool isPresent(const SyncLists& lists, const QString& member)
{
    for (const auto& list : lists) {
        if (list->member() == member)
            return list->isPresent();
    }
    return false;
}

// The steps of an answer. fill reads a list's records when it is its turn
// (each list's part of the answer may go once its records are made); the
// rest of the answer goes before the caches link and save what they got.
Steps syncSteps(QJsonObject&& received, SyncLists& lists,
                const std::function<void(QJsonObject& answer, SyncList& list)>& fill)
{
    QJsonObject answer = std::move(received);
    Steps steps;
    if (!answer.value(QStringLiteral("resp")).toString().contains(QLatin1String("OK"))) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        steps.append([error](Connector&) {
            qCritical().noquote().nospace() << ConnectorTag << "ERROR: sync-bo failed, server responded : " << error;
        });
        return steps;
    }
    const QString newSyncDate = answer.value(QStringLiteral("newsyncdate")).toString();

    if (answer.contains(QStringLiteral("DeletedEntities"))) {
        const QJsonArray deleted = answer.value(QStringLiteral("DeletedEntities")).toArray();
        for (const QJsonValue& element : deleted) {
            const QJsonObject entity = element.toObject();
            const QString tableName = entity.value(QStringLiteral("tableName")).toString();
            const int tableId = entity.value(QStringLiteral("tableId")).toInt();
            const int carriersId = entity.value(QStringLiteral("carriersId")).toInt();
            steps.append([tableName, tableId, carriersId](Connector& connector) {
                if (tableName == QLatin1String("DEVICE_TYPE_KEY_VALUE"))
                    emit connector.deviceParamDeleted(tableId, carriersId);
                else
                    emit connector.entityDeleted(tableName, tableId);
            });
        }
    }

    for (const auto& list : lists) {
        if (fill)
            fill(answer, *list);
        list->appendStep(steps);
        if (list->member() == DeviceParamsMember && list->isPresent())
            steps.append([newSyncDate](Connector& connector) { connector.setLastSyncDate(newSyncDate); });
    }
    const bool routeData = isPresent(lists, QStringLiteral("Axis"));
    const bool fareData = isPresent(lists, QStringLiteral("FareProducts"));

    answer = QJsonObject();
    const QDateTime syncDate = QDateTime::fromString(newSyncDate, DateFormat);
    steps.append([syncDate, routeData, fareData](Connector& connector) {
        if (routeData)
            emit connector.onRouteDataSyncEnd(syncDate);
        if (fareData)
            emit connector.onFareDataSyncEnd(syncDate);
        emit connector.onSyncEnd(syncDate);
    });
    return steps;
}

// Reads a list from a whole answer and drops its member there.
void fillFrom(QJsonObject& answer, SyncList& list)
{
    if (!answer.contains(list.member()))
        return;
    list.begin();
    {
        const QJsonArray array = answer.value(list.member()).toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.add(element.toObject());
    }
    answer.remove(list.member());
}

QJsonObject customerQuery(const QJsonValue& id, const QJsonValue& smartCardUuid)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("uuid"), QJsonValue::Null);
    body.insert(QStringLiteral("email"), QJsonValue::Null);
    body.insert(QStringLiteral("smartCardUuid"), smartCardUuid);
    body.insert(QStringLiteral("highResolutionImage"), false);
    return body;
}

// Logs the back office's error answer; false when the answer is no error.
bool reportsError(const QJsonObject& answer)
{
    if (!answer.value(QStringLiteral("status")).toString().contains(QLatin1String("ERROR")))
        return false;
    qCritical().noquote().nospace() << ConnectorTag << "ERROR: Tulvan responded : ("
                                    << answer.value(QStringLiteral("errorCode")).toString() << ") "
                                    << answer.value(QStringLiteral("errorMessage")).toString();
    return true;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
            && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
            && a.port(443) == b.port(443);
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

} // namespace

// ---------------------------------------------------------------------------

RequestContext::RequestContext(const QJsonObject& body, int timeoutMs, int redirects,
                               QObject* parent)
    : RequestContext(body, timeoutMs, redirects, QDeadlineTimer(qMax(0, timeoutMs)), 0, parent)
{
}

RequestContext::RequestContext(const QJsonObject& body, int timeoutMs, int redirects,
                               const QDeadlineTimer& deadline, qint64 recordId, QObject* parent)
    : QObject(parent)
    , m_body(body)
    , m_timeoutMs(timeoutMs)
    , m_redirects(redirects)
    , m_deadline(deadline)
    , m_recordId(recordId)
{
    m_elapsed.start();
}

// ---------------------------------------------------------------------------

struct Connector::Life {
    // Held shared by a running handler, exclusively by the connector going.
    std::shared_mutex mutex;
    std::atomic<Connector*> connector{nullptr};
};

namespace {

// The connectors whose reply handlers run on this thread, innermost last
// (a handler may run a local event loop that runs another one).
thread_local QVarLengthArray<const void*, 4> t_handling;

struct Handling {
    explicit Handling(const void* life) { t_handling.append(life); }
    ~Handling() { t_handling.removeLast(); }
};

} // namespace

template <typename Handler>
void Connector::whileAlive(const std::shared_ptr<Life>& life, Handler handler)
{
    // A handler of the same connector further up this thread's stack
    // already holds the lock.
    if (t_handling.contains(life.get())) {
        if (Connector* connector = life->connector.load())
            handler(connector);
        return;
    }
    std::shared_lock<std::shared_mutex> lock(life->mutex);
    Connector* connector = life->connector.load();
    if (!connector)
        return;
    const Handling handling(life.get());
    handler(connector);
}

Connector::Connector(QObject* parent)
    : QObject(parent)
    , m_life(std::make_shared<Life>())
    , m_qnam([](QNetworkAccessManager* manager) {
        // A manager lives in the thread that made it and goes there.
        if (manager->thread() == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    })
    , m_syncWatcher(this)
{
    m_life->connector.store(this);
    // Queued: a receiver of the answer's signals may delete this connector,
    // and the watcher must not be on the stack then.
    connect(&m_syncWatcher, &QFutureWatcherBase::finished, this, &Connector::applyPreparedSync,
            Qt::QueuedConnection);
}

Connector::~Connector()
{
    // No reply handler reaches this connector from now on. One running on
    // another thread is waited for; one further up this thread's stack (the
    // connector deleted from a slot it called) cannot be.
    if (t_handling.contains(m_life.get())) {
        m_life->connector.store(nullptr);
    } else {
        std::unique_lock<std::shared_mutex> lock(m_life->mutex);
        m_life->connector.store(nullptr);
    }
    // Replies still running go with their managers, in their own threads.
    m_qnam.clear();
}

template <typename T>
void Connector::writeConfig(T& field, const T& value)
{
    QWriteLocker lock(&m_configLock);
    field = value;
}

template <typename T>
T Connector::readConfig(const T& field) const
{
    QReadLocker lock(&m_configLock);
    return field;
}

void Connector::setUrl(const QUrl& url)
{
    writeConfig(m_url, url);
}

QUrl Connector::url() const
{
    return readConfig(m_url);
}

void Connector::setStoragePath(const QString& path)
{
    writeConfig(m_storagePath, path);
}

QString Connector::storagePath() const
{
    return readConfig(m_storagePath);
}

void Connector::setTimeout(int ms)
{
    writeConfig(m_timeoutMs, ms);
}

int Connector::timeout() const
{
    return readConfig(m_timeoutMs);
}

void Connector::setApiKey(const QString& key)
{
    writeConfig(m_apiKey, key);
}

void Connector::setMaxAnswerBytes(qint64 bytes)
{
    writeConfig(m_maxAnswerBytes, bytes > 0 ? bytes : DefaultMaxAnswerBytes);
}

qint64 Connector::maxAnswerBytes() const
{
    return readConfig(m_maxAnswerBytes);
}

void Connector::setIgnoreSslErrors(bool ignore)
{
    // Skipping verification would hand the API key to whoever answers.
    if (ignore) {
        qWarning().noquote().nospace()
                << ConnectorTag << "WARN: Ignoring TLS errors is not supported; the back office's "
                          "certificate is always verified.";
    }
}

Connector::Config Connector::config() const
{
    QReadLocker lock(&m_configLock);
    Config c;
    c.url = m_url;
    c.storagePath = m_storagePath;
    c.apiKey = m_apiKey;
    c.timeoutMs = m_timeoutMs;
    c.maxAnswerBytes = m_maxAnswerBytes;
    return c;
}

QString Connector::syncFilePath() const
{
    return QDir(storagePath()).filePath(SyncFile);
}

QString Connector::lastSyncDate() const
{
    QSettings settings(syncFilePath(), QSettings::IniFormat);
    const QString date = settings.value(QStringLiteral("lastSyncDate"), DefaultSyncDate).toString();
    qDebug().noquote().nospace() << ConnectorTag << "Last Sync Date is : " << date;
    return date;
}

void Connector::setLastSyncDate(const QString& date)
{
    qInfo().noquote().nospace() << ConnectorTag << "Setting Last Sync Date to : " << date;
    const QString path = syncFilePath();
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("lastSyncDate"), date);
    settings.sync();
    QString error;
    if (settings.status() != QSettings::NoError)
        qCritical().noquote().nospace() << ConnectorTag << "ERROR: Could not write file : " << path;
    else if (!DurableFiles::syncFolderOf(path, &error))
        qCritical().noquote().nospace() << ConnectorTag << "ERROR: Could not sync folder of : " << path << " (" << error << ")";
}

QUrl Connector::createUrl(const QString& path) const
{
    const QUrl base = url();
    QString folder = base.path(QUrl::FullyDecoded);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    const QString joined = folder.endsWith(QLatin1Char('/')) ? folder + path
                                                              : folder + QLatin1Char('/') + path;
    QUrl relative;
    relative.setPath(joined, QUrl::DecodedMode);
    return base.resolved(relative);
}

// ---------------------------------------------------------------------------
// Requests

void Connector::requestRouteData(const QString& deviceUuid, const QDateTime& lastSyncDate)
{
    post(createUrl(SyncPath),
         syncBody(deviceUuid, QJsonArray{1, 2, 3, 19}, dateValue(lastSyncDate)));
}

void Connector::requestFareData(const QString& deviceUuid, const QDateTime& lastSyncDate)
{
    post(createUrl(SyncPath),
         syncBody(deviceUuid, QJsonArray{7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 41, 42},
                  dateValue(lastSyncDate)));
}

void Connector::requestDeviceParams(const QString& deviceUuid, bool incremental)
{
    const QJsonValue date = incremental ? QJsonValue(lastSyncDate()) : QJsonValue(QJsonValue::Null);
    post(createUrl(SyncPath), syncBody(deviceUuid, QJsonArray{20}, date));
}

void Connector::requestCustomerInfo(int customerId)
{
    post(createUrl(CustomerPath), customerQuery(customerId, QJsonValue::Null));
}

void Connector::requestCustomerInfo(const QString& cardId)
{
    post(createUrl(CustomerPath), customerQuery(QJsonValue::Null, cardId));
}

void Connector::requestObuMgmtSave(const QJsonObject& data)
{
    post(createUrl(DeviceManagerPath), data);
}

void Connector::requestActionComplete(const QJsonObject& data)
{
    post(createUrl(ActionCompletePath.mid(1)), data);
}

void Connector::requestActionComplete(const QJsonObject& data, int timeoutMs)
{
    sendPost(createUrl(ActionCompletePath.mid(1)), data, timeoutMs, 0, QDeadlineTimer(qMax(0, timeoutMs)));
}

void Connector::requestActionComplete(const QJsonObject& data, int timeoutMs, qint64 recordId)
{
    sendPost(createUrl(ActionCompletePath.mid(1)), data, timeoutMs, 0, QDeadlineTimer(qMax(0, timeoutMs)),
             recordId);
}

void Connector::abortActionComplete(qint64 recordId)
{
    QMutexLocker lock(&m_reportsMutex);
    QNetworkReply* reply = m_reports.value(recordId);
    if (!reply)
        return;
    // The reply belongs to the thread that sent it. It stays alive while its
    // entry exists, and an event posted to it goes with it if it is deleted.
    QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning())
                    reply->abort();
            },
            Qt::QueuedConnection);
}

void Connector::requestActionList(int actionId)
{
    QUrl url = createUrl(ActionListPath.mid(1));
    if (actionId > 0)
        url.setQuery(QStringLiteral("actionId=%1").arg(actionId));
    get(url);
}

// ---------------------------------------------------------------------------
// Transport

void Connector::post(const QUrl& url, const QJsonObject& body)
{
    const int ms = timeout();
    sendPost(url, body, ms, 0, QDeadlineTimer(qMax(0, ms)));
}

void Connector::sendPost(const QUrl& url, const QJsonObject& body, int timeoutMs, int redirects,
                         const QDeadlineTimer& deadline, qint64 recordId)
{
    qInfo().noquote().nospace() << ConnectorTag << "Performing POST request : " << url.toDisplayString();
    qDebug().noquote().nospace() << ConnectorTag << "Data: "
                                 << manager::logExcerpt(QJsonDocument(body).toJson(QJsonDocument::Compact));
    send(Method::Post, url, body, timeoutMs, redirects, deadline, recordId);
}

void Connector::get(const QUrl& url)
{
    qInfo().noquote().nospace() << ConnectorTag << "Performing GET request : " << url.toDisplayString();
    const int ms = timeout();
    send(Method::Get, url, QJsonObject(), ms, 0, QDeadlineTimer(qMax(0, ms)), 0);
}

void Connector::send(Method method, const QUrl& url, const QJsonObject& body, int timeoutMs,
                     int redirects, const QDeadlineTimer& deadline, qint64 recordId)
{
    const Config c = config();
    if (c.url.isEmpty()) {
        qWarning().noquote().nospace() << ConnectorTag << "WARN: Tulvan URL not configured. Aborting.";
        return;
    }
    if (!c.url.isValid()) {
        qCritical().noquote().nospace() << ConnectorTag << "ERROR: Invalid Tulvan URL : "
                                        << c.url.toDisplayString();
        return;
    }
    // The API key travels in a header: only over TLS, and only to the
    // configured back office.
    if (c.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCritical().noquote().nospace() << ConnectorTag << "ERROR: Tulvan URL is not https, refusing to send : "
                                        << c.url.toDisplayString();
        return;
    }
    if (!sameOrigin(url, c.url)) {
        qCritical().noquote().nospace() << ConnectorTag << "ERROR: Request URL is not on the Tulvan host, refusing to send : "
                                        << url.toDisplayString();
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", "obu/tolvik8");
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("x-api-key", c.apiKey.toLatin1());
    // Redirects are checked and followed here, never by the manager.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = nullptr;
    if (method == Method::Post)
        reply = qnam()->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    else
        reply = qnam()->get(request);

    // The manager stops reading from the network once it holds more than the
    // largest answer allowed, so a larger one is refused (below) with no
    // more than that in memory, whether or not its length was announced.
    reply->setReadBufferSize(c.maxAnswerBytes + 1);

    new RequestContext(method == Method::Post ? body : QJsonObject(), timeoutMs, redirects, deadline,
                       recordId, reply);
    if (recordId != 0) {
        QMutexLocker lock(&m_reportsMutex);
        m_reports.insert(recordId, reply);
    }
    const std::shared_ptr<Life> life = m_life;
    connect(reply, &QObject::destroyed, this,
            [life, reply, recordId] {
                whileAlive(life, [&](Connector* c) { c->forgetReport(reply, recordId); });
            },
            Qt::DirectConnection);

    // Every handler runs in the sending thread, where the reply lives, and
    // only while this connector does. An answer announced too large is
    // refused before its body is read.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [life, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            whileAlive(life, [&](Connector* c) { c->refuseOversized(reply, length.toLongLong()); });
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [life, reply](qint64 received, qint64 total) {
                whileAlive(life, [&](Connector* c) { c->onDownloadProgress(reply, received, total); });
            });
    connect(reply, &QNetworkReply::finished, reply,
            [life, reply] { whileAlive(life, [&](Connector* c) { c->onFinished(reply); }); });

    auto* timer = new QTimer(reply);
    timer->setObjectName(RequestTimerName);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply,
            [life, reply] { whileAlive(life, [&](Connector* c) { c->onTimeout(reply); }); });
    // A redirected request has only what is left of its deadline.
    timer->start(int(qMax<qint64>(0, deadline.remainingTime())));
}

void Connector::forgetReport(const QNetworkReply* reply, qint64 recordId)
{
    if (recordId == 0)
        return;
    QMutexLocker lock(&m_reportsMutex);
    const auto found = m_reports.find(recordId);
    if (found != m_reports.end() && found.value() == reply)
        m_reports.erase(found);
}

void Connector::answerActionComplete(const RequestContext* context, int status, const QJsonObject& answer)
{
    const qint64 recordId = context ? context->recordId() : 0;
    parseActionCompleteResponse(status, answer);
    emit actionCompleteAnswered(recordId, status, answer.value(QStringLiteral("code")).toString(),
                                answer.value(QStringLiteral("message")).toString());
}

QNetworkAccessManager* Connector::qnam()
{
    QNetworkAccessManager* manager = m_qnam.local();
    if (!manager) {
        QThread* thread = QThread::currentThread();
        qDebug().noquote().nospace() << ConnectorTag << "Creating new Network Access Manager for thread "
                                     << (thread->objectName().isEmpty()
                                                 ? QStringLiteral("0x%1").arg(quintptr(thread), 0, 16)
                                                 : thread->objectName());
        manager = new QNetworkAccessManager;
        connect(manager, &QNetworkAccessManager::sslErrors, manager, &Connector::onSslErrors);
        m_qnam.setLocal(manager);
    }
    return manager;
}

void Connector::onTimeout(QNetworkReply* reply)
{
    auto* context = reply->findChild<RequestContext*>(QString(), Qt::FindDirectChildrenOnly);
    const int ms = context ? context->timeoutMs() : timeout();
    qCritical().noquote().nospace()
            << ConnectorTag << QStringLiteral("ERROR: Request timed-out (timeout=%1 msec). Aborting.").arg(ms);
    reply->abort();
}

void Connector::releaseFreedMemory(qint64 answerBytes)
{
#ifdef __GLIBC__
    // A large answer leaves a large freed heap behind that the allocator
    // would keep for the process; a small device needs it back.
    if (answerBytes >= LargeAnswerBytes)
        malloc_trim(0);
#else
    Q_UNUSED(answerBytes)
#endif
}

bool Connector::refuseOversized(QNetworkReply* reply, qint64 bytes)
{
    auto* context = reply->findChild<RequestContext*>(QString(), Qt::FindDirectChildrenOnly);
    if (!context)
        return false;
    if (context->refused())
        return true;
    const qint64 limit = maxAnswerBytes();
    if (bytes <= limit)
        return false;
    context->setRefused();
    qCritical().noquote().nospace()
            << ConnectorTag << QStringLiteral("ERROR: Answer of %1 bytes or more exceeds the maximum of %2 bytes. Aborting.")
                              .arg(bytes)
                              .arg(limit);
    if (reply->isRunning())
        reply->abort();
    return true;
}

void Connector::onDownloadProgress(QNetworkReply* reply, qint64 received, qint64 total)
{
    // Also without a length announced, the body is never taken whole.
    if (refuseOversized(reply, received))
        return;
    auto* context = reply->findChild<RequestContext*>(QString(), Qt::FindDirectChildrenOnly);
    if (!context || total == 0)
        return;
    const qint64 percent = received * 100 / total;
    if (percent - context->lastPercent() < 5)
        return;
    context->setLastPercent(int(percent));
    qInfo().noquote().nospace() << ConnectorTag << "Downloaded " << megabytes(received) << "/"
                                << megabytes(total) << " MB " << "[" << percent << "%]";
    emit downloadProgress(reply->url(), int(percent));
}

void Connector::onSslErrors(QNetworkReply*, const QList<QSslError>& errors)
{
    // Nothing is ignored: the request fails and completes as a network error.
    qWarning().noquote().nospace() << ConnectorTag << "SSL Error(s) occured : ";
    for (const QSslError& error : errors)
        qWarning().noquote().nospace() << ConnectorTag << " - " << error.errorString();
}

void Connector::logFailure(const QString& errorText, int status, const QJsonDocument& document)
{
    qCritical().noquote().nospace() << ConnectorTag << "ERROR: " << errorText;
    qCritical().noquote().nospace() << ConnectorTag << "ERROR: HTTP Status   : " << status;
    qCritical().noquote().nospace() << ConnectorTag << "ERROR: HTTP Response : "
                                    << document.toJson(QJsonDocument::Indented);
}

void Connector::onFinished(QNetworkReply* reply)
{
    auto* context = reply->findChild<RequestContext*>(QString(), Qt::FindDirectChildrenOnly);
    if (!context)
        return;
    // The answer is in: a time-out firing before the reply is deleted would
    // report a failure that did not happen.
    if (auto* timer = reply->findChild<QTimer*>(RequestTimerName, Qt::FindDirectChildrenOnly))
        timer->stop();
    // Done: nothing may abort it any more.
    forgetReport(reply, context->recordId());
    qInfo().noquote().nospace()
            << ConnectorTag << QStringLiteral("Received response for : %1").arg(reply->url().toDisplayString());
    const QString urlText = reply->url().toString();
    // An answer that came in whole at once is only seen here.
    if (reply->error() == QNetworkReply::NoError)
        refuseOversized(reply, reply->bytesAvailable());
    // A refused answer counts as none: whatever status it came with, it
    // is not read.
    const bool refused = context->refused();
    // An aborted request (timed out, or taken back by its sender) has no
    // status, even when the answer's status line was already in.
    const bool aborted = reply->error() == QNetworkReply::OperationCanceledError;
    const int status = refused || aborted ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (refused || reply->error() != QNetworkReply::NoError) {
        const QJsonDocument document = refused ? QJsonDocument() : QJsonDocument::fromJson(reply->readAll());
        logFailure(refused ? QStringLiteral("Answer refused: larger than %1 bytes").arg(maxAnswerBytes())
                           : reply->errorString(),
                   status, document);
        if (urlText.contains(ActionCompletePath))
            answerActionComplete(context, status, document.object());
    } else if (!followRedirect(reply, context, status)) {
        qInfo().noquote().nospace()
                << ConnectorTag << QStringLiteral("Request completed successfully : %1 msec(s)")
                          .arg(context->elapsedMs());
        QByteArray data = reply->readAll();
        const qint64 answerBytes = data.size();
        // A synchronisation answer is read off this thread, which also
        // carries the device's messages; its signals still go out here.
        if (urlText.contains(SyncPath) && !urlText.contains(CustomerPath) && QThread::currentThread() == thread()) {
            prepareInBackground(std::move(data));
        } else {
            dispatch(reply, status, std::move(data), context->body());
            releaseFreedMemory(answerBytes);
        }
    }
    reply->deleteLater();
}

bool Connector::followRedirect(QNetworkReply* reply, RequestContext* context, int status)
{
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!target.isValid() || target.toUrl().isEmpty())
        return false;

    const QUrl base = url();
    const QUrl resolved = base.resolved(target.toUrl());
    qWarning().noquote().nospace() << ConnectorTag << "WARN: Request was redirected to : "
                                   << resolved.toDisplayString();

    QString refusal;
    if (!sameOrigin(resolved, base))
        refusal = QStringLiteral("Redirect leaves the Tulvan host, scheme or port. Not followed.");
    else if (context->redirects() >= MaxRedirects)
        refusal = QStringLiteral("Too many redirects (%1). Not followed.").arg(MaxRedirects);
    else if (context->deadline().hasExpired())
        refusal = QStringLiteral("Request timed-out (timeout=%1 msec). Redirect not followed.")
                          .arg(context->timeoutMs());

    if (refusal.isEmpty()) {
        sendPost(resolved, context->body(), context->timeoutMs(), context->redirects() + 1,
                 context->deadline(), context->recordId());
        return true;
    }

    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    logFailure(refusal, status, document);
    if (reply->url().toString().contains(ActionCompletePath))
        answerActionComplete(context, context->deadline().hasExpired() ? 0 : status, document.object());
    return true;
}

void Connector::dispatch(QNetworkReply* reply, int status, QByteArray data, const QJsonObject& requestBody)
{
    const QString urlText = reply->url().toString();
    if (urlText.contains(SyncPath) && !urlText.contains(CustomerPath)) {
        parseSyncBoText(std::move(data));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    // The text is not needed once parsed.
    data = QByteArray();
    if (urlText.contains(CustomerPath))
        parseCustomerInfo(document.object(), requestBody);
    else if (urlText.contains(DeviceManagerPath))
        parseObuMgmtResponse(document.object());
    else if (urlText.contains(ActionCompletePath))
        answerActionComplete(reply->findChild<RequestContext*>(QString(), Qt::FindDirectChildrenOnly), status,
                             document.object());
    else if (urlText.contains(ActionListPath))
        parseActionListResponse(document.array());
}

// ---------------------------------------------------------------------------
// Answers

void Connector::parseSyncBoResponse(const QJsonObject& answer)
{
    parseSyncBoResponse(QJsonObject(answer));
}

void Connector::parseSyncBoResponse(QJsonObject&& received)
{
    const SyncSteps steps = prepareSyncAnswer(std::move(received));
    for (const auto& step : steps)
        step(*this);
}

void Connector::parseSyncBoText(QByteArray text)
{
    const SyncSteps steps = prepareSyncText(std::move(text)).steps;
    for (const auto& step : steps)
        step(*this);
}

// Everything but the signals and the stored date: it touches nothing of a
// connector, so it may run on any thread.
Connector::SyncSteps Connector::prepareSyncAnswer(QJsonObject&& received)
{
    SyncLists lists = syncLists();
    return syncSteps(std::move(received), lists, fillFrom);
}

Connector::PreparedSync Connector::prepareSyncText(QByteArray data)
{
    PreparedSync prepared;
    prepared.answerBytes = data.size();
    // Records are made element by element as the text is read, so the
    // answer's whole JSON tree (several times the text) never exists.
    SyncLists lists = syncLists();
    QVector<AnswerStreamReader::ArrayMember> members;
    for (const auto& list : lists) {
        SyncList* target = list.get();
        members.append({target->memberUtf8(), [target] { target->begin(); },
                        [target](const QJsonObject& element) { target->add(element); }});
    }
    QJsonObject rest;
    if (AnswerStreamReader(members).read(data, &rest) == AnswerStreamReader::Result::Refused) {
        // Read the ordinary way, which tells what such a text gives.
        lists.clear();
        rest = QJsonDocument::fromJson(data).object();
        data = QByteArray();
        prepared.steps = prepareSyncAnswer(std::move(rest));
        return prepared;
    }
    data = QByteArray();
    // The text is gone: the records are all that is left of it. Where the
    // allocator kept it in the heap, it is handed back before the caches
    // link, which is when the most is held.
    releaseFreedMemory(prepared.answerBytes);
    prepared.steps = syncSteps(std::move(rest), lists, nullptr);
    return prepared;
}

namespace {
// Sync answers are read on threads of their own at a lower priority: reading a
// large answer takes a processor for a good while, and taps go first. One
// thread, so answers of several connectors take turns rather than processors.
struct AnswerReadingPool : QThreadPool {
    AnswerReadingPool() { setMaxThreadCount(1); }
};
Q_GLOBAL_STATIC(AnswerReadingPool, answerReaders)
} // namespace

void Connector::prepareInBackground(QByteArray data)
{
    m_syncAnswers.append(QtConcurrent::run(answerReaders(), [data = std::move(data)]() mutable {
        lowerThisThreadsPriority();
        return prepareSyncText(std::move(data));
    }));
    if (m_syncAnswers.size() == 1 && !m_applyingSync)
        m_syncWatcher.setFuture(m_syncAnswers.first());
}

void Connector::applyPreparedSync()
{
    if (m_applyingSync || m_syncAnswers.isEmpty() || !m_syncAnswers.first().isFinished())
        return;
    PreparedSync prepared = m_syncAnswers.takeFirst().result();
    m_syncWatcher.setFuture(QFuture<PreparedSync>());
    // A receiver may delete this connector (the back office set up anew).
    QPointer<Connector> self(this);
    m_applyingSync = true;
    for (const auto& step : qAsConst(prepared.steps)) {
        step(*this);
        if (!self)
            return;
    }
    m_applyingSync = false;
    const qint64 answerBytes = prepared.answerBytes;
    prepared = PreparedSync();
    releaseFreedMemory(answerBytes);
    if (!m_syncAnswers.isEmpty())
        m_syncWatcher.setFuture(m_syncAnswers.first());
}

void Connector::parseCustomerInfo(const QJsonObject& answer, const QJsonObject& requestBody)
{
    if (reportsError(answer))
        return;
    const QJsonArray customers = answer.value(QStringLiteral("customerDetailsDtoList")).toArray();
    for (const QJsonValue& element : customers) {
        QJsonObject object = element.toObject();
        const QString imagePath = saveCustomerImage(object);
        const QString cardKey = QStringLiteral("smartCardUuid");
        if (!object.contains(cardKey) || object.value(cardKey).isNull()) {
            qWarning().noquote().nospace()
                    << ConnectorTag << "WARN: 'smartCardUuid' missing from response. Patching from request.";
            object.insert(cardKey, requestBody.value(cardKey));
        }
        auto customer = Customer::Ptr::create(object);
        customer->setImage(imagePath);
        emit customerInfoReceived(customer);
    }
}

bool Connector::isSafeFileName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString Connector::detectImageFormat(const QByteArray& bytes)
{
    // Signatures of the formats a customer photo comes in.
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (bytes.size() >= 26 && bytes.startsWith("BM"))
        return QStringLiteral("bmp");
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("tiff");
    return QString();
}

QString Connector::saveCustomerImage(QJsonObject& customer)
{
    const QString uuid = customer.value(QStringLiteral("uuid")).toString();
    const QByteArray bytes = QByteArray::fromBase64(
            customer.value(QStringLiteral("customerImageBase64")).toString().toLatin1());
    customer.remove(QStringLiteral("customerImageBase64"));
    if (bytes.isEmpty()) {
        qWarning().noquote().nospace() << ConnectorTag << "WARN: Customer image is empty. Will not store.";
        return QString();
    }
    const QString format = detectImageFormat(bytes);

    // The uuid comes from the network: it names a file only when it cannot
    // leave the cache folder.
    if (!isSafeFileName(uuid)) {
        qWarning().noquote().nospace()
                << ConnectorTag << "WARN: Customer uuid is not a safe file name. Will not store image.";
        return QString();
    }

    const QString folder = QDir(storagePath()).filePath(ImageCache);
    if (!QFileInfo(folder).isDir()) {
        qWarning().noquote().nospace() << ConnectorTag << "WARN: Cache directory does not exist. Creating : "
                                       << folder;
        QDir().mkpath(folder);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("%1.%2").arg(uuid, format));
    qInfo().noquote().nospace() << ConnectorTag << "Storing file : " << path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qWarning().noquote().nospace() << ConnectorTag << "WARN: Could not write file : " << path;
    return path;
}

void Connector::parseObuMgmtResponse(const QJsonObject& answer)
{
    if (reportsError(answer))
        return;
    qInfo().noquote().nospace() << ConnectorTag << "Tulvan responded : "
                                << answer.value(QStringLiteral("successMessage")).toString();
}

void Connector::parseActionCompleteResponse(int status, const QJsonObject& answer)
{
    emit actionCompleteResponseReceived(status, answer.value(QStringLiteral("code")).toString(),
                                        answer.value(QStringLiteral("message")).toString());
}

void Connector::parseActionListResponse(const QJsonArray& answer)
{
    Action::List actions;
    for (const QJsonValue& element : answer)
        actions.append(Action::fromJson(element.toObject()));
    if (!actions.isEmpty())
        emit actionListReceived(actions);
}

} // namespace tulvan
