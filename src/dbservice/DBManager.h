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

// Client of the database service, the gateway to the operator's data: the
// one object through which validation, card inspection and the orchestrator
// reach the service. Lives in the main thread; device() may be read from
// any thread and the request slots may be invoked by name, queued, from any.
class DBManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    explicit DBManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~DBManager() override;

    DBManagerPrivate::Info info() const;
    Device::Ptr device() const;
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
