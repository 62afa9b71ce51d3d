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
#include "validation/CardPresentations.h"
#include "validation/CardStepQueue.h"
#include "validation/PendingCardWrites.h"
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

#include <functional>
#include <memory>
#include <vector>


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
//
// Cards that overlap: a card event that arrives while another card's step
// waits in a blocking lookup is held until that step has ended, then run
// (CardStepQueue); and every card write waits for its own reply with its own
// transaction (PendingCardWrites), so a reply is paired with the card it
// answers, whatever was tapped in between.
//
// One card, one transaction at a time: a card presented again while its own
// transaction runs (its step held or running, or its write unanswered within
// its time-out; a bank card's payment write, time-out or not) starts no
// second validation, write or verdict, and shows nothing; the presentation
// is ignored with one information line. A bank card is recognised by its
// token too, whatever uid it shows (CardIdentity), so a bank card found while
// a bank card's transaction runs is started only once its document shows
// another card. CardPresentations decides; after the transaction has ended,
// the next presentation is a new tap.
//
// Card events are stamped as they arrive: a card held behind another card's
// step is timed from its own card-found and document, and a write to its
// reply's arrival.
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
    // `arrivedMs`: when the event arrived, on the stopwatch.
    void onCardFound(QVariantMap card, qint64 arrivedMs);
    void onCardRead(QVariantMap card, qint64 arrivedMs);
    void onCardAutoread(QJsonObject card, qint64 arrivedMs);
    void onCardWritten(QJsonObject reply, qint32 requestNumber, qint64 arrivedMs);
    void onRfidError(QVariantMap rfidError);
    void onFoundEmployeeCard(QString Uid, uint employee);
    void onTicketScanned(QString serialized);
    void onQrError(QString e);
    void onCleanTimer();

private:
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

    // Card events go through the step queue: see CardStepQueue.
    void connectCardEvents();
    // A card document's step, as the document arrives: run (or held) unless
    // it belongs to a presentation of a card whose own transaction still runs.
    void admitDocument(const CardIdentity& card, std::function<void()> step);
    void logIgnoredPresentation(const QString& uid);
    // Asks the reader to write the card; the transaction waits for the
    // reply, its failure or the write time-out.
    void sendWrite(const QVariantMap& document, CardTransaction transaction);
    // Ends the writes whose time-out has passed, then waits for the next.
    void endTimedOutWrites();
    void awaitNextWriteTimeout();
    void confirmWrite(const CardTransaction& transaction, const QJsonObject& data);
    // Ends the transaction whose write failed with the reader's code (0
    // when the reader gave none).
    void failWrite(const CardTransaction& transaction, int code, const QString& what);
    void setLeds(bool accepted);
    // The transaction's end line and statistics, with the write's line when
    // a write was sent. The write's time runs from the end of the validation
    // to the transaction's end, so that read, validate and write add up to
    // the transaction's time.
    void logTransactionEnd(const CardTransaction& transaction, qint64 endMs, bool withWrite);
    // Says which writes were given up for room or replaced; those with a
    // time-out end as failed writes.
    void endGivenUpWrites(const std::vector<PendingCardWrites::GivenUp>& givenUp);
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
    QVariantMap m_status;
    // The last known chip's card-found event: its card and arrival.
    QString m_transactionUid;
    qint64 m_transactionStartMs = 0;
    QDateTime m_scanTime;
    QDateTime m_scanParsedTime;
    QMap<QString, RestoreEntry> m_restoreCache;
    // "rfid/card_type" as last read, and split at its commas.
    QString m_acceptedCardTypesText;
    QStringList m_acceptedCardTypes;
    // Runs from construction on: card events and the phases of a card
    // transaction are timed on it.
    QElapsedTimer m_stopwatch;
    // Holds a card's events while another card's step runs.
    CardStepQueue m_cardSteps;
    PendingCardWrites m_pendingWrites;
    // Asks the pending writes which cards they still hold.
    CardPresentations m_presentations;
    // Fires at the earliest time-out of the pending writes; a child, so it
    // moves to the worker thread with the controller.
    QTimer m_writeTimeout{this};
};
