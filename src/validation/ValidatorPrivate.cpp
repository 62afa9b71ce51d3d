/*
 * Drives both ticket readers: it turns reader events into validations, verdicts, LED commands and,
 * for cards, write-backs. A card event is first judged by m_presentations, then runs as a step of
 * m_cardSteps. The card's document is validated against its own copy of the basket and the current
 * route, and the transaction ends either at once or when its write is answered, given up or timed
 * out. Unanswered writes are held in m_pendingWrites, whose nearest deadline arms m_writeTimeout.
 * A QR scan is validated inline, and validator lifetimes are kept in the running and retired sets.
 * Route, basket, reader status, remote tickets and store cleaning share m_shared, m_status and
 * m_ticketDb.
 */
#include "validation/ValidatorPrivate.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardFormats.h"
#include "media/cards/RfidCard.h"
#include "data/backoffice/records/Customer.h"
#include "data/backoffice/records/EMVticketResp.h"
#include "media/qr/QrTicket.h"
#include "runtime/InfoLine.h"
#include "runtime/LogExcerpt.h"
#include "validation/QrValidator.h"
#include "validation/RfidValidator.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Prefix of every log line written in this file, including the transaction statistics lines.
const char* const ValidatorPrivateTag = "[validator] ";

// LED pattern sent through setLeds for an accepted card.
QJsonObject threeColourLeds()
{
    return QJsonObject{{QStringLiteral("blue"), true},
                       {QStringLiteral("yellow"), true},
                       {QStringLiteral("green"), true}};
}

// LED pattern for a refused card or a failed write.
QJsonObject redLeds()
{
    return QJsonObject{{QStringLiteral("red"), true}};
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isEmvOutcome(int code)
{
    // Inclusive range check. failWrite uses it, together with EmvTransactionEnded, to decide
    // whether a failed write records a payment outcome.
    return code >= RfidManager::EmvOutcomeFirst && code <= RfidManager::EmvOutcomeLast;
}

// "yyyy-MM-dd hh:mm:ss" in local time to seconds since the epoch; 0 (so the
// row goes at the next clean tick) when the text is no such time.
quint32 validationSeconds(const QString& text)
{
    // No time spec is given, so the text is read as local time. A text without the date part, such
    // as "12:00:00", is invalid and gives 0.
    const QDateTime time =
        QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!time.isValid())
        return 0;
    const qint64 seconds = time.toSecsSinceEpoch();
    // A time before the epoch, or one past what 32 bits hold, also gives 0 rather than a wrapped
    // value.
    if (seconds < 0 || seconds > qint64(std::numeric_limits<quint32>::max()))
        return 0;
    return quint32(seconds);
}

// A member of a reader document read as its map form would read it: a
// number given for a text still reads as that number's text.
QVariant member(const QJsonObject& document, const char* key)
{
    // An absent key yields an invalid QVariant, so callers read an empty text, false or an empty
    // map rather than failing.
    return document.value(QLatin1String(key)).toVariant();
}

quint32 low32(const QVariant& value)
{
    // Any higher bits are dropped: 4294967297 becomes 1. A text that is not a number reads as 0.
    return quint32(value.toULongLong() & 0xffffffffULL);
}

// The card's write-back document as the map that "writeCard" takes. Its
// members keep the card's JSON values as they are instead of nested maps
// and lists: the reader client turns the map straight back into JSON, so a
// deep conversion each way would only cost time on the tap's path; the
// bytes sent are the same, and the members still read as maps, lists and
// texts.
QVariantMap writeDocument(const QJsonObject& card)
{
    QVariantMap document;
    // Only the top level is walked, and each member keeps its QJsonValue inside the QVariant.
    for (auto it = card.constBegin(); it != card.constEnd(); ++it)
        document.insert(it.key(), QVariant::fromValue(it.value()));
    return document;
}

} // namespace

