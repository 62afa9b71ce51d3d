#pragma once

#include "data/backoffice/records/Device.h"
#include "data/backoffice/records/EMVticketResp.h"
#include "data/backoffice/records/Employee.h"
#include "data/backoffice/records/KeyValue.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/SCBlacklistEntry.h"
#include "data/backoffice/connector/Connector.h"
#include "data/obu/Route.h"
#include "dbservice/PendingRequests.h"
#include "media/qr/QrTicket.h"
#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

class CustomerDB;
class DeviceParamsDB;

namespace manager {
class MqttClient;
}

namespace tulvan {
class ActionListManager;
class FareManager;
class RouteManager;
}

// The client of the database service on the OBU broker: its requests and
// their answers, its status and info, the ticket-issue requests of other
// clients and the touch UI's answers to them, and smart-card block messages.
// It also owns the connection to the operator's back office: the connector,
// the route, fare and action-list managers and the local customer and
// device-parameter stores, set up again when the service announces another
// back office. DBManager is its facade.
//
// Lives in the main thread: every handler, slot and signal runs there. The
// slots are also invoked by name, queued, from the validation thread.
// device() may be read from any thread.
//
// Waiting for one request's answer: take a waiter number from
// PendingRequests::newWaiter(), pass it as the last argument of the request
// slot and listen to answerArrived for that number; giveUp(waiter) when the
// wait ends, answered or not. Answers are matched to their request by the request
// id (the last segment of the answer topic), never by method alone. The
// blocking lookups below do exactly that.
//
// The stores and managers are handed out as shared pointers copied under a
// lock: a new set-up replaces them, and the old ones live on until the last
// caller (the validation thread, say) lets go of them.
class DBManagerPrivate : public QObject
{
    Q_OBJECT
public:
    // How this client sees the service: down, or up with the service's own
    // state 0, 1 or any other.
    enum State { Down = 0, UpState0 = 1, UpState1 = 2, UpOtherState = 3 };

    struct Info {
        QString serviceVersion;
        QString databaseSchema;
        QString databaseVersion;
    };

    // The "id" of an answer's "error" object: 0 success, 6 and 300 internal
    // errors, 201 to 206 printer faults, 301 a missing or unknown parameter,
    // 601 to 604 operation not allowed. Any other value may come.
    enum DBerror : qint32 {};

    DBManagerPrivate(manager::MqttClient* client, QObject* parent = nullptr);
    ~DBManagerPrivate() override;

    void handleMQTTMessage(const QByteArray& data, const QByteArray& topic);

    // Sends a request and returns the id it carries. Its answer is awaited
    // for "db/timeout_ms" from now, or until its waiter gives up earlier: a
    // lookup that waits "db/timeout_ms" from before it asked for the request
    // never outlives the window.
    int publishRequest(const QString& method, const QJsonArray& params,
                       quint64 waiter = PendingRequests::NoWaiter);
    void subscribeFromConf(const QString& key);

    // Any thread: the answer of the waiter's request, should it still come,
    // is dropped.
    void giveUp(quint64 waiter);

    // The back-office set-up: stores, connector and managers, then a first
    // device-parameter synchronisation. Nothing when "tulvan/enabled" is false.
    void initialize();
    // Opens both local stores in the back office's folder and starts their
    // timers; nothing without a usable "tulvan/url".
    void initDatabase();
    // Configures the connector, wires its answers and replaces the managers;
    // nothing without a usable "tulvan/url".
    void initAfcConnection();
    // The folder of the back office's data, created when missing; empty (with
    // a critical line) when the URL would name a folder outside the root.
    QString storagePath(const QUrl& url);
    void handleConfigMessage(const QJsonDocument& doc);
    // Hands the report to the connector, set up or not.
    void sendDeviceManagementInfo(const QJsonObject& report);

    // The current managers and stores; null before the set-up. Any thread:
    // what is handed out stays usable while it is held, even after a new
    // set-up has replaced it.
    QSharedPointer<tulvan::RouteManager> routeData() const;
    QSharedPointer<tulvan::FareManager> fareData() const;
    QSharedPointer<tulvan::ActionListManager> actionList() const;
    QSharedPointer<CustomerDB> customerDb() const;
    QSharedPointer<DeviceParamsDB> deviceParamsDb() const;

