/*
 * Wraps the JSON object of one blacklist answer and reads each field on demand. Nothing is parsed
 * in the constructor, and every getter reads m_json again. A missing or mistyped number reads 0
 * and missing text reads empty, as QJsonValue converts them. toString lays the fields out as a
 * boxed multi-line block for logs.
 */
#include "data/backoffice/records/SCBlacklistEntry.h"

#include <QJsonValue>
#include <QStringList>

SCBlacklistEntry::SCBlacklistEntry(const QJsonObject& json)
    : m_json(json)
{
}

int SCBlacklistEntry::id() const
{
    return m_json.value(QStringLiteral("id")).toInt();
}

QString SCBlacklistEntry::uid() const
{
    return m_json.value(QStringLiteral("smartCardBlacklistUid")).toString();
}

QDateTime SCBlacklistEntry::timestamp() const
{
    // The text must fit this pattern exactly. A value with fractional seconds or a zone suffix
    // gives an invalid QDateTime, which toString prints as an empty string.
    return QDateTime::fromString(m_json.value(QStringLiteral("logDate")).toString(),
                                 QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

int SCBlacklistEntry::deviceId() const
{
    return m_json.value(QStringLiteral("deviceId")).toInt();
}

int SCBlacklistEntry::cardStatus() const
{
    return m_json.value(QStringLiteral("status")).toInt();
}

SCBlacklistEntry::BlockReason SCBlacklistEntry::blockReason() const
{
    // The int is cast without any range check.
    return static_cast<BlockReason>(m_json.value(QStringLiteral("reason")).toInt());
}

int SCBlacklistEntry::userId() const
{
    return m_json.value(QStringLiteral("userId")).toInt();
}

QString SCBlacklistEntry::toString() const
{
    QStringList lines;
    lines << QStringLiteral("+--- BLACKLIST ENTRY --------------------");
    lines << QStringLiteral("| Entry ID     : ") + QString::number(id());
    lines << QStringLiteral("| Card UID     : ") + uid();
    lines << QStringLiteral("| Card Status  : ") + QString::number(cardStatus());
    // The reason is printed as its number, so a value outside the enum shows just as it arrived.
    lines << QStringLiteral("| Block Reason : ") + QString::number(static_cast<int>(blockReason()));
    lines << QStringLiteral("| Block Date   : ") + timestamp().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    lines << QStringLiteral("| Block Device : ") + QString::number(deviceId());
    lines << QStringLiteral("| Block User   : ") + QString::number(userId());
    lines << QStringLiteral("+-----------------------------------------");
    return lines.join(QLatin1Char('\n'));
}
