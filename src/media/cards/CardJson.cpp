/*
 * Builds and throws the "card missing" errors, and reads mandatory date and stamp fields through
 * the fixed card patterns.
 */
#include "media/cards/CardJson.h"

#include "media/cards/CardTime.h"

namespace CardJson {

void throwMissing(QLatin1String key, const MissingKeyText& text)
{
    // Key "uid" with TopLevel gives "card missing 'uid' field in top level".
    const QString message = QLatin1String(text.prefix) + key + QLatin1String(text.suffix);
    throw std::runtime_error(message.toLocal8Bit().toStdString());
}

QDateTime MandatoryReader::toStamp(const char* key) const
{
    return CardTime::parseStamp(toString(key));
}

QDate MandatoryReader::toDate(const char* key) const
{
    return CardTime::parseDate(toString(key));
}

} // namespace CardJson
