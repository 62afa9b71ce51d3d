/*
 * Decides on a contactless bank card payment for the basket built on the touch screen. validate
 * sets one validation time. processCardTransaction then fills the trip record on the card from the
 * basket (time, amount, terminal, one line per ticket), checks the route, the reader's outcome
 * code and the basket size, and stores the tickets through the database service. The service's
 * answer code is mapped to a deny reason. getValidationResult turns the Transaction, the basket
 * and the card data into the verdict, which is always flagged for write-back. When validate
 * returns false, the trip record's amount is set to 0.
 */
#include "validation/VornEmvValidator.h"

#include "data/obu/Basket.h"
#include "data/obu/Route.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/cards/emv/EmvCard.h"
#include "runtime/LogExcerpt.h"
#include "validation/QrValidationSteps.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

// Prefix of every log line of this validator, so its lines can be told apart from other
// validators' lines in the same log.
const char* const VornEmvValidatorTag = "[validator::VornEMV] ";

// The limit of tickets paid with one tap when the setting is not known.
constexpr int DefaultMaxTickets = 5;

using Deny = ValidatorResult::DenyReason;

// Lookup from the reader's outcome code to a deny reason, where only 400 means the payment went
// through. Function-local statics build the table once on the first call, and every later call
// returns that same table.
const QHash<int, Deny>& readerCodes()
{
    static const std::pair<int, Deny> pairs[] = {
        {400, ValidatorResult::Valid},
        {401, ValidatorResult::EmvInternalError},
        {405, ValidatorResult::EmvInternalError},
        {408, ValidatorResult::EmvInternalError},
        {416, ValidatorResult::EmvInternalError},
        {417, ValidatorResult::EmvInternalError},
        {420, ValidatorResult::EmvInternalError},
        {421, ValidatorResult::EmvInternalError},
        {422, ValidatorResult::EmvInternalError},
        {423, ValidatorResult::EmvInternalError},
        {426, ValidatorResult::EmvInternalError},
        {431, ValidatorResult::EmvInternalError},
        {435, ValidatorResult::EmvInternalError},
        {418, ValidatorResult::EmvReadFailed},
        {428, ValidatorResult::EmvReadFailed},
        {430, ValidatorResult::EmvReadFailed},
        {470, ValidatorResult::EmvReadFailed},
        {471, ValidatorResult::EmvReadFailed},
        {472, ValidatorResult::EmvReadFailed},
        {474, ValidatorResult::EmvReadFailed},
        {402, ValidatorResult::EmvCardRejected},
        {407, ValidatorResult::EmvCardRejected},
        {419, ValidatorResult::EmvCardRejected},
        {425, ValidatorResult::EmvCardRejected},
        {434, ValidatorResult::EmvCardRejected},
        {438, ValidatorResult::EmvCardRejected},
        {439, ValidatorResult::EmvCardRejected},
        {475, ValidatorResult::EmvSeePhone},
        {473, ValidatorResult::EmvTapOneCard},
        {406, ValidatorResult::ReaderCommunicationError},
        {433, ValidatorResult::EmvCardOnDenylist},
        {436, ValidatorResult::EmvCardOnDenylist},
        {437, ValidatorResult::EmvCardOnDenylist},
        {410, ValidatorResult::EmvCardExpired},
        {403, ValidatorResult::EmvCardFormatError},
        {404, ValidatorResult::EmvCardFormatError},
        {409, ValidatorResult::EmvCardFormatError},
        {415, ValidatorResult::EmvCardFormatError},
        {429, ValidatorResult::EmvCardFormatError},
        {411, ValidatorResult::EmvCardNotValidYet},
        {412, ValidatorResult::EmvAmountTooLow},
        {413, ValidatorResult::EmvAmountTooHigh},
        {414, ValidatorResult::EmvCardAlreadyUsed},
        {424, ValidatorResult::EmvUnsupportedCard},
        {432, ValidatorResult::EmvDenylistTooOld},
    };
    // Immediately invoked lambda, so the hash is filled once from the pair array during static
    // initialisation and stays const afterwards.
    static const QHash<int, Deny> table = [] {
        QHash<int, Deny> map;
        for (const auto& pair : pairs)
            map.insert(pair.first, pair.second);
        return map;
    }();
    return table;
}