// m_presentations is handed m_pendingWrites, so that its verdicts can count a card's unanswered
// write as part of its transaction.
ValidatorPrivate::ValidatorPrivate(manager::MqttClient* client, DBManager& db,
                                   std::shared_ptr<Basket> basket, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_qrManager(client)
    , m_rfidManager(client)
    , m_shared(basket)
    , m_presentations(m_pendingWrites)
{
    // All four flags read false until the first status event from each reader, and statusChanged
    // carries this map with these four keys.
    m_status.insert(QStringLiteral("qr"), false);
    m_status.insert(QStringLiteral("qrEnabled"), false);
    m_status.insert(QStringLiteral("rfid"), false);
    m_status.insert(QStringLiteral("rfidEnabled"), false);

    // Both types cross threads as arguments: the verdict through signals, and the block reason
    // through the queued blockCard call in confirmWrite. A queued call needs them registered
    // first.
    qRegisterMetaType<ValidatorResult>("ValidatorResult");
    qRegisterMetaType<SCBlacklistEntry::BlockReason>("SCBlacklistEntry::BlockReason");

    // Direct: the tick runs in the timer's thread, which owns the store.
    connect(&m_cleanTimer, &QTimer::timeout, this, &ValidatorPrivate::onCleanTimer,
            Qt::DirectConnection);

    connect(&m_qrManager, &QRManager::status, this, &ValidatorPrivate::onQrStatus);
    connect(&m_qrManager, &QRManager::info, this, &ValidatorPrivate::onQrInfo);
    connect(&m_qrManager, &QRManager::error, this, &ValidatorPrivate::onQrError);
    connect(&m_qrManager, &QRManager::ticketScanned, this, &ValidatorPrivate::onTicketScanned);
    connect(&m_qrManager, &QRManager::maintenanceQrScanned, this,
            &ValidatorPrivate::maintenanceQrScanned);

    connect(&m_rfidManager, &RfidManager::status, this, &ValidatorPrivate::onRfidStatus);
    connect(&m_rfidManager, &RfidManager::info, this, &ValidatorPrivate::onRfidInfo);
    // Started before any card event is connected, so every arrival, read, validate and write stamp
    // is an offset on this one clock.
    m_stopwatch.start();
    connectCardEvents();
    // Single-shot: awaitNextWriteTimeout re-arms it for the nearest pending deadline each time the
    // set of pending writes changes.
    m_writeTimeout.setSingleShot(true);
    // Time-outs run as a card step, so a write is never failed in the middle of another card's
    // step.
    connect(&m_writeTimeout, &QTimer::timeout, this,
            [this] { m_cardSteps.run([this] { endTimedOutWrites(); }); });

    // The setting is in minutes: 15 gives 900000 ms. A missing setting reads as 0, which makes a
    // zero-interval timer that fires on every pass of the event loop.
    m_cleanTimer.start(m_configuration.get(QStringLiteral("validator/db_clean_minutes")).toInt() *
                       60000);
}

void ValidatorPrivate::connectCardEvents()
{
    // Each runs as a step of the card road: held while another card's step
    // waits in a blocking lookup (see CardStepQueue). Each is stamped and
    // judged as it arrives, not when its step runs: one card has one
    // transaction at a time, so a card presented again while its own
    // transaction runs (its step held or running, or its write unanswered)
    // starts no second validation, write or verdict, and shows nothing; that
    // presentation is ignored with one line (see CardPresentations). Each
    // reads the card's uid as the card object does (CardIdentity).
    connect(&m_rfidManager, &RfidManager::error, this, [this](const QVariantMap& error) {
        // Reader errors skip the presentation check and only keep their place in the step queue.
        m_cardSteps.run([this, error] { onRfidError(error); });
    });
    connect(&m_rfidManager, &RfidManager::cardFound, this, [this](const QVariantMap& card) {
        const qint64 arrivedMs = m_stopwatch.elapsed();
        const CardIdentity identity = CardIdentity::ofFoundEvent(card);
        std::function<void()> step = [this, card, arrivedMs] { onCardFound(card, arrivedMs); };
        // A Held card-found keeps its step inside m_presentations, and admitDocument later
        // releases it as heldFoundStep. The two ignored verdicts start nothing.
        switch (m_presentations.found(identity, step)) {
        case CardPresentations::Verdict::Admitted:
            m_cardSteps.run(std::move(step));
            return;
        case CardPresentations::Verdict::IgnoredNewlySeen:
            logIgnoredPresentation(identity.uid());
            return;
        case CardPresentations::Verdict::Held:
        case CardPresentations::Verdict::IgnoredFollowUp:
            return; // its document decides
        }
    });
    connect(&m_rfidManager, &RfidManager::cardRead, this, [this](const QVariantMap& card) {
        const qint64 arrivedMs = m_stopwatch.elapsed();
        // A read that did not complete is not judged as a presentation at all.
        if (!card.value(QStringLiteral("completed")).toBool())
            return; // no document: nothing for the card road
        const CardIdentity identity = CardIdentity::ofDocument(
            QJsonObject::fromVariantMap(card.value(QStringLiteral("data")).toMap()));
        admitDocument(identity, [this, card, arrivedMs] { onCardRead(card, arrivedMs); });
    });
    // The documents as received: the card is made from it with no map between.
    connect(&m_rfidManager, &RfidManager::cardAutoreadDocument, this,
            [this](const QJsonObject& card) {
                const qint64 arrivedMs = m_stopwatch.elapsed();
                admitDocument(CardIdentity::ofDocument(card),
                              [this, card, arrivedMs] { onCardAutoread(card, arrivedMs); });
            });
    connect(&m_rfidManager, &RfidManager::cardWrittenDocument, this,
            [this](const QJsonObject& reply, qint32 requestNumber) {
                const qint64 arrivedMs = m_stopwatch.elapsed();
                // The write has ended for the card's next presentation, which
                // is handled after this reply.
                m_pendingWrites.noteReplyArrived(
                    requestNumber, RfidCard::uidOf(reply.value(QLatin1String("data")).toObject()));
                // The reply itself is handled in order with the other card steps.
                m_cardSteps.run([this, reply, requestNumber, arrivedMs] {
                    onCardWritten(reply, requestNumber, arrivedMs);
                });
            });
}

void ValidatorPrivate::admitDocument(const CardIdentity& card, std::function<void()> step)
{
    CardPresentations::DocumentVerdict admission = m_presentations.document(card);
    switch (admission.verdict) {
    case CardPresentations::Verdict::Admitted:
        // A held card-found starts its transaction now, as it would have
        // had the card been found alone.
        if (admission.heldFoundStep)
            m_cardSteps.run(std::move(admission.heldFoundStep));
        // documentDone is called only after the step returns, so the card counts as in its
        // transaction for the whole step. A write it sent is then tracked through m_pendingWrites.
        m_cardSteps.run([this, card, step = std::move(step)] {
            step();
            m_presentations.documentDone(card);
        });
        return;
    case CardPresentations::Verdict::IgnoredNewlySeen:
        logIgnoredPresentation(card.uid());
        return;
    case CardPresentations::Verdict::Held:
    case CardPresentations::Verdict::IgnoredFollowUp:
        return; // said at its card-found
    }
}

void ValidatorPrivate::logIgnoredPresentation(const QString& uid)
{
    // Only an excerpt of the uid is logged, as in the other card log lines.
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Card " << manager::logExcerpt(uid)
                                << " presented again during its own transaction: ignored";
}

ValidatorPrivate::~ValidatorPrivate()
{
    // Replaced validators whose validation never returned (the thread ended
    // inside it) are not children any more of anything that would free them.
    qDeleteAll(m_retiredQrValidators);
}

// --- store, filter, health ------------------------------------------------------

void ValidatorPrivate::initDb()
{
    // Opens the ticket store that card validation, remote tickets and cleaning all use. The
    // constructor does not open it.
    m_ticketDb.dbConnect(m_configuration.get(QStringLiteral("validator/db_name")).toString(),
                         QStringLiteral("QSQLITE"));
    m_ticketDb.dbCreate();
}

bool ValidatorPrivate::isCardSupported(const QString& templateName)
{
    // Read at every card; split again only when the text changed.
    const QString types = m_configuration.get(QStringLiteral("rfid/card_type")).toString();
    // The cache is rebuilt when the setting's text changed or the list is empty. Entries are split
    // on commas without trimming, so "VornLUC, VornDESv3" holds " VornDESv3", which matches no
    // template name. Matching itself ignores case.
    if (types != m_acceptedCardTypesText || m_acceptedCardTypes.isEmpty()) {
        m_acceptedCardTypes = types.split(QLatin1Char(','));
        m_acceptedCardTypesText = types;
    }
    return m_acceptedCardTypes.contains(templateName, Qt::CaseInsensitive);
}

QString ValidatorPrivate::qrServiceStatus() const
{
    return m_qrManager.serviceStatus();
}

QString ValidatorPrivate::rfidServiceStatus() const
{
    return m_rfidManager.serviceStatus();
}

void ValidatorPrivate::blockRfidSignals(bool block)
{
    // QObject::blockSignals drops the reader's signals rather than queueing them, so card and
    // status events sent while blocked are lost.
    m_rfidManager.blockSignals(block);
}

// --- readers ------------------------------------------------------------------

void ValidatorPrivate::setRfid(bool enabled)
{
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Setting rfid : " << boolText(enabled);
    if (enabled)
        m_rfidManager.enable(QVariantMap{{QStringLiteral("autoread"), true}});
    else
        m_rfidManager.disable();
}

void ValidatorPrivate::setBarcode(bool enabled)
{
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Setting barcode : " << boolText(enabled);
    if (enabled)
        m_qrManager.enable();
    else
        m_qrManager.disable();
}

void ValidatorPrivate::onQrStatus(QVariantMap qrStatus)
{
    const bool service = qrStatus.value(QStringLiteral("service")).toBool();
    const QJsonObject device =
        QJsonObject::fromVariantMap(qrStatus.value(QStringLiteral("device")).toMap());
    // "qr" is true only when the service runs and the device is active; "qrEnabled" is taken from
    // the device only in that case. Otherwise both are false.
    if (service && device.value(QStringLiteral("active")).toBool()) {
        m_status.insert(QStringLiteral("qr"), true);
        m_status.insert(QStringLiteral("qrEnabled"),
                        device.value(QStringLiteral("enabled")).toBool());
    } else {
        m_status.insert(QStringLiteral("qr"), false);
        m_status.insert(QStringLiteral("qrEnabled"), false);
    }
    // The combined map goes out first, then the raw reader status.
    emit statusChanged(m_status);
    emit receivedQrStatus(qrStatus);
}

void ValidatorPrivate::onQrInfo(QVariantMap info)
{
    emit receivedQrInfo(info);
}

void ValidatorPrivate::onRfidStatus(QVariantMap status)
{
    bool present = false;
    bool enabled = false;
    // Without the service both flags stay false. Device state 1 gives present but not enabled; 2
    // or 3 gives both; any other value gives neither.
    if (status.value(QStringLiteral("service")).toBool()) {
        const int state =
            status.value(QStringLiteral("device")).toMap().value(QStringLiteral("state")).toInt();
        present = state >= 1 && state <= 3;
        enabled = state == 2 || state == 3;
    }
    m_status.insert(QStringLiteral("rfid"), present);
    m_status.insert(QStringLiteral("rfidEnabled"), enabled);
    emit statusChanged(m_status);
    emit receivedRfidStatus(status);
}

void ValidatorPrivate::onRfidInfo(QVariantMap info)
{
    emit receivedRfidInfo(info);
}

// --- route and basket -----------------------------------------------------------

void ValidatorPrivate::setBasket(std::shared_ptr<Basket> newBasket)
{
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Setting a new basket.";
    // Later cards validate against clones taken from this basket by cloneBasket; a card already
    // validating keeps its own clone.
    m_shared.setBasket(newBasket);
}

void ValidatorPrivate::routeStarted(tulvan::Route route)
{
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Starting route " << route.getAxisId()
                                << " with execution id "
                                << route.getRouteExecution().tripsExecutionId;
    // Held in m_shared, where the card and QR roads take it with m_shared.route().
    m_shared.startRoute(route);
}

void ValidatorPrivate::routeEnded()
{
    // A null route means none was running, and nothing else is done.
    const std::shared_ptr<tulvan::Route> ended = m_shared.endRoute();
    if (!ended) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "No route to stop";
        return;
    }
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Stopping route " << ended->getAxisId()
                                << " with execution id "
                                << ended->getRouteExecution().tripsExecutionId;
}

