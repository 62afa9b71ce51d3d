/*
 * Derives a fare product's rules from the fields parsed at construction and from the linked
 * records attached through the set...() methods. The constructor lets the Object base split the
 * JSON into plain fields and rest, then reads an expiration sent as text from that rest. Price,
 * validity, daily-ticket and route checks read only those fields and lists. Until the lists are
 * set, every check that needs a link is false and price() falls back to the fields. The lists live
 * in RecordLink members, so a copy of a product carries no links.
 */
#include "data/backoffice/records/FareProduct2.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace tulvan {

namespace {

// Returns the first non-null record whose code equals the given one exactly (case-sensitive), or a
// null pointer when none does; later duplicates are never reached.
template <typename List>
typename List::value_type findByCode(const List& list, const QString& code)
{
    for (const auto& record : list) {
        if (record && record->code() == code)
            return record;
    }
    return typename List::value_type();
}

} // namespace

FareProduct2::FareProduct2(const QJsonObject& json)
    : MultiLangObject<FareProduct2>(Deferred())
{
    // The rest holds expirationDate only when it was not a plain whole number, so the text case
    // below is read from there.
    const QJsonObject rest = adoptPlainFields(json);
    const QJsonValue expiration = rest.value(QStringLiteral("expirationDate"));
    if (expiration.isString()) {
        bool ok = false;
        // Trimmed, so " 5000 " reads 5000 ms. Text that is not a whole number, such as "5000.5",
        // fails and leaves 0.
        m_expirationMs = expiration.toString().trimmed().toLongLong(&ok);
        if (!ok)
            m_expirationMs = 0;
    }
}

QString FareProduct2::code() const
{
    return m_code;
}

QString FareProduct2::name() const
{
    // The locale's BCP 47 name is looked up as a key of the first translated field. When that key
    // holds no string, the "en" text is returned, or empty text when that is missing too.
    const QString language = QLocale().bcp47Name();
    const QJsonObject names = firstTranslations();
    if (names.value(language).isString())
        return JsonField::text(names, language);
    return JsonField::text(names, QStringLiteral("en"));
}

QString FareProduct2::validFrom() const
{
    return m_validFrom;
}

QString FareProduct2::validityUnit() const
{
    return m_validityUnit;
}

int FareProduct2::validityDuration() const
{
    return m_validityDuration;
}

int FareProduct2::numberOfTrips() const
{
    return m_numberOfTrips;
}

int FareProduct2::calculatedPrice() const
{
    return m_calculatedPrice;
}

double FareProduct2::fareFixed() const
{
    return m_fareFixed;
}

double FareProduct2::fareDiscount() const
{
    return m_fareDiscount;
}

bool FareProduct2::isReturnFare() const
{
    return m_isReturnFare;
}

QString FareProduct2::color() const
{
    return m_color;
}

int FareProduct2::position() const
{
    return m_position;
}

// Milliseconds since the epoch, as a number or as text; anything that is
// not a whole count reads 0.
QDateTime FareProduct2::expirationDate() const
{
    return QDateTime::fromMSecsSinceEpoch(m_expirationMs, Qt::UTC);
}

BaseFare::List FareProduct2::baseFares() const
{
    return m_baseFares.value;
}

void FareProduct2::setBaseFares(BaseFare::List list)
{
    m_baseFares.value = std::move(list);
    // Kept as long as the record: without the room a growing list leaves.
    m_baseFares.value.squeeze();
}

PassengerType::List FareProduct2::passengerTypes() const
{
    return m_passengerTypes.value;
}

void FareProduct2::setPassengerTypes(PassengerType::List list)
{
    m_passengerTypes.value = std::move(list);
    m_passengerTypes.value.squeeze();
}

PaymentMethod::List FareProduct2::paymentMethods() const
{
    return m_paymentMethods.value;
}

void FareProduct2::setPaymentMethods(PaymentMethod::List list)
{
    m_paymentMethods.value = std::move(list);
    m_paymentMethods.value.squeeze();
}

PaymentChannel::List FareProduct2::paymentChannels() const
{
    return m_paymentChannels.value;
}

void FareProduct2::setPaymentChannels(PaymentChannel::List list)
{
    m_paymentChannels.value = std::move(list);
    m_paymentChannels.value.squeeze();
}

TicketMaterial::List FareProduct2::ticketMaterials() const
{
    return m_ticketMaterials.value;
}

void FareProduct2::setTicketMaterials(TicketMaterial::List list)
{
    m_ticketMaterials.value = std::move(list);
    m_ticketMaterials.value.squeeze();
}

// Takes the first source that is set. calculatedPrice is in cents, so 250 reads 2.5. Otherwise
// fareFixed is used as is. Otherwise the base-fare sum is reduced by the discount fraction: fares
// 1.2 and 0.8 with discount 0.25 give 2.0 - 0.5 = 1.5. With no base fares linked, the price is 0.
double FareProduct2::price() const
{
    if (calculatedPrice() != 0)
        return calculatedPrice() / 100.0;
    if (fareFixed() != 0)
        return fareFixed();
    double sum = 0;
    for (const BaseFare::Ptr& fare : m_baseFares.value) {
        if (fare)
            sum += fare->fareAmount();
    }
    return sum - fareDiscount() * sum;
}