// Lookup from the database service's error id to a deny reason: 0 is success, 601 to 604 refuse
// the payment, and 201 to 206 carry printer conditions through the same id. It is built once, in
// the same way as readerCodes.
const QHash<int, Deny>& databaseErrors()
{
    static const std::pair<int, Deny> pairs[] = {
        {0, ValidatorResult::Valid},
        {6, ValidatorResult::EmvInternalError},
        {300, ValidatorResult::EmvInternalError},
        {601, ValidatorResult::EmvNotAllowed},
        {602, ValidatorResult::EmvNotAllowed},
        {603, ValidatorResult::EmvNotAllowed},
        {604, ValidatorResult::EmvNotAllowed},
        {201, ValidatorResult::PrinterCoverOpen},
        {202, ValidatorResult::PrinterPaperJam},
        {203, ValidatorResult::PrinterAutocutterError},
        {204, ValidatorResult::PrinterHeadVoltageError},
        {205, ValidatorResult::PrinterAutoRecoveryError},
        {206, ValidatorResult::PrinterOutOfPaper},
    };
    static const QHash<int, Deny> table = [] {
        QHash<int, Deny> map;
        for (const auto& pair : pairs)
            map.insert(pair.first, pair.second);
        return map;
    }();
    return table;
}

// An integer of the basket, null when it is not set.
QJsonValue numberOrNull(int value)
{
    // Basket::NullValue marks an unset number, so it becomes JSON null and is not sent as a real
    // value.
    return value == Basket::NullValue ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// A missing basket counts as zero tickets, so every check treats it like an empty basket.
int ticketCount(const std::shared_ptr<Basket>& basket)
{
    return basket ? basket->getTicketsInBasket() : 0;
}

} // namespace

// The basket is shared and may be null; every use below checks for null before reading it.
VornEmvValidator::VornEmvValidator(DBManager& db, std::shared_ptr<Basket> basket)
    : RfidValidator(db)
    , m_basket(std::move(basket))
{
}

// Unlisted codes fall back to EmvInternalError. For example, 414 gives EmvCardAlreadyUsed, while
// 499, which is not in the table, gives EmvInternalError.
ValidatorResult::DenyReason VornEmvValidator::mapEMVerrorToDenyReason(int readerCode)
{
    return readerCodes().value(readerCode, ValidatorResult::EmvInternalError);
}

ValidatorResult::DenyReason
VornEmvValidator::mapDBerrorToDenyReason(DBManagerPrivate::DBerror error)
{
    // Looks up the enum's integer value, and unknown ids fall back to EmvInternalError. For
    // example, 602 gives EmvNotAllowed.
    return databaseErrors().value(int(error), ValidatorResult::EmvInternalError);
}

bool VornEmvValidator::validate(RfidCard* card, std::shared_ptr<tulvan::Route> route, TicketDb&)
{
    // Cleared first, so a failed cast below does not leave the previous tap's verdict in place.
    m_result.reset();
    // The cast yields null when the card is not of this type. That path sets only CardInvalid and
    // skips getValidationResult, so the result has no route, basket or card data.
    auto* emv = dynamic_cast<VornEMV::Card*>(card);
    if (!emv) {
        qWarning().noquote().nospace() << VornEmvValidatorTag << "Card object creation failed";
        m_result.setDenyReason(ValidatorResult::CardInvalid);
        return false;
    }
    // One time for the whole validation: the trip record and the verdict agree.
    m_validationTime = standardiseTime(CardTime::nowUtc());

    qInfo().noquote().nospace()
        << VornEmvValidatorTag << "--- VALIDATION START ------------------------------------------";
    // The transaction only holds the two non-owned pointers and a deny reason, which starts as
    // Valid.
    Transaction transaction = createTransaction(emv, route.get());
    const bool ok = processCardTransaction(emv, route.get(), transaction);
    if (!ok)
        emv->setTicketsAmount(0); // nothing is charged for a refused payment
    // Built on every path after the cast, refused or not, so the verdict always carries the basket
    // and card data.
    m_result = getValidationResult(transaction);
    qInfo().noquote().nospace()
        << VornEmvValidatorTag << "--- VALIDATION END --------------------------------------------";
    qInfo().noquote().nospace() << VornEmvValidatorTag << "Returned validity value is: "
                                << (ok ? "true" : "false");
    return ok;
}

