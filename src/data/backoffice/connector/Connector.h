#pragma once

#include "data/backoffice/common/PerThread.h"
#include "data/backoffice/common/SerialWorker.h"
#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/Axis.h"
#include "data/backoffice/records/AxisStop.h"
#include "data/backoffice/records/BaseFare.h"
#include "data/backoffice/records/CappingRule.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/FareProduct2.h"
#include "data/backoffice/records/FareProductLinks.h"
#include "data/backoffice/records/KeyValue.h"
#include "data/backoffice/records/PassengerType.h"
#include "data/backoffice/records/PaymentChannel.h"
#include "data/backoffice/records/PaymentMethod.h"
#include "data/backoffice/records/Stop2.h"
#include "data/backoffice/records/StopGroup2.h"
#include "data/backoffice/records/StopGroupStops.h"
#include "data/backoffice/records/TicketMaterial.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace tulvan {

// What one request in flight carries beside its reply. A child of the reply,
// so it lives in the sending thread and dies with the reply.
class RequestContext : public QObject
{
    Q_OBJECT

public:
    RequestContext(const QJsonObject& body, int timeoutMs, int redirects, QObject* parent);
    // A hop of a request: shares the deadline of the whole request and the
    // record it reports, if any (0: none).
    RequestContext(const QJsonObject& body, int timeoutMs, int redirects, const QDeadlineTimer& deadline,
                   qint64 recordId, QObject* parent);

    const QJsonObject& body() const { return m_body; }
    qint64 elapsedMs() const { return m_elapsed.elapsed(); }
    int lastPercent() const { return m_lastPercent; }
    void setLastPercent(int percent) { m_lastPercent = percent; }
    // Time-out this request was sent with (re-used when it is redirected).
    int timeoutMs() const { return m_timeoutMs; }
    // How many redirects led to this request.
    int redirects() const { return m_redirects; }
    // One deadline covers a request with all its redirects.
    const QDeadlineTimer& deadline() const { return m_deadline; }
    // Row id of the executed-action record this request reports (0: none).
    qint64 recordId() const { return m_recordId; }
    // The answer was refused for its size and the request aborted.
    bool refused() const { return m_refused; }
    void setRefused() { m_refused = true; }

private:
    QJsonObject m_body;
    QElapsedTimer m_elapsed;
    int m_lastPercent = 0;
    int m_timeoutMs = 0;
    int m_redirects = 0;
    QDeadlineTimer m_deadline;
    qint64 m_recordId = 0;
    bool m_refused = false;
};

// The program's one HTTPS client of the operator's back office. Requests
// return at once; answers come back as signals emitted in the thread that
// sent the request (receivers in other threads get them queued).
class Connector : public QObject
{
    Q_OBJECT

public:
    // More redirects than this for one request fail the request.
    static constexpr int MaxRedirects = 5;
    // Largest answer taken by default: a whole network's sync fits, and
    // applying it stays within the memory of a small device.
    static constexpr qint64 DefaultMaxAnswerBytes = 16 * 1024 * 1024;

    explicit Connector(QObject* parent = nullptr);
    ~Connector() override;

    void setUrl(const QUrl& url);
    QUrl url() const;
    void setStoragePath(const QString& path);
    QString storagePath() const;
    void setTimeout(int ms);
    int timeout() const;
    void setApiKey(const QString& key);
    // Answers larger than this are refused unread and their request fails;
    // 0 or less: the default.
    void setMaxAnswerBytes(qint64 bytes);
    qint64 maxAnswerBytes() const;
    // Kept for the set-up's sake; the back office's certificate is verified
    // whatever is set here.
    void setIgnoreSslErrors(bool ignore);

    // The "lastSyncDate" text of ".sync" ("01/01/1970 00:00:00" when unset).
    QString lastSyncDate() const;
    void setLastSyncDate(const QString& date);

    // The request URL of an API path, on the base URL's scheme, host and port.
    QUrl createUrl(const QString& path) const;