int FareProduct2::validityPeriodMin() const
{
    const QString unit = validityUnit();
    qint64 minutesPerUnit = 1;
    // Any other unit, including empty text, counts the duration as minutes. For example, 2 WEEKS
    // reads 20160 and 1 DAYS reads 1440.
    if (unit == QLatin1String("MONTHS"))
        minutesPerUnit = 43830; // 30.4375 days a month
    else if (unit == QLatin1String("WEEKS"))
        minutesPerUnit = 10080;
    else if (unit == QLatin1String("DAYS"))
        minutesPerUnit = 1440;
    // A duration too long for an int of minutes stays the longest one
    // instead of wrapping round to a short or negative period.
    const qint64 minutes = validityDuration() * minutesPerUnit;
    // For example, 50000 MONTHS makes 2,191,500,000 minutes, which is above the int maximum, so it
    // reads 2147483647.
    return static_cast<int>(qBound<qint64>(std::numeric_limits<int>::min(), minutes, std::numeric_limits<int>::max()));
}

bool FareProduct2::isPaperTicket() const
{
    return !findTicketMaterial(QStringLiteral("TM_PAPER_TICKET")).isNull();
}

bool FareProduct2::isDriver() const
{
    return !findPaymentChannel(QStringLiteral("PC_DRIVER")).isNull();
}

bool FareProduct2::isAxisFare() const
{
    for (const BaseFare::Ptr& fare : m_baseFares.value) {
        if (fare && fare->isAxisFare())
            return true;
    }
    return false;
}

bool FareProduct2::isDailyTicket() const
{
    const QString from = validFrom();
    // Requires validity from validation or issuance, exactly 1440 minutes, unlimited trips (-1),
    // and links to both the paper-ticket material and the driver channel. With those lists unset,
    // the last two checks are false.
    return (from == QLatin1String("FROM_VALIDATION") || from == QLatin1String("FROM_DATE_OF_ISSUANCE"))
        && validityPeriodMin() == 1440 && numberOfTrips() == -1 && isPaperTicket() && isDriver();
}

bool FareProduct2::isValidIn(int axisId, int fromStopGroupId, int toStopGroupId) const
{
    // True at the first base fare matching any of three kinds: an axis fare on the given axis; a
    // city-zone fare whose stop groups include the start group (the end group is not checked); or
    // a zone fare with exactly this from and to pair. The reversed pair does not match.
    for (const BaseFare::Ptr& fare : m_baseFares.value) {
        if (!fare)
            continue;
        if (fare->isAxisFare() && fare->axisId() == axisId)
            return true;
        if (fare->isCityZoneFare() && fare->cityZoneFareStopGroupIds().contains(fromStopGroupId))
            return true;
        if (fare->isZoneFare() && fare->stopGroupFromId() == fromStopGroupId
            && fare->stopGroupToId() == toStopGroupId)
            return true;
    }
    return false;
}

bool FareProduct2::isExpired() const
{
    // An unset or unreadable expiration is 0 ms, the epoch, so such a product always counts as
    // expired.
    return QDateTime::currentDateTimeUtc() >= expirationDate();
}

TicketMaterial::Ptr FareProduct2::findTicketMaterial(const QString& code) const
{
    return findByCode(m_ticketMaterials.value, code);
}

PaymentChannel::Ptr FareProduct2::findPaymentChannel(const QString& code) const
{
    return findByCode(m_paymentChannels.value, code);
}

PaymentMethod::Ptr FareProduct2::findPaymentMethod(const QString& code) const
{
    return findByCode(m_paymentMethods.value, code);
}

PassengerType::Ptr FareProduct2::findPassengerType(int id) const
{
    // Matched by id rather than by code; the first non-null match wins.
    for (const PassengerType::Ptr& type : m_passengerTypes.value) {
        if (type && type->id() == id)
            return type;
    }
    return PassengerType::Ptr();
}

QString FareProduct2::toString() const
{
    // The default locale formats the price with its currency sign. The description shows the "en"
    // and "el" texts of the first translated field, each empty where missing.
    const QLocale locale;
    QStringList lines;
    lines << QStringLiteral("--- FARE PRODUCT ------------------------------------------");
    lines << QStringLiteral("ID               : %1").arg(id());
    lines << QStringLiteral("Code             : %1").arg(code());
    const QJsonObject names = firstTranslations();
    lines << QStringLiteral("Description      : %1 / %2")
                 .arg(JsonField::text(names, QStringLiteral("en")),
                      JsonField::text(names, QStringLiteral("el")));
    lines << QStringLiteral("Price            : %1").arg(locale.toCurrencyString(price()));
    lines << QStringLiteral("Valid From       : %1").arg(validFrom());
    lines << QStringLiteral("Valid Duration   : %1 %2").arg(QString::number(validityDuration()), validityUnit());
    lines << QStringLiteral("-----------------------------------------------------------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