ValidatorResult VornEmvValidator::getResult()
{
    return m_result;
}

VornEmvValidator::Transaction VornEmvValidator::createTransaction(VornEMV::Card* card,
                                                                  tulvan::Route* route)
{
    Transaction transaction;
    transaction.card = card;
    transaction.route = route;
    return transaction;
}

bool VornEmvValidator::processCardTransaction(VornEMV::Card* card, tulvan::Route* route,
                                              Transaction& transaction)
{
    qInfo().noquote().nospace() << VornEmvValidatorTag << "Process EMV Card Transaction for the following tickets :"
                                << (m_basket ? m_basket->toString() : QString());
    // Runs before any check, so each refusal starts from a filled trip record. Refusals then
    // either clear it through refuseTrip or keep the lines, and validate still zeroes the amount.
    prepareCardData(card);

    // Without a route, the reader code is never examined, and the tap is refused as CardInvalid
    // with the trip record cleared.
    if (!route) {
        qWarning().noquote().nospace()
            << VornEmvValidatorTag << "Card scanned while not on route. Will not be validated.";
        transaction.denyReason = ValidatorResult::CardInvalid;
        refuseTrip(card);
        return false;
    }

    // The reader's outcome is mapped first, so a TapOneCard result is reported as such instead of
    // being replaced by a basket error.
    const int code = card->getEMVerror();
    transaction.denyReason = mapEMVerrorToDenyReason(code);

    if (transaction.denyReason == ValidatorResult::EmvTapOneCard) {
        qWarning().noquote().nospace()
            << VornEmvValidatorTag << "RfidManager returned error EMVUseOneCard. Code:" << code;
        // The lines stay for the reader when the basket itself is payable.
        if (!(ticketCount(m_basket) > 0 && checkBasketLength(m_basket)))
            refuseTrip(card);
        return false;
    }

    // Also covers a null basket, because ticketCount returns 0 for it.
    if (ticketCount(m_basket) == 0) {
        qWarning().noquote().nospace() << VornEmvValidatorTag << "The user basket is empty";
        transaction.denyReason = ValidatorResult::NoTicketsSelected;
        refuseTrip(card);
        return false;
    }

    // m_basket is non-null here, because ticketCount returned more than 0, which needs a basket.
    qInfo().noquote().nospace() << VornEmvValidatorTag << "Basket Total Amount: " << m_basket->getValue();
    if (!checkBasketLength(m_basket)) {
        qWarning().noquote().nospace() << VornEmvValidatorTag << "checkBasketLength() returned false";
        transaction.denyReason = ValidatorResult::TooManyTickets;
        refuseTrip(card);
        return false;
    }

    if (!checkTripDataLength()) {
        qWarning().noquote().nospace() << VornEmvValidatorTag << "checkTripDataLength() returned false";
        transaction.denyReason = ValidatorResult::SelectLessTickets;
        refuseTrip(card);
        return false;
    }

    transaction.denyReason = mapEMVerrorToDenyReason(code);
    // Any reader code other than 400 stops here. Unlike the other refusals, refuseTrip is not
    // called, so the ticket lines stay, and validate sets the amount to 0.
    if (transaction.denyReason != ValidatorResult::Valid) {
        qWarning().noquote().nospace()
            << VornEmvValidatorTag << "RfidManager returned error after reading card. Code:" << code;
        qWarning().noquote().nospace()
            << VornEmvValidatorTag
            << "The trip data is still sent to the reader's firmware after an EMV card error";
        return false;
    }

    // The database answer has already been mapped to a deny reason, and Valid means the tickets
    // were stored.
    const int stored = storeEMVtickets(card, m_basket);
    if (stored != ValidatorResult::Valid) {
        qCritical().noquote().nospace()
            << VornEmvValidatorTag
            << QStringLiteral("Failed to Store tickets in Database : code=%1, reason=%2")
                   .arg(stored)
                   .arg(ValidatorResult::denyReasonToString(stored));
        // The database's reason becomes the verdict. For example, error id 601 makes the tap
        // EmvNotAllowed.
        transaction.denyReason = stored;
        refuseTrip(card);
        return false;
    }
    transaction.denyReason = ValidatorResult::Valid;
    return true;
}