void ValidatorPrivate::routeProgress(tulvan::RouteProgress progress)
{
    // Null when no route is running; the stop is then not logged.
    const std::shared_ptr<tulvan::Route> route = m_shared.advanceRoute(progress);
    if (!route)
        return;
    const tulvan::Stop stop = route->getCurrentStop();
    const tulvan::StopGroup group = route->getCurrentStopGroup();
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Current stop set to '" << stop.getName() << "' "
                                << "(id=" << stop.getId() << ") "
                                << "stop group '" << group.getName() << "' "
                                << "(id=" << group.getId() << ")";
}

// --- card road ------------------------------------------------------------------

void ValidatorPrivate::onCardFound(QVariantMap card, qint64 arrivedMs)
{
    const int type = card.value(QStringLiteral("type")).toInt();
    const CardIdentity identity = CardIdentity::ofFoundEvent(card);
    const QString& uid = identity.uid();
    // A chip type outside RfidManager::CardType starts no transaction, so a document for this uid
    // is timed from its own arrival.
    const auto chip = RfidManager::CardType.constFind(type);
    if (chip == RfidManager::CardType.constEnd()) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "Unknown card type '" << type
                                    << "'found with uid " << manager::logExcerpt(uid);
        return;
    }
    // Remembered so that onCardAutoread can time the card's document from this card-found rather
    // than from the document's arrival.
    m_transactionUid = uid;
    m_transactionStartMs = arrivedMs;
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Transaction >>>>>>>> " << "'" << chip.value() << "' "
                                << "(uid=" << uid << ")";
    // For a bank card the progress signal goes out before cardTransactionStarted.
    if (identity.isBankCard())
        emit emvValidationProgress();
    emit cardTransactionStarted();
    // Only for chip type 256 is the customer for this uid fetched ahead.
    if (type == 256)
        m_db.prefetchCustomer(uid);
}

