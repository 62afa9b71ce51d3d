#pragma once

#include "data/obu/Basket.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "media/ValidatorResult.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

class DBManager;
class ValidatorPrivate;

namespace manager {
class MqttClient;
}

// The validation controller running on its own worker thread: cards, bank
// cards and QR tickets are decided there, one event at a time. This facade
// lives in the thread that builds it; its slots and methods run in the
// caller's thread and its signals arrive there queued.
class Validator : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // The client is the device broker's; it and the database-service client
    // must outlive the facade. The basket is copied.
    Validator(manager::MqttClient* client, DBManager& db, Basket::Ptr basket,
              QObject* parent = nullptr);
    // Waits for the worker thread, also while it is inside a validation.
    ~Validator() override;

    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;

    void blockRfidSignals(bool block);
    QString qrServiceStatus() const;
    QString rfidServiceStatus() const;

public slots:
    void setRfid(bool enabled);
    void setBarcode(bool enabled);
    // The basket is copied: hand it over again after every change.
    void setBasket(Basket::Ptr newBasket);
    void routeStarted(tulvan::Route route);
    void routeEnded();
    void routeProgress(tulvan::RouteProgress progress);
    void remotelyValidatedTicket(QVariantMap ticket);
    void onFoundEmployeeCard(QString uid, uint employeeId);

signals:
    void status(QVariantMap status);
    void scannedTicket(ValidatorResult res);
    void cardTransactionStarted();
    void cardTransactionError();
    void emvValidationProgress();
    void validatedCard(ValidatorResult res);
    void validatedEMVcard(ValidatorResult res);
    void receivedRfidInfo(QVariantMap info);
    void receivedQrInfo(QVariantMap info);
    void receivedRfidStatus(QVariantMap status);
    void receivedQrStatus(QVariantMap status);
    void foundEmployeeCard(QString Uid, uint employee);
    void maintenanceQrScanned(QJsonObject data);

private:
    ValidatorPrivate* const d_ptr;
    Q_DECLARE_PRIVATE(Validator)
    QThread m_thread;
};
