#pragma once

#include "dbservice/DBManagerPrivate.h"

#include <QJsonArray>
#include <QObject>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

namespace tulvan {
class ActionListManager;
class FareManager;
class RouteManager;
}

// Client of the database service, the gateway to the operator's data: the
// one object through which validation, card inspection and the orchestrator
// reach the service and the back office's data. Lives in the main thread;
// device(), the local lookups, the managers and the blocking lookups may be
// used from any thread, and the request slots may be invoked by name,
// queued, from any.
class DBManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    explicit DBManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~DBManager() override;

    // Sets up the back office and the local stores (once, after the brokers
    // are connected); nothing when "tulvan/enabled" is false.
    void initialize();

    DBManagerPrivate::Info info() const;
    Device::Ptr device() const;

    // Blocking lookups: each waits in a local event loop of the calling
    // thread for its own request's answer, at most "db/timeout_ms"; null on
    // time-out, on an error answer (except storeEMVticketsData, whose record
    // carries the error) and at once for an empty text.
    qrticket_ptr findQRTicket(const QString& ticketId);
    SCBlacklistEntry::Ptr findSCTicket(const QString& uid);
    EMVticketResp::Ptr issueEMVTickets(const QJsonArray& tickets);
    EMVticketResp::Ptr storeEMVticketsData(const QJsonArray& tickets);
    EMVticketResp::Ptr storeEMVResults(const QJsonArray& results);
    Employee::Ptr login(const QString& cardId);

    // The local stores; null results before the set-up.
    void prefetchCustomer(int id);
    void prefetchCustomer(const QString& cardId);
    tulvan::Customer::Ptr findCustomer(int id);
    tulvan::KeyValue::Ptr findDeviceParam(const QString& key);

    // The back office's route and fare caches and the action list; null
    // before the set-up. Hold the pointer while using it: a new set-up
    // replaces the managers, and the one held stays valid until released.
    QSharedPointer<tulvan::RouteManager> routeData() const;
    QSharedPointer<tulvan::FareManager> fareData() const;
    QSharedPointer<tulvan::ActionListManager> actionList() const;

    void sendDeviceManagementInfo(const QJsonObject& report);
    QSharedPointer<tulvan::Route> route() const;
    void setRoute(QSharedPointer<tulvan::Route> route);
    QString serviceStatus() const;

public slots:
    void findQRTicketAsync(const QString& cardId);
    void findSCTicketAsync(const QString& cardId);
    void issueEMVTicketsAsync(const QJsonArray& tickets);
    void storeEMVTicketsAsync(const QJsonArray& tickets);
    void storeEMVResultAsync(const QJsonArray& tickets);
    void loginAsync(const QString& cardId);
    void blockCard(const QString& cardId, SCBlacklistEntry::BlockReason reason);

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

private:
    // Emitted again by the facade at the moment the private object emits.
    template <typename Arg>
    void reemitDirectly(void (DBManagerPrivate::*from)(Arg), void (DBManager::*to)(Arg));

    QScopedPointer<DBManagerPrivate> d_ptr;
    Q_DECLARE_PRIVATE(DBManager)
};