void ValidatorPrivate::onCardRead(QVariantMap card, qint64 arrivedMs)
{
    // Checked again here, although the connection already dropped incomplete reads.
    if (card.value(QStringLiteral("completed")).toBool())
        onCardAutoread(QJsonObject::fromVariantMap(card.value(QStringLiteral("data")).toMap()),
                       arrivedMs);
}

void ValidatorPrivate::onCardAutoread(QJsonObject card, qint64 arrivedMs)
{
    // The read time is the document's arrival.
    const qint64 readAtMs = arrivedMs;
    const QString templateName = member(card, "template").toString();
    const QString uid = RfidCard::uidOf(card);
    CardTransaction transaction;
    // Timed from the card's own card-found; a document without one (an
    // unknown chip's) from its own arrival.
    transaction.startMs = uid == m_transactionUid ? m_transactionStartMs : arrivedMs;
    transaction.readMs = readAtMs - transaction.startMs;

    // A bank card's reader code is the bank-card validator's to map.
    if (card.contains(QLatin1String("error")) && templateName != VornEMV::FormatIdentity::MyTemplate) {
        const QVariantMap error = member(card, "error").toMap();
        qCritical().noquote().nospace() << ValidatorPrivateTag << "ERROR: Card read failed : "
                                        << error.value(QStringLiteral("what")).toString();
        // A card without a readable uid cannot be told from another: no
        // other card's data is written to it.
        const auto cached = uid.isEmpty() ? m_restoreCache.constEnd() : m_restoreCache.constFind(uid);
        if (cached == m_restoreCache.constEnd()) {
            onRfidError(error);
            return;
        }
        qWarning().noquote().nospace()
            << ValidatorPrivateTag << "Possibly corrupted card. Attempting to restore card data for : " << uid;
        transaction.card = CardIdentity::ofDocument(card);
        transaction.templateName = VornLUC::FormatIdentity::MyTemplate;
        transaction.verdict = cached->verdict;
        sendWrite(cached->document, std::move(transaction));
        return;
    }

    // The configured filter runs before any validator or card object is made.
    if (!isCardSupported(templateName)) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "No suitable card validator for card type '"
                                    << templateName << "'";
        emit cardTransactionError();
        return;
    }

    // Each card validates against its own copy of the basket, which the transaction keeps for a
    // bank-card payment record.
    const std::shared_ptr<Basket> basket = m_shared.cloneBasket();
    const std::shared_ptr<RfidValidator> validator = makeCardValidator(templateName, basket);
    if (!validator) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "No suitable card validator for card type '"
                                    << templateName << "'";
        emit cardTransactionError();
        return;
    }
    // The connection is made per validator and ends when the validator is freed.
    connect(validator.get(), &RfidValidator::foundEmployeeCard, this,
            &ValidatorPrivate::onFoundEmployeeCard);

    std::unique_ptr<RfidCard> cardObject;
    try {
        // Only a std::exception from the factory is caught. The card object is owned here and
        // freed when this method returns.
        cardObject.reset(m_cardFactory.create(card));
    } catch (const std::exception& e) {
        qCritical().noquote().nospace() << ValidatorPrivateTag << "Reading card failed: " << e.what();
        emit cardTransactionError();
        return;
    }
    if (!cardObject) {
        // The filter let through a template that no card format knows.
        qCritical().noquote().nospace() << ValidatorPrivateTag << "Reading card failed: unknown template "
                                        << templateName;
        emit cardTransactionError();
        return;
    }

    const qint64 parsedMs = m_stopwatch.elapsed();
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Parsing done in " << parsedMs - readAtMs
                                << "ms";

    const std::shared_ptr<tulvan::Route> route = m_shared.route();
    // Runs inline in this card step, so any blocking lookup inside it holds every later card step.
    const bool accepted = validator->validate(cardObject.get(), route, m_ticketDb);
    const ValidatorResult verdict = validator->getResult();
    const qint64 validatedMs = m_stopwatch.elapsed();
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Validation result "
                                << (accepted ? "[Valid]" : "[Invalid]");
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Validation done in " << validatedMs - parsedMs
                                << "ms";
    qInfo().noquote().nospace() << ValidatorPrivateTag << "VEK overall " << validatedMs - readAtMs << "ms";
    // Counted from the read, so parsing is included: read at 1180 ms, parsed at 1190 ms and
    // validated at 1230 ms give validateMs 50.
    transaction.validateMs = validatedMs - readAtMs;

    if (templateName == VornEMV::FormatIdentity::MyTemplate) {
        qInfo().noquote().nospace() << ValidatorPrivateTag
                                    << "EMV card validated ===> Send validatedEMVcard() signal";
        // A bank card's verdict goes out here, before any write. confirmWrite therefore records
        // only the payment for it and emits no second verdict.
        emit validatedEMVcard(verdict);
    }

    // No verdict: no write, no LEDs and no end-of-transaction lines for this card.
    if (verdict.getDenyReason() == ValidatorResult::NoVerdict)
        return;

    if (verdict.getShouldWriteBack()) {
        const QVariantMap document = writeDocument(cardObject->toJson());
        const QString cardUid = cardObject->getUid();
        // Only a VornLUC card with a uid is cached, and only with the restore setting on. A later
        // write for the same uid replaces its entry, and confirmWrite erases it once a write
        // succeeds.
        if (cardObject->getTemplate() == VornLUC::FormatIdentity::MyTemplate && !cardUid.isEmpty() &&
            m_configuration.get(QStringLiteral("validator/restore_corrupted_luc")).toBool()) {
            qInfo().noquote().nospace() << ValidatorPrivateTag << "Caching data of VornLUC card : " << cardUid;
            m_restoreCache.insert(cardUid, RestoreEntry{document, verdict});
        }
        transaction.card = CardIdentity::ofCard(*cardObject);
        transaction.templateName = templateName;
        // The validator and basket are kept alive in the transaction until its write is answered,
        // given up or timed out.
        transaction.validator = validator;
        transaction.verdict = verdict;
        transaction.basket = basket;
        // The card's document is written once, for the write request and
        // the verdict; the verdict while the reader writes the card (the
        // transaction's copy shares the texts).
        verdict.prepareTicketText();
        sendWrite(document, std::move(transaction));
        verdict.prepareJsonTexts();
        return;
    }

    // Without a write-back the transaction ends here: statistics, verdict, then LEDs.
    logTransactionEnd(transaction, m_stopwatch.elapsed(), false);
    emit validatedCard(verdict);
    setLeds(accepted);
}