// Clears both the ticket lines and the amount, so the reader gets an empty trip record for a
// refused tap.
void VornEmvValidator::refuseTrip(VornEMV::Card* card)
{
    card->clearEMVTickets();
    card->setTicketsAmount(0);
}

// Route and card parts are filled only when present. The timestamp is m_validationTime, the same
// value written into the trip record, so the two records agree.
ValidatorResult VornEmvValidator::getValidationResult(const Transaction& transaction) const
{
    ValidatorResult result;
    qInfo().noquote().nospace() << VornEmvValidatorTag << "Get Validation Result";
    if (transaction.route)
        result.setRouteInfo(QrValidationSteps::routeInfo(*transaction.route));
    if (transaction.card)
        result.setTemplate(transaction.card->getTemplate());
    result.setTransactionType(ValidatorResult::EmvValidation);
    result.setDenyReason(transaction.denyReason);
    // The result is true only when the deny reason is exactly Valid.
    result.setResult(transaction.denyReason == ValidatorResult::Valid);
    result.setTimeStamp(m_validationTime);

    // Reports the basket's value and ticket count even on refusal, not the amount left on the
    // card.
    result.setEMVticketsAmount(m_basket ? m_basket->getValue() : 0);
    result.setEMVticketsNr(ticketCount(m_basket));
    if (transaction.card) {
        result.setEMVcardToken(transaction.card->getEMVcardToken());
        result.setEMVcardPAN(transaction.card->getEMVcardPAN());
        result.setEMVcardBrand(transaction.card->getEMVcardBrand());
    }
    const Device::Ptr device = m_dbManager.device();
    // No device record yet: nobody is known to be logged in.
    result.setUserId(device ? device->userId() : -1);
    if (m_basket)
        result.appendTicketsData(m_basket);
    // Always set, so the reader writes back the trip record. After a refusal that record carries
    // an amount of 0.
    result.setShouldWriteBack(true);
    return result;
}

// Writes the validation time, the terminal and the basket total into the card's trip record, then
// adds one line per basket ticket.
void VornEmvValidator::prepareCardData(VornEMV::Card* card)
{
    card->setTicketTimestamp(m_validationTime);
    const int value = m_basket ? m_basket->getValue() : 0;
    // The amount is unsigned, so a negative or zero basket value is written as 0. For example, -5
    // becomes 0 and 1250 stays 1250.
    card->setTicketsAmount(value > 0 ? unsigned(value) : 0u);
    const Device::Ptr device = m_dbManager.device();
    // No device record yet: the terminal stays unnamed rather than invented.
    card->setTerminalSN(device ? device->uuid() : QString());
    // Cleared before the lines are added, so lines from an earlier fill cannot remain, and a null
    // basket leaves no lines at all.
    card->clearEMVTickets();
    if (!m_basket)
        return;
    const QMap<int, Basket::ticket> tickets = m_basket->getTickets();
    // Lines follow the QMap's key order, one per basket ticket.
    for (auto it = tickets.cbegin(); it != tickets.cend(); ++it) {
        VornEMV::EMVticketEntry line;
        line.setDescription(Basket::getFareProductName(it.value()));
        line.setTicketId(Basket::getTicketId(it.value()));
        const int price = Basket::getPrice(it.value());
        // A negative ticket price is written as 0 because the amount field is unsigned.
        line.setAmount(price > 0 ? unsigned(price) : 0u);
        card->addEMVTicketEntry(line);
    }
}

// The limit comes from the configuration key; if the key is missing or not an integer, the limit
// is 5. For example, with a limit of 5, six tickets return false and five return true. A null
// basket counts 0 and passes.
bool VornEmvValidator::checkBasketLength(std::shared_ptr<Basket> basket)
{
    bool ok = false;
    int max = m_configuration.get(QStringLiteral("vek/max_emv_tickets")).toInt(&ok);
    if (!ok)
        max = DefaultMaxTickets;
    const int n = ticketCount(basket);
    if (n > max) {
        qInfo().noquote().nospace() << VornEmvValidatorTag << "Maximum number of tickets exceeded.";
        qInfo().noquote().nospace() << VornEmvValidatorTag << "Currently only " << max
                                    << " tickets can be baught with an EMV card" << " but " << n
                                    << " have been selected.";
        return false;
    }
    qInfo().noquote().nospace() << VornEmvValidatorTag << "Buying " << n << " tickets.";
    return true;
}

