#include "media/cards/CardJson.h"

namespace CardJson {

void throwMissing(QLatin1String key, const MissingKeyText& text)
{
    const QString message = QLatin1String(text.prefix) + key + QLatin1String(text.suffix);
    throw std::runtime_error(message.toLocal8Bit().toStdString());
}

} // namespace CardJson