void ValidatorPrivate::onCardWritten(QJsonObject reply, qint32 requestNumber, qint64 arrivedMs)
{
    const QJsonObject data = reply.value(QLatin1String("data")).toObject();
    const QString uid = RfidCard::uidOf(data);
    const std::optional<CardTransaction> transaction =
        m_pendingWrites.takeAnswered(requestNumber, uid);
    if (!transaction) {
        // A second reply to a write, or one to a write never sent or given
        // up: it belongs to no card waiting now, and must not end one.
        qWarning().noquote().nospace()
            << ValidatorPrivateTag << "Write reply to request " << requestNumber
            << (uid.isEmpty() ? QString() : QStringLiteral(" for card ") + manager::logExcerpt(uid))
            << " answers no pending write: dropped";
        return;
    }
    // The answered write no longer counts, so the time-out is re-armed for the next deadline, or
    // stopped.
    awaitNextWriteTimeout();
    // Timed to the reply's arrival: it may have waited for another card's step.
    logTransactionEnd(*transaction, arrivedMs, true);

    // An incomplete reply fails the transaction with the reader's error code and text.
    if (!member(reply, "completed").toBool()) {
        const QVariantMap error = member(reply, "error").toMap();
        failWrite(*transaction, error.value(QStringLiteral("code")).toInt(),
                  error.value(QStringLiteral("what")).toString());
        return;
    }
    confirmWrite(*transaction, data);
}

void ValidatorPrivate::endTimedOutWrites()
{
    // Each write past its deadline is ended as failed with code 0, and its wait is measured on the
    // stopwatch.
    for (const CardTransaction& transaction : m_pendingWrites.takeTimedOut()) {
        const qint64 now = m_stopwatch.elapsed();
        const qint64 waited = now - transaction.writeSentMs;
        logTransactionEnd(transaction, now, true);
        failWrite(transaction, 0, QStringLiteral("no reply in %1 ms").arg(waited));
    }
    awaitNextWriteTimeout();
}

