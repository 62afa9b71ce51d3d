/*
 * Reads a passenger type record from JSON through the header's plainFields list, returns the
 * stored members through plain getters, and formats the record for logs. toString adds the age
 * range only for age-based types, and both of its forms end with the English text from the
 * multi-language base.
 */
#include "data/backoffice/records/PassengerType.h"

#include <QHash>

namespace tulvan {

PassengerType::PassengerType(const QJsonObject& json)
    : MultiLangObject<PassengerType>(Deferred())
{
    // Fills each member named in plainFields from its JSON key; whatever the call returns is not
    // used here.
    adoptPlainFields(json);
}

QString PassengerType::code() const
{
    return m_code;
}

int PassengerType::ageFrom() const
{
    return m_ageFrom;
}

int PassengerType::ageTo() const
{
    return m_ageTo;
}

double PassengerType::discount() const
{
    return m_discount;
}

QString PassengerType::gracePeriod() const
{
    return m_gracePeriod;
}

int PassengerType::category() const
{
    return m_category;
}

bool PassengerType::isDefault() const
{
    return m_default;
}

bool PassengerType::isActive() const
{
    return m_active;
}

bool PassengerType::isAgeBased() const
{
    // This compares the raw int taken from JSON, so only a category of exactly 1 counts as
    // age-based.
    return category() == AgeBased;
}

QString PassengerType::categoryToStr(int category)
{
    // Built once, thread-safely, on first use.
    static const QHash<int, QString> texts = {
        {Default, QStringLiteral("Default")},
        {AgeBased, QStringLiteral("Age-Based")},
        {Special, QStringLiteral("Special")},
        {Entity, QStringLiteral("Entity")},
    };
    // The table is built once, so any lookup after the first only searches it.
    return texts.value(category, QStringLiteral("Unknown"));
}

QString PassengerType::toString() const
{
    if (isAgeBased()) {
        // Example: id 5, code "CHILD", category 1 and ages 6 to 12 give "[5] CHILD (Age-Based,
        // from=6 to=12) : " followed by the English text. All the values go into a single arg
        // call, so a % inside a code or a name is not read as a placeholder.
        return QStringLiteral("[%1] %2 (%3, from=%4 to=%5) : %6")
            .arg(QString::number(id()), code(), categoryToStr(category()), QString::number(ageFrom()),
                 QString::number(ageTo()), multiLang(QStringLiteral("en")));
    }
    return QStringLiteral("[%1] %2 (%3) : %4")
        .arg(QString::number(id()), code(), categoryToStr(category()), multiLang(QStringLiteral("en")));
}

} // namespace tulvan