    // Local lookups over the stores; any thread.
    tulvan::KeyValue::Ptr findDeviceParam(const QString& key);
    tulvan::Customer::Ptr findCustomer(int id);
    void prefetchCustomer(int id);
    void prefetchCustomer(const QString& cardId);

    // Blocking lookups: the request is published from the main thread and
    // the calling thread runs its own events until the answer to that very
    // request arrives or "db/timeout_ms" has passed (null then). Any thread.
    // Destroying this object ends a wait at once, with null.
    qrticket_ptr findQRTicket(const QString& ticketId);
    SCBlacklistEntry::Ptr findSCTicket(const QString& uid);
    EMVticketResp::Ptr issueEMVTickets(const QJsonArray& tickets);
    EMVticketResp::Ptr storeEMVticketsData(const QJsonArray& tickets);
    EMVticketResp::Ptr storeEMVResults(const QJsonArray& results);
    Employee::Ptr login(const QString& cardId);

    Info info() const;
    // The device record of the last status that carried one; null before.
    // Any thread.
    Device::Ptr device() const;
    QString serviceStatus() const;
    QSharedPointer<tulvan::Route> route() const;
    void setRoute(QSharedPointer<tulvan::Route> route);

    static State mapState(int state, bool service);
    static QString calculateServiceStatus(bool service, bool stateSet);

public slots:
    void findQRTicketAsync(const QString& ticketId,
                           quint64 waiter = PendingRequests::NoWaiter);
    void findSCTicketAsync(const QString& cardId,
                           quint64 waiter = PendingRequests::NoWaiter);
    void loginCardAsync(const QString& cardId,
                        quint64 waiter = PendingRequests::NoWaiter);
    void issueEMVTicketsAsync(const QJsonArray& tickets,
                              quint64 waiter = PendingRequests::NoWaiter);
    void storeEMVTicketsAsync(const QJsonArray& tickets,
                              quint64 waiter = PendingRequests::NoWaiter);
    void storeEMVResultAsync(const QJsonArray& tickets,
                             quint64 waiter = PendingRequests::NoWaiter);
    void blockCard(const QString& uid, SCBlacklistEntry::BlockReason reason);

    void syncDatabase();
    void cleanupDatabase();

signals:
    void onInfoChanged(DBManagerPrivate::Info info);
    void onStateChanged(DBManagerPrivate::State state);
    void onDeviceChanged(Device::Ptr device);
    void onFindQRTicketResponse(qrticket_ptr ticket);
    void onFindSCTicketResponse(SCBlacklistEntry::Ptr entry);
    void onIssueEMVTicketsResponse(EMVticketResp::Ptr entry);
    void onStoreEMVTicketsResponse(EMVticketResp::Ptr entry);
    void onStoreEMVresultResponse(EMVticketResp::Ptr entry);
    void onLoginResponse(Employee::Ptr employee);
    void onDeviceParamChanged(tulvan::KeyValue::Ptr param);
    void onDeviceParamRemoved(tulvan::KeyValue::Ptr param);
    void onLanguageChanged(QString language);
    void onPaperTicketIssuingStarted();
    void onPaperTicketIssuingEnded(int errorCode);
    void onMultipleTicketsIssuingStarted();
    void onMultipleTicketsIssuingEnded(int errorCode);

    // The answer to a waiter's request, emitted right after the method's own
    // signal with the same record (qrticket_ptr, SCBlacklistEntry::Ptr,
    // Employee::Ptr or EMVticketResp::Ptr; a null one on failure).
    void answerArrived(quint64 waiter, QVariant record);

private:
    struct Answer;