void ValidatorPrivate::awaitNextWriteTimeout()
{
    // A negative wait means no write is pending. QTimer takes an int, so a wait of 3000000000 ms
    // is clamped to 2147483647.
    const qint64 waitMs = m_pendingWrites.msUntilNextTimeout();
    if (waitMs < 0)
        m_writeTimeout.stop();
    else
        m_writeTimeout.start(int(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
}

void ValidatorPrivate::confirmWrite(const CardTransaction& transaction, const QJsonObject& data)
{
    // The card written is the transaction's: a reply that names a card was
    // paired with it, and one that names none answers it all the same.
    const QString& uid = transaction.card.uid();
    // The restore copy is dropped once the card has been written.
    const auto cached = m_restoreCache.find(uid);
    if (cached != m_restoreCache.end()) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "Erasing cached data for Vorn LUC card : " << uid;
        m_restoreCache.erase(cached);
    }

    // The reply's own template is filtered again; an unsupported one ends here, with no LEDs and
    // no verdict.
    const QString templateName = member(data, "template").toString();
    if (!isCardSupported(templateName)) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "No suitable card validator for received card type "
                                    << templateName;
        return;
    }

    // Only a bank card has a payment to record; its verdict is out already.
    if (transaction.isPayment()) {
        if (transaction.verdict.getResult()) {
            qInfo().noquote().nospace() << ValidatorPrivateTag
                                        << "EMV card validated (Ticket was issued) and write "
                                           "succeeded ===> Store '0' error code in DB";
            storeEMVResults(transaction.basket, 0);
        } else {
            qInfo().noquote().nospace()
                << ValidatorPrivateTag << "EMV card already rejected (No ticket issued) ===> Do not store error "
                          "code in issue_tickets (already stored in EMV errors table)";
        }
        return;
    }

    ValidatorResult verdict = transaction.verdict;
    // The passenger is loaded by id only when the verdict has an id but no passenger object.
    if (verdict.passengerId() > 0 && !verdict.passenger()) {
        const tulvan::Customer::Ptr customer = m_db.findCustomer(verdict.passengerId());
        if (customer)
            verdict.setPassenger(customer);
    }

    // Every action the write carried out is reported, not only the last:
    // the card's action counter has moved past all of them, so one left
    // unreported would stay open at the back office for good.
    const QList<QSharedPointer<tulvan::ActionRecord>> records = verdict.actionRecords();
    for (const QSharedPointer<tulvan::ActionRecord>& record : records) {
        if (!record)
            continue;
        qInfo().noquote().nospace() << ValidatorPrivateTag << "Action was completed : id="
                                    << (record->action() ? record->action()->id() : 0)
                                    << ", cardUid=" << record->smartCardUid();
        // Without an action list the action is only logged.
        if (const QSharedPointer<tulvan::ActionListManager> actions = m_db.actionList())
            actions->setActionComplete(record);
    }

    setLeds(verdict.getResult());

    const SCBlacklistEntry::BlockReason reason = verdict.getBlockReason();
    // A nonzero block reason is passed to m_db's blockCard by name as a queued call, so the
    // blacklist update runs in m_db's thread after this method.
    if (int(reason) != 0) {
        qInfo().noquote().nospace()
            << ValidatorPrivateTag
            << QStringLiteral("Smart card was blocked, updating the blacklisted entry in "
                              "database : uid=%1 reason=%2")
                   .arg(uid)
                   .arg(int(reason));
        QMetaObject::invokeMethod(&m_db, "blockCard", Qt::QueuedConnection, Q_ARG(QString, uid),
                                  Q_ARG(SCBlacklistEntry::BlockReason, reason));
    }
    // Emitted after the LEDs are set and the actions reported.
    emit validatedCard(verdict);
}

void ValidatorPrivate::failWrite(const CardTransaction& transaction, int code,
                                 const QString& what)
{
    qCritical().noquote().nospace() << ValidatorPrivateTag << "ERROR: Card write failed : " << what;
    // Only a bank card has a payment whose outcome a failed write decides.
    if (transaction.isPayment() && (isEmvOutcome(code) || code == RfidManager::EmvTransactionEnded)) {
        qCritical().noquote().nospace() << ValidatorPrivateTag << "EMV card errorCode " << code;
        if (transaction.verdict.getResult()) {
            qCritical().noquote().nospace()
                << ValidatorPrivateTag << "EMV card validated (Ticket was issued) but write failed ===> "
                          "Store error code in DB";
            storeEMVResults(transaction.basket, code);
        } else {
            qInfo().noquote().nospace()
                << ValidatorPrivateTag << "EMV card already rejected (No ticket issued) and write failed "
                          "===> Do not store error code in issue_tickets (already stored in "
                          "EMV errors table)";
        }
        if (code == RfidManager::EmvTransactionEnded) {
            qInfo().noquote().nospace()
                << ValidatorPrivateTag << "EMV transaction terminated before sending write message ===> "
                          "Send cardTransactionError signal";
            emit cardTransactionError();
        }
    } else {
        emit cardTransactionError();
    }
    setLeds(false);
}

void ValidatorPrivate::onRfidError(QVariantMap rfidError)
{
    const int code = rfidError.value(QStringLiteral("code")).toInt();
    qCritical().noquote().nospace() << ValidatorPrivateTag << "ERROR: RFID error (" << code
                                    << "): "
                                    << manager::logExcerpt(rfidError.value(QStringLiteral("what")).toString());
    // Four transaction codes report an error, and InternalError sends a refused verdict. Any other
    // code is only logged.
    switch (code) {
    case RfidManager::TransactionFailed201:
    case RfidManager::TransactionFailed202:
    case RfidManager::TransactionFailed302:
    case RfidManager::TransactionFailed304:
        emit cardTransactionError();
        break;
    case RfidManager::InternalError: {
        ValidatorResult result;
        result.setTransactionType(ValidatorResult::StoredJourneysValidation);
        result.setDenyReason(ValidatorResult::InternalError);
        result.setResult(false);
        emit validatedCard(result);
        break;
    }
    default:
        break;
    }
}

void ValidatorPrivate::onFoundEmployeeCard(QString Uid, uint employee)
{
    emit foundEmployeeCard(Uid, employee);
}

bool ValidatorPrivate::storeEMVResults(const std::shared_ptr<Basket>& basket, int errorCode)
{
    QJsonArray results;
    // With no basket an empty list is still sent to the store. Every previous ticket gets the same
    // error code.
    if (basket) {
        const QMap<int, Basket::ticket> tickets = basket->getPreviousTickets();
        for (const Basket::ticket& ticket : tickets)
            results.append(QJsonObject{{QStringLiteral("ticketId"), Basket::getTicketId(ticket)},
                                       {QStringLiteral("errorCode"), errorCode}});
    }
    const EMVticketResp::Ptr answer = m_db.storeEMVResults(results);
    // False only when the store gives no answer.
    if (!answer) {
        qCritical().noquote().nospace() << ValidatorPrivateTag
                                        << "DBmanager returned null on storeEMVResult() request";
        return false;
    }
    qDebug().noquote().nospace()
        << ValidatorPrivateTag << "DB Response: "
        << manager::logExcerpt(QJsonDocument(answer->toJson()).toJson(QJsonDocument::Compact));
    return true;
}