    // Name of the image format of the bytes ("png", "jpeg", ...), empty
    // when they are no image this program recognises.
    static QString detectImageFormat(const QByteArray& bytes);
    // A customer uuid that may name a file inside ".cache".
    static bool isSafeFileName(const QString& name);

public slots:
    void requestRouteData(const QString& deviceUuid, const QDateTime& lastSyncDate = QDateTime());
    void requestFareData(const QString& deviceUuid, const QDateTime& lastSyncDate = QDateTime());
    void requestDeviceParams(const QString& deviceUuid, bool incremental = true);
    void requestCustomerInfo(int customerId);
    void requestCustomerInfo(const QString& cardId);
    void requestObuMgmtSave(const QJsonObject& data);
    void requestActionComplete(const QJsonObject& data);
    // The same with a time-out of its own for this one request (ms); the
    // configured time-out stays in force for every other request.
    void requestActionComplete(const QJsonObject& data, int timeoutMs);
    // The report of the executed-action record whose row id is recordId: its
    // answer comes back through actionCompleteAnswered with that id, so it
    // can only ever be booked on that record.
    void requestActionComplete(const QJsonObject& data, int timeoutMs, qint64 recordId);
    // Aborts the report of recordId if it is still in flight; callable from
    // any thread. Its answer then comes with status 0.
    void abortActionComplete(qint64 recordId);
    void requestActionList(int actionId = 0);

signals:
    void downloadProgress(QUrl url, int percent);

    void customerInfoReceived(tulvan::Customer::Ptr customer);
    void deviceParamsReceived(QList<tulvan::KeyValue::Ptr> params);
    void deviceParamDeleted(int id, int carrierId);
    void entityDeleted(QString tableName, int id);

    void ticketMaterialsReceived(tulvan::TicketMaterial::List list);
    void passengerTypesReceived(tulvan::PassengerType::List list);
    void paymentChannelsReceived(tulvan::PaymentChannel::List list);
    void paymentMethodsReceived(tulvan::PaymentMethod::List list);
    void baseFaresReceived(tulvan::BaseFare::List list);
    void fareProductsReceived(tulvan::FareProduct2::List list);
    void fareProductBaseFaresReceived(tulvan::FareProductBaseFare::List list);
    void fareProductPassengerTypesReceived(tulvan::FareProductPassengerType::List list);
    void fareProductTicketMaterialsReceived(tulvan::FareProductTicketMaterial::List list);
    void fareProductPaymentMethodsReceived(tulvan::FareProductPaymentMethod::List list);
    void fareProductPaymentChannelsReceived(tulvan::FareProductPaymentChannel::List list);
    void cappingRulesReceived(tulvan::CappingRule::List list);
    void cappingRuleStopGroupsReceived(tulvan::CappingRuleStopGroup::List list);

    void stopsReceived(tulvan::Stop2::List list);
    void stopGroupsReceived(tulvan::StopGroup2::List list);
    void stopGroupStopsReceived(tulvan::StopGroupStops::List list);
    void axisStopsReceived(tulvan::AxisStop::List list);
    void axisReceived(tulvan::Axis::List list);

    void onRouteDataSyncEnd(QDateTime syncDate);
    void onFareDataSyncEnd(QDateTime syncDate);
    void onSyncEnd(QDateTime syncDate);

    void actionListReceived(tulvan::Action::List actions);
    void actionCompleteResponseReceived(int httpStatusCode, QString code, QString message);
    // The same answer, naming the record its request reported (0 when the
    // request was sent without one).
    void actionCompleteAnswered(qint64 recordId, int httpStatusCode, QString code, QString message);

public:
    // Answer parsers; called by the completion handler in the sending thread.
    void parseSyncBoResponse(const QJsonObject& answer);
    // The same, releasing each list of the answer once its records are
    // made and the rest before the caches link and save what they got.
    void parseSyncBoResponse(QJsonObject&& answer);
    // The same from the answer's text, each record made as its element is
    // read: the answer's whole JSON tree is never built.
    void parseSyncBoText(QByteArray text);
    void parseCustomerInfo(const QJsonObject& answer, const QJsonObject& requestBody);
    void parseObuMgmtResponse(const QJsonObject& answer);
    void parseActionCompleteResponse(int status, const QJsonObject& answer);
    void parseActionListResponse(const QJsonArray& answer);
    // True while the signals of an answer that came over the network go
    // out: no caller waits for their end, so a receiver may finish its part
    // (applying the lists, writing files) later. False during
    // parseSyncBoResponse, whose caller finds everything done when it
    // returns.
    bool isApplyingReceivedAnswer() const { return m_applyingSync; }
    // The thread on which receivers of the sync answers' signals (the
    // caches) apply an answer after their slots returned: one thread for
    // all of them, so each receiver's part of an answer runs after every
    // part of the answers that ended before, in that order.
    std::shared_ptr<SerialWorker> answerWorker() const { return m_answerWorker; }
    // Stores the customer's photo in ".cache" and takes "customerImageBase64"
    // out of the object; returns the file path, empty when nothing was stored.
    QString saveCustomerImage(QJsonObject& customer);

protected:
    void post(const QUrl& url, const QJsonObject& body);
    void get(const QUrl& url);
    QNetworkAccessManager* qnam();

private:
    enum class Method { Get, Post };
    struct Config {
        QUrl url;
        QString storagePath;
        QString apiKey;
        int timeoutMs = 30000;
        qint64 maxAnswerBytes = DefaultMaxAnswerBytes;
    };