    void handleInfoMessage(const QJsonDocument& doc);
    void handleStatusMessage(const QJsonDocument& doc);
    void handleRequestMessage(const QJsonDocument& doc);
    // Standing in for the service ("db/mock_dbman"): answers the route,
    // stop-group and fare-product requests of other clients from the caches
    // and keeps watching the ticket-issue requests. The request id is taken
    // as it comes, text or number, and names the answer topic.
    void handleRequestMessage(const QJsonDocument& doc, const QByteArray& topic);
    void handleGetRoutesRequest(const QString& id, const QString& src, const QString& method,
                                const QJsonArray& params);
    void handleGetStopGroupsRequest(const QString& id, const QString& src, const QString& method,
                                    const QJsonArray& params);
    void handleGetFareProductsRequest(const QString& id, const QString& src, const QString& method,
                                      const QJsonArray& params);
    void publishResponseOk(const QString& id, const QString& src, const QString& method,
                           const QJsonArray& resp, const QJsonObject& extra = QJsonObject());
    void publishResponseError(const QString& id, const QString& src, const QString& method, int errorId,
                              const QString& errorText);
    void publishResponse(const QString& id, const QString& src, const QJsonObject& answer);
    void handleResponseMessage(const QJsonDocument& doc, const QByteArray& topic);
    // The topics a received message is told apart by, read once per
    // settings generation rather than at every message. Only the handling
    // of received messages, on the client's thread, reads them.
    struct ReceivedTopics {
        QByteArray base;
        QByteArray info;
        QByteArray status;
        QByteArray config;
        QList<QByteArray> responseLevels;
    };
    const ReceivedTopics& receivedTopics() const;
    void handleOwnAnswer(const Answer& answer, quint64 waiter);
    void handleUiAnswer(const Answer& answer);

    // The one-text requests: the log line, then either an immediate null
    // answer for an empty text or the request.
    template <typename Ptr>
    void requestByText(const QString& method, const QString& paramName, const QString& value,
                       quint64 waiter, void (DBManagerPrivate::*answerSignal)(Ptr));
    template <typename Ptr>
    void deliver(void (DBManagerPrivate::*answerSignal)(Ptr), const Ptr& record, quint64 waiter);

    void setDevice(const Device::Ptr& device);

    // Sends a request through `request` (run in the main thread with the
    // waiter) and waits for its answer in the calling thread.
    template <typename Ptr, typename Request>
    Ptr waitForAnswer(Request request);

    // Cuts the connector off from everyone and wires the three answer
    // handlers of the stores.
    void wireConnector();
    void stopManagers();
    void startLater(int delayMs, std::function<void()> start);
    void startTimer(QTimer& timer, const char* minutesKey);
    // The URL of "tulvan/url" and its folder; false (folder empty) when the
    // URL is empty or refused.
    bool backOffice(QUrl* url, QString* folder);
    // "tulvan/url".
    QString configuredUrl() const;

    Configuration m_configuration;
    manager::SettingsBound<ReceivedTopics> m_receivedTopics;
    manager::MqttClient* m_mqttClient = nullptr;
    int m_requestId = 0;
    State m_state = Down;
    bool m_serviceUp = false;
    Info m_info;
    Device::Ptr m_device;
    QString m_language = QStringLiteral("none");
    QSharedPointer<tulvan::Route> m_route;

    // Replacing m_device and copying it out are the only cross-thread accesses.
    mutable QMutex m_deviceMutex;
    // Shared with every blocking lookup, which gives up its request even
    // when this object went away while it waited.
    std::shared_ptr<PendingRequests> m_pending = std::make_shared<PendingRequests>();

    tulvan::Connector m_connector;
    QTimer m_deviceParamSyncTimer;
    QTimer m_cleanupTimer;
    // Counts the set-ups: a delayed manager start of an older one is dropped.
    quint64 m_setupGeneration = 0;

    // Written by the set-up in the main thread, copied out by any thread.
    mutable QMutex m_backOfficeMutex;
    QSharedPointer<CustomerDB> m_customerDb;
    QSharedPointer<DeviceParamsDB> m_deviceParamsDb;
    QSharedPointer<tulvan::RouteManager> m_routeManager;
    QSharedPointer<tulvan::FareManager> m_fareManager;
    QSharedPointer<tulvan::ActionListManager> m_actionListManager;
};

Q_DECLARE_METATYPE(DBManagerPrivate::Info)
Q_DECLARE_METATYPE(DBManagerPrivate::State)