void ValidatorPrivate::sendWrite(const QVariantMap& document, CardTransaction transaction)
{
    // Stamped before the write is added, so its deadline and the waits logged later count from
    // here.
    transaction.writeSentMs = m_stopwatch.elapsed();
    // A write never answered ends its own transaction as a failed one.
    std::vector<PendingCardWrites::GivenUp> givenUp;
    // Adding may give up older writes, either one replaced for the same card or one over
    // PendingCardWrites::MaxWrites. They are ended before the timer is re-armed.
    const PendingCardWrites::Id id = m_pendingWrites.add(
        std::move(transaction),
        m_configuration.get(QStringLiteral("validator/write_timeout_ms")).toInt(), &givenUp);
    endGivenUpWrites(givenUp);
    awaitNextWriteTimeout();
    // The reader client numbers the request in its own thread, where the
    // number is noted at once: before any reply to it can arrive there.
    RfidManager* const reader = &m_rfidManager;
    PendingCardWrites* const pending = &m_pendingWrites;
    // The document is captured by value and written from the reader's thread; setRequestNumber
    // ties the reader's number to this write's id there.
    QMetaObject::invokeMethod(
        reader,
        [reader, pending, document, id] {
            pending->setRequestNumber(id, reader->writeCard(document));
        },
        Qt::QueuedConnection);
}

void ValidatorPrivate::setLeds(bool accepted)
{
    // Queued by method name into the reader's thread with a QJsonObject argument, so the LEDs
    // change after this step returns.
    QMetaObject::invokeMethod(&m_rfidManager, "ledSet", Qt::QueuedConnection,
                              Q_ARG(QJsonObject, accepted ? threeColourLeds() : redLeds()));
}

void ValidatorPrivate::endGivenUpWrites(const std::vector<PendingCardWrites::GivenUp>& givenUp)
{
    for (const PendingCardWrites::GivenUp& write : givenUp) {
        // Each given-up write is timed at the moment it is handled.
        const qint64 now = m_stopwatch.elapsed();
        const qint64 waited = now - write.transaction.writeSentMs;
        qWarning().noquote().nospace()
            << ValidatorPrivateTag << "Card write for " << manager::logExcerpt(write.transaction.card.uid())
            << " given up after " << waited << " ms without a reply: "
            << (write.replaced ? QStringLiteral("the card is written anew")
                               : QStringLiteral("at most %1 writes wait for the reader")
                                     .arg(PendingCardWrites::MaxWrites));
        // A write that was to end by its time-out ends now, as a failed
        // write: the passenger is asked to try again. One without a time-out
        // was left open by the reader, and stays so.
        if (write.hadTimeOut) {
            logTransactionEnd(write.transaction, now, true);
            failWrite(write.transaction, 0,
                      QStringLiteral("given up after %1 ms without a reply").arg(waited));
        }
    }
}

void ValidatorPrivate::logTransactionEnd(const CardTransaction& transaction, qint64 endMs,
                                         bool withWrite)
{
    // Eleven lines a card: each as one string, without a QDebug stream.
    using manager::infoLine;
    // Whatever follows validation: a start at 1000 ms, read 180 ms, validate 50 ms and an end at
    // 1400 ms give a write time of 170 ms.
    const qint64 writeMs = endMs - (transaction.startMs + transaction.readMs + transaction.validateMs);
    infoLine(ValidatorPrivateTag,
             QLatin1String("Transaction <<<<<<<< ")
                 % QLatin1String(withWrite ? "[with-write] " : "[no-write] ")
                 % QString::number(endMs - transaction.startMs)
                 % QLatin1String("ms"));
    const QLatin1String rule("-------------------------------");
    const QLatin1String ms(" ms");
    infoLine(ValidatorPrivateTag, rule);
    infoLine(ValidatorPrivateTag, QLatin1String(" Validation Statistics"));
    infoLine(ValidatorPrivateTag, rule);
    infoLine(ValidatorPrivateTag, QLatin1String(" Card Read     : ") % QString::number(transaction.readMs) % ms);
    infoLine(ValidatorPrivateTag,
             QLatin1String(" Card Validate : ") % QString::number(transaction.validateMs) % ms);
    // Without a write the total is read plus validate only; the header line shows the time from
    // start to end either way.
    qint64 total = transaction.readMs + transaction.validateMs;
    if (withWrite) {
        infoLine(ValidatorPrivateTag, QLatin1String(" Card Write    : ") % QString::number(writeMs) % ms);
        total += writeMs;
    }
    infoLine(ValidatorPrivateTag, rule);
    infoLine(ValidatorPrivateTag, QLatin1String(" Total         : ") % QString::number(total) % ms);
    infoLine(ValidatorPrivateTag, rule);
}

std::shared_ptr<RfidValidator> ValidatorPrivate::makeCardValidator(
    const QString& templateName, const std::shared_ptr<Basket>& basket)
{
    // May return null for a template that no validator handles, which onCardAutoread treats as
    // unsupported.
    return m_cardValidatorFactory.create(templateName, m_db, basket);
}

// --- QR road --------------------------------------------------------------------

ValidatorResult ValidatorPrivate::refusedScan()
{
    // The one refusal sent for a scan that fails before validation: bad ticket, no validator, no
    // route or empty ticket.
    ValidatorResult result;
    result.setDenyReason(ValidatorResult::TicketInvalidFormat);
    result.setTransactionType(ValidatorResult::Barcode);
    result.setResult(false);
    return result;
}

QrValidator* ValidatorPrivate::makeQrValidator(const std::shared_ptr<QrTicket>& ticket)
{
    return m_qrValidatorFactory.create(ticket, this, m_db);
}