    Config config() const;
    template <typename T>
    void writeConfig(T& field, const T& value);
    template <typename T>
    T readConfig(const T& field) const;
    // Logs the request and its body, then sends it.
    void sendPost(const QUrl& url, const QJsonObject& body, int timeoutMs, int redirects,
                  const QDeadlineTimer& deadline, qint64 recordId = 0);
    void send(Method method, const QUrl& url, const QJsonObject& body, int timeoutMs,
              int redirects, const QDeadlineTimer& deadline, qint64 recordId);
    void answerActionComplete(const RequestContext* context, int status, const QJsonObject& answer);
    void forgetReport(const QNetworkReply* reply, qint64 recordId);
    void onFinished(QNetworkReply* reply);
    void onTimeout(QNetworkReply* reply);
    void onDownloadProgress(QNetworkReply* reply, qint64 received, qint64 total);
    // Refuses the answer when it is, or is announced, larger than allowed.
    bool refuseOversized(QNetworkReply* reply, qint64 bytes);
    static void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    bool followRedirect(QNetworkReply* reply, RequestContext* context, int status);
    void logFailure(const QString& errorText, int status, const QJsonDocument& document);
    void dispatch(QNetworkReply* reply, int status, QByteArray data, const QJsonObject& requestBody);
    // Hands memory freed after applying a large answer back to the system.
    static void releaseFreedMemory(qint64 answerBytes);
    static constexpr qint64 LargeAnswerBytes = 1024 * 1024;

    // A synchronisation answer read into its records, as the signals that
    // hand them on, in the order they go out.
    using SyncSteps = QVector<std::function<void(Connector&)>>;
    struct PreparedSync {
        SyncSteps steps;
        qint64 answerBytes = 0;
    };
    static SyncSteps prepareSyncAnswer(QJsonObject&& answer);
    static PreparedSync prepareSyncText(QByteArray data);
    // Reads a synchronisation answer on a background thread; its signals go out
    // here, in the order the answers came.
    void prepareInBackground(QByteArray data);
    void applyPreparedSync();
    QString syncFilePath() const;

    // What the handlers of this connector's replies share with it: they run
    // in the replies' threads and may be called after it is gone.
    struct Life;
    // Calls handler with the connector unless it is gone; a connector going
    // away waits for a handler running on another thread to end.
    template <typename Handler>
    static void whileAlive(const std::shared_ptr<Life>& life, Handler handler);

    std::shared_ptr<Life> m_life;
    mutable QReadWriteLock m_configLock;
    QUrl m_url;
    QString m_storagePath;
    QString m_apiKey;
    int m_timeoutMs = 30000;
    qint64 m_maxAnswerBytes = DefaultMaxAnswerBytes;
    // One manager per thread that sent a request, deleted in its thread when
    // that ends, or with the connector.
    PerThread<QNetworkAccessManager> m_qnam;
    // Executed-action reports in flight, by record; an entry exists only
    // while its reply does.
    QMutex m_reportsMutex;
    QHash<qint64, QNetworkReply*> m_reports;
    // Synchronisation answers being read, oldest first; only the oldest is
    // watched, so none is applied before an earlier one.
    QList<QFuture<PreparedSync>> m_syncAnswers;
    QFutureWatcher<PreparedSync> m_syncWatcher;
    bool m_applyingSync = false;
    // Shared with the receivers, which may outlive this connector.
    const std::shared_ptr<SerialWorker> m_answerWorker = std::make_shared<SerialWorker>();
};

} // namespace tulvan
