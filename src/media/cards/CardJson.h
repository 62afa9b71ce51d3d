#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

// Field readers shared by the card formats.
namespace CardJson {

// A whole JSON number that fits in 32 bits; anything else reads as 0.
inline int toInt(const QJsonValue& value)
{
    return value.toInt(0);
}

// A JSON boolean; anything else reads as false.
inline bool toBool(const QJsonValue& value)
{
    return value.toBool(false);
}

// Texts of the "card missing" exceptions: prefix, key, suffix with nothing
// between them. Some records' prefixes have no blank before the quote; the
// texts are kept as callers and logs know them.
struct MissingKeyText
{
    const char* prefix;
    const char* suffix;
};

inline constexpr MissingKeyText TopLevel{"card missing '", "' field in top level"};
// Records that fail with the same text on every format that has them.
inline constexpr MissingKeyText InInfo{"card missing '", "' field in info"};
inline constexpr MissingKeyText InState{"card missing '", "' field in state"};
inline constexpr MissingKeyText InPeriodPass{"card missing'", "' field in periodpass"};
inline constexpr MissingKeyText InTopupLog{"card missing '", "' field in topup log"};

[[noreturn]] void throwMissing(QLatin1String key, const MissingKeyText& text);

// The value under key; throws std::runtime_error naming the key when it is
// absent. A present null or wrongly typed value is returned as it is.
inline QJsonValue require(const QJsonObject& object, QLatin1String key, const MissingKeyText& text)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throwMissing(key, text);
    return it.value();
}

// Mandatory-key reader over one record's object, in the caller's order.
class MandatoryReader
{
public:
    MandatoryReader(const QJsonObject& object, const MissingKeyText& text)
        : m_object(object)
        , m_text(text)
    {
    }

    QJsonValue value(const char* key) const { return require(m_object, QLatin1String(key), m_text); }
    int toInt(const char* key) const { return CardJson::toInt(value(key)); }
    bool toBool(const char* key) const { return CardJson::toBool(value(key)); }
    QString toString(const char* key) const { return value(key).toString(); }
    // A text in the fixed card pattern (see CardTime); anything else reads
    // as an invalid value.
    QDateTime toStamp(const char* key) const;
    QDate toDate(const char* key) const;
    // A value that is not an object reads as an empty object.
    QJsonObject toObject(const char* key) const { return value(key).toObject(); }

private:
    const QJsonObject& m_object;
    MissingKeyText m_text;
};

} // namespace CardJson