bool VornEmvValidator::checkTripDataLength()
{
    // The reader takes a trip record of any size that the ticket limit allows.
    return true;
}

// Number fields go through numberOrNull. Strings and the open-ticket flag are copied as they are.
// The card's token, PAN and brand are repeated in every ticket object.
QJsonArray VornEmvValidator::storedTickets(const Basket& basket, const VornEMV::Card& card)
{
    QJsonArray tickets;
    const QMap<int, Basket::ticket> all = basket.getTickets();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const Basket::ticket& t = it.value();
        tickets.append(QJsonObject{
            {QStringLiteral("axisId"), numberOrNull(Basket::getAxisId(t))},
            {QStringLiteral("currentStopId"), numberOrNull(Basket::getCurrentStopId(t))},
            {QStringLiteral("fareProductId"), numberOrNull(Basket::getFareProductId(t))},
            {QStringLiteral("fromStopId"), numberOrNull(Basket::getFromStopId(t))},
            {QStringLiteral("fromStopGroupId"), numberOrNull(Basket::getFromStopGroupId(t))},
            {QStringLiteral("materialId"), numberOrNull(Basket::getMaterialId(t))},
            {QStringLiteral("passengerType"), numberOrNull(Basket::getPassengerType(t))},
            {QStringLiteral("paymentChannel"), numberOrNull(Basket::getPaymentChannel(t))},
            {QStringLiteral("paymentMethodId"), numberOrNull(Basket::getPaymentMethodId(t))},
            {QStringLiteral("price"), numberOrNull(Basket::getPrice(t))},
            {QStringLiteral("routeExecutionId"), numberOrNull(Basket::getRouteExecutionId(t))},
            {QStringLiteral("routeExecutionUuid"), numberOrNull(Basket::getRouteExecutionUuid(t))},
            {QStringLiteral("routeId"), numberOrNull(Basket::getRouteId(t))},
            {QStringLiteral("seatNumber"), numberOrNull(Basket::getSeatNumber(t))},
            {QStringLiteral("toStopGroupId"), numberOrNull(Basket::getToStopGroupId(t))},
            {QStringLiteral("toStopId"), numberOrNull(Basket::getToStopId(t))},
            {QStringLiteral("commisionPrice"), numberOrNull(Basket::getCommisionPrice(t))},
            {QStringLiteral("zReportId"), numberOrNull(Basket::getZreportId(t))},
            {QStringLiteral("ticketId"), Basket::getTicketId(t)},
            {QStringLiteral("fareProductName"), Basket::getFareProductName(t)},
            {QStringLiteral("reservationCode"), Basket::getReservationCode(t)},
            {QStringLiteral("isOpenTicket"), Basket::getIsOpenTicket(t)},
            {QStringLiteral("departureDate"), Basket::getDepartureDate(t)},
            {QStringLiteral("emvToken"), card.getEMVcardToken()},
            {QStringLiteral("PAN"), card.getEMVcardPAN()},
            {QStringLiteral("cardBrand"), card.getEMVcardBrand()},
        });
    }
    return tickets;
}

// A null basket sends an empty array. A null answer from the service gives InternalError directly,
// without the database table.
int VornEmvValidator::storeEMVtickets(VornEMV::Card* card, std::shared_ptr<Basket> basket)
{
    const QJsonArray tickets = basket ? storedTickets(*basket, *card) : QJsonArray();
    const EMVticketResp::Ptr answer = m_dbManager.storeEMVticketsData(tickets);
    if (!answer) {
        qCritical().noquote().nospace()
            << VornEmvValidatorTag
            << "DBmanager returned null on storeEMVTickets() request ===> Return InternalError";
        return ValidatorResult::InternalError;
    }
    const QJsonObject object = answer->toJson();
    qDebug().noquote().nospace() << VornEmvValidatorTag << "DB Response: "
                                 << manager::logExcerpt(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // A missing error object or id reads as 0, which maps to Valid. For example,
    // {"error":{"id":602}} gives EmvNotAllowed.
    const int error =
        object.value(QStringLiteral("error")).toObject().value(QStringLiteral("id")).toInt(0);
    return mapDBerrorToDenyReason(DBManagerPrivate::DBerror(error));
}
