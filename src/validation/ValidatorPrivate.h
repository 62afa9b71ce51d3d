#pragma once

#include "data/backoffice/records/SCBlacklistEntry.h"
#include "data/obu/Basket.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "media/ValidatorResult.h"
#include "media/cards/RfidCardFactory.h"
#include "media/qr/QrTicketFactory.h"
#include "runtime/Configuration.h"
#include "services/QRManager.h"
#include "services/RfidManager.h"
#include "validation/QrValidatorFactory.h"
#include "validation/RfidValidatorFactory.h"
#include "validation/TicketDb.h"
#include "validation/ValidatorSharedState.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>


class DBManager;
class QrTicket;
class QrValidator;
class RfidValidator;

namespace manager {
class MqttClient;
}

// The validation controller. It runs on the facade's worker thread; its
// reader and scanner clients, clean timer and ticket store have no parent
// and so stay in the thread that built them (the main thread). Calls into
// that thread go by method name, queued: "writeCard" and "ledSet" on the
// card-reader client, "blockCard" on the database-service client.
class ValidatorPrivate : public QObject
{
    Q_OBJECT
public:
    ValidatorPrivate(manager::MqttClient* client, DBManager& db, std::shared_ptr<Basket> basket,
                     QObject* parent = nullptr);
    ~ValidatorPrivate() override;

    // Opens the ticket store and creates its tables; failures end the process.
    void initDb();
    bool isCardSupported(const QString& templateName);
    // True when the database service answered.
    bool storeEMVResults(const std::shared_ptr<Basket>& basket, int errorCode);
    QString qrServiceStatus() const;
    QString rfidServiceStatus() const;
    void blockRfidSignals(bool block);

public slots:
    void setRfid(bool enabled);
    void setBarcode(bool enabled);
    void setBasket(std::shared_ptr<Basket> newBasket);
    void routeStarted(tulvan::Route route);
    void routeEnded();
    void routeProgress(tulvan::RouteProgress progress);
    void remotelyValidatedTicket(QVariantMap ticket);

signals:
    void statusChanged(QVariantMap status);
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

private slots:
    void onQrStatus(QVariantMap qrStatus);
    void onQrInfo(QVariantMap info);
    void onRfidStatus(QVariantMap status);
    void onRfidInfo(QVariantMap info);
    void onCardFound(QVariantMap card);
    void onCardRead(QVariantMap card);
    void onCardAutoread(QJsonObject card);
    void onCardWritten(QJsonObject reply);
    void onRfidError(QVariantMap rfidError);
    void onFoundEmployeeCard(QString Uid, uint employee);
    void onTicketScanned(QString serialized);
    void onQrError(QString e);
    void onCleanTimer();

private:
    // A card write in flight: the card it is for and that card's verdict,
    // so that the reply is answered for the card that was written.
    struct CardWrite {
        QString uid;
        QString templateName;
        ValidatorResult verdict;
        std::shared_ptr<Basket> basket;
        bool pending = false;
    };
    // An Ultralight C v1 card's data kept until a write of it is confirmed,
    // with the verdict of the transaction that wrote it.
    struct RestoreEntry {
        QVariantMap document;
        ValidatorResult verdict;
    };

    std::shared_ptr<RfidValidator> makeCardValidator(const QString& templateName,
                                                     const std::shared_ptr<Basket>& basket);
    QrValidator* makeQrValidator(const std::shared_ptr<QrTicket>& ticket);
    // Destroys a QR validator, or, while its validation still runs further
    // down the stack (a nested event loop), as soon as that returns.
    void retireQrValidator(QrValidator* validator);

    void sendWrite(const QVariantMap& document, const CardWrite& write);
    void setLeds(bool accepted);
    void logStatistics(bool withWrite);
    static ValidatorResult refusedScan();

    Configuration m_configuration;
    DBManager& m_db;
    QRManager m_qrManager;
    QTimer m_cleanTimer;
    QrTicketFactory m_qrTicketFactory;
    RfidCardFactory m_cardFactory;
    RfidManager m_rfidManager;
    RfidValidatorFactory m_cardValidatorFactory;
    QrValidatorFactory m_qrValidatorFactory;
    QrValidator* m_currentQrValidator = nullptr;
    // QR validators whose validate() is on the stack, and those of them
    // already replaced by a later scan.
    QSet<QrValidator*> m_runningQrValidators;
    QSet<QrValidator*> m_retiredQrValidators;
    TicketDb m_ticketDb;
    // Route and user basket: written by the main thread, read here.
    ValidatorSharedState m_shared;
    std::shared_ptr<Basket> m_transactionBasket;
    QVariantMap m_status;
    QDateTime m_transactionStart;
    QDateTime m_readTime;
    QDateTime m_parsedTime;
    QDateTime m_scanTime;
    QDateTime m_scanParsedTime;
    QMap<QString, RestoreEntry> m_restoreCache;
    std::shared_ptr<RfidValidator> m_currentCardValidator;
    // "rfid/card_type" as last read, and split at its commas.
    QString m_acceptedCardTypesText;
    QStringList m_acceptedCardTypes;
    QString m_currentTemplate;
    CardWrite m_write;
    QElapsedTimer m_stopwatch;
    qint64 m_readMs = 0;
    qint64 m_validateMs = 0;
    qint64 m_writeMs = 0;
};
