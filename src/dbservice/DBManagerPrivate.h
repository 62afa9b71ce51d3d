#pragma once

#include "data/backoffice/records/Device.h"
#include "data/backoffice/records/EMVticketResp.h"
#include "data/backoffice/records/Employee.h"
#include "data/backoffice/records/KeyValue.h"
#include "data/backoffice/records/SCBlacklistEntry.h"
#include "data/obu/Route.h"
#include "dbservice/PendingRequests.h"
#include "media/qr/QrTicket.h"
#include "runtime/Configuration.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace manager {
class MqttClient;
}

// The client of the database service on the OBU broker: its requests and
// their answers, its status and info, the ticket-issue requests of other
// clients and the touch UI's answers to them, and smart-card block messages.
// DBManager is its facade.
//
// Lives in the main thread: every handler, slot and signal runs there. The
// slots are also invoked by name, queued, from the validation thread.
// device() may be read from any thread.
//
// Waiting for one request's answer: take a waiter number from
// PendingRequests::newWaiter(), pass it as the last argument of the request
// slot and listen to answerArrived for that number; giveUp(waiter) when the
// wait ends, answered or not. Answers are matched to their request by the request
// id (the last segment of the answer topic), never by method alone.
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
    void handleResponseMessage(const QJsonDocument& doc, const QByteArray& topic);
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

    Configuration m_configuration;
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
    PendingRequests m_pending;
};

Q_DECLARE_METATYPE(DBManagerPrivate::Info)
Q_DECLARE_METATYPE(DBManagerPrivate::State)