void ValidatorPrivate::retireQrValidator(QrValidator* validator)
{
    // A validator still inside validate is only marked as retired. onTicketScanned deletes it when
    // validate returns, and the destructor deletes it if validate never returned.
    if (!validator)
        return;
    if (m_runningQrValidators.contains(validator)) {
        m_retiredQrValidators.insert(validator);
        return;
    }
    delete validator;
}

void ValidatorPrivate::onTicketScanned(QString serialized)
{
    // Timed with locals: a scan delivered during this one's lookup resets
    // the members.
    const QDateTime scanTime = QDateTime::currentDateTimeUtc();
    // The member is also set here, so that a scan arriving during this one's lookup resets it.
    m_scanTime = scanTime;
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Transaction >>>>>>>> ";

    const std::shared_ptr<QrTicket> ticket(m_qrTicketFactory.create(serialized));
    if (!ticket) {
        qWarning().noquote().nospace() << ValidatorPrivateTag << "Invalid ticket";
        emit scannedTicket(refusedScan());
        return;
    }

    QrValidator* const validator = makeQrValidator(ticket);
    // The new validator becomes current before the old one is retired. A null new validator also
    // becomes current, and the previous one is still retired.
    QrValidator* const previous = m_currentQrValidator;
    m_currentQrValidator = validator;
    retireQrValidator(previous);
    if (!validator) {
        qWarning().noquote().nospace() << ValidatorPrivateTag << "Invalid ticket";
        emit scannedTicket(refusedScan());
        return;
    }

    m_scanParsedTime = QDateTime::currentDateTimeUtc();
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Parsing done in "
                                << m_scanTime.msecsTo(m_scanParsedTime) << "ms";

    const std::shared_ptr<tulvan::Route> route = m_shared.route();
    // The route is checked before the ticket's emptiness, so a scan made while off route is
    // refused for that reason alone.
    if (!route) {
        qWarning().noquote().nospace() << ValidatorPrivateTag << "Ticket scanned while not on route";
        emit scannedTicket(refusedScan());
        return;
    }
    if (ticket->isEmpty()) {
        qWarning().noquote().nospace() << ValidatorPrivateTag << "Invalid ticket";
        emit scannedTicket(refusedScan());
        return;
    }

    // A scan arriving while this validation waits on a lookup replaces the
    // current validator; this one is only retired until it returns.
    m_runningQrValidators.insert(validator);
    validator->validate(route, ticket);
    const ValidatorResult result = validator->getResult();
    m_runningQrValidators.remove(validator);
    // Deleted here only when a later scan retired it during validate; otherwise it stays current
    // until the next scan replaces it.
    if (m_retiredQrValidators.remove(validator))
        delete validator;

    qInfo().noquote().nospace() << ValidatorPrivateTag
                                << (result.getResult() ? "Ticket is valid" : "Ticket is not valid");
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Transaction <<<<<<<< "
                                << scanTime.msecsTo(QDateTime::currentDateTimeUtc()) << "ms";
    emit scannedTicket(result);
}

void ValidatorPrivate::onQrError(QString e)
{
    // QR errors are only logged and change no state.
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Qr error: " << manager::logExcerpt(e);
}

// --- remote validations and store cleaning ------------------------------------

void ValidatorPrivate::remotelyValidatedTicket(QVariantMap ticket)
{
    const std::shared_ptr<tulvan::Route> route = m_shared.route();
    // Without a route no vehicle id is known, and the message is dropped.
    if (!route) {
        qWarning().noquote().nospace()
            << ValidatorPrivateTag << "Remotely validated ticket received while not on route. Ignoring...";
        return;
    }
    const QString id = ticket.value(QStringLiteral("ticketId")).toString();
    // A row without an id would never be found again: every such message
    // would add one more.
    if (id.trimmed().isEmpty()) {
        qDebug().noquote().nospace()
            << ValidatorPrivateTag << "Ignoring remotely validated ticket without a ticket id";
        return;
    }
    // Deduplicated by ticket id, so a repeated message leaves the single stored row unchanged.
    if (m_ticketDb.exists(id)) {
        qInfo().noquote().nospace() << ValidatorPrivateTag << "Ignoring remotely validated ticket " << id
                                    << ", already stored...";
        return;
    }
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Storing remotely validated ticket with uid: " << id;

    TicketDbRow row;
    row.ticketId = id;
    // A time that cannot be read is stored as 0.
    row.validationTime =
        validationSeconds(ticket.value(QStringLiteral("validationTime")).toString());
    row.deviceId = ticket.value(QStringLiteral("deviceId")).toString();
    row.routeExecutionId = low32(ticket.value(QStringLiteral("routeExecutionId")));
    row.routeId = low32(ticket.value(QStringLiteral("routeId")));
    row.stopId = low32(ticket.value(QStringLiteral("stopId")));
    // The vehicle id comes from the current route, not from the message.
    row.vehicleId = route->getVehicleId();
    m_ticketDb.insert(row);
}

void ValidatorPrivate::onCleanTimer()
{
    const int keepMinutes =
        m_configuration.get(QStringLiteral("validator/db_keep_minutes")).toInt();
    // A keep of 60 minutes removes rows older than one hour before now in UTC. A keep of 0 sets
    // the cut-off at now.
    const QDateTime cutOff = QDateTime::currentDateTimeUtc().addSecs(-qint64(keepMinutes) * 60);
    const int removed = m_ticketDb.clean(cutOff);
    qInfo().noquote().nospace() << ValidatorPrivateTag << "Cleaned " << removed << " tickets older than "
                                << cutOff.toString(Qt::ISODate);
}
