/*
 * Shortens outside text for log lines: past LogExcerptLength it keeps the first 4096 characters or
 * bytes and appends the whole size with its unit.
 */
#include "runtime/LogExcerpt.h"

namespace manager {

namespace {

QString cut(const QString& beginning, qint64 size, const char* unit)
{
    return beginning + QStringLiteral(" ... [cut, ") + QString::number(size) + QLatin1Char(' ')
           + QLatin1String(unit) + QLatin1Char(']');
}

} // namespace

QString logExcerpt(const QString& text)
{
    if (text.size() <= LogExcerptLength)
        return text;
    return cut(text.left(LogExcerptLength), text.size(), "characters");
}

QString logExcerpt(const QByteArray& bytes)
{
    if (bytes.size() <= LogExcerptLength)
        return QString::fromUtf8(bytes);
    // The cut counts bytes, so it may fall inside a multi-byte character, which fromUtf8 shows as
    // a replacement character.
    return cut(QString::fromUtf8(bytes.left(LogExcerptLength)), bytes.size(), "bytes");
}

} // namespace manager
