/*
 * Builds an executed-action record from a remote action and renders it either as a
 * completion-report body or as a log block. The constructor that takes an action copies the
 * action's identifying fields once. After that, the setters decide what toJson() sends, not the
 * action. The action pointer is read only by toString(), for the id it shows.
 */
#include "data/backoffice/records/ActionRecord.h"

#include <QJsonValue>
#include <QStringList>

namespace tulvan {

// The action date is the moment of construction, not the action's own actionDate(). With a null
// action only this date is set, and the other fields keep their defaults: empty texts and counter
// 0.
ActionRecord::ActionRecord(const Action::Ptr& action)
    : m_actionDate(QDateTime::currentDateTime())
    , m_action(action)
{
    if (action) {
        m_accountToken = action->accountToken();
        m_counter = action->counter();
        m_smartCardUid = action->smartCardUuid();
    }
}

QJsonObject ActionRecord::toJson() const
{
    QJsonObject body;
    body.insert(QStringLiteral("accountToken"), m_accountToken);
    body.insert(QStringLiteral("counter"), m_counter);
    // Sent in the back office's day-first form, as the held date's clock time with no zone; a null
    // date gives an empty text.
    body.insert(QStringLiteral("actionDate"), m_actionDate.toString(Action::dateFormat()));
    body.insert(QStringLiteral("deviceUuid"), m_deviceUuid);
    body.insert(QStringLiteral("smartCardUuid"), m_smartCardUid);
    // A number stays a number; a count read back as a NULL column is a
    // null text and goes out as an empty string.
    body.insert(QStringLiteral("balanceAfter"), QJsonValue::fromVariant(m_balanceAfter));
    body.insert(QStringLiteral("balanceBefore"), QJsonValue::fromVariant(m_balanceBefore));
    body.insert(QStringLiteral("journeysAfter"), QJsonValue::fromVariant(m_journeysAfter));
    body.insert(QStringLiteral("journeysBefore"), QJsonValue::fromVariant(m_journeysBefore));
    body.insert(QStringLiteral("snapshot"), m_snapshot);
    return body;
}

QString ActionRecord::toString() const
{
    QStringList lines;
    lines << QStringLiteral("--- ACTION RECORD ---------------------------------------");
    // A record without an action shows id 0 here.
    lines << QStringLiteral("Action ID          : %1").arg(m_action ? m_action->id() : 0);
    lines << QStringLiteral("Account Token      : %1").arg(m_accountToken);
    lines << QStringLiteral("Action Counter     : %1").arg(m_counter);
    lines << QStringLiteral("Action Date        : %1").arg(m_actionDate.toString(Action::dateFormat()));
    lines << QStringLiteral("Device UUID        : %1").arg(m_deviceUuid);
    lines << QStringLiteral("Smart Card UID     : %1").arg(m_smartCardUid);
    lines << QStringLiteral("FP/PT Code         : %1").arg(m_code);
    lines << QStringLiteral("Send Attempts      : %1").arg(m_sendAttempts);
    lines << QStringLiteral("-------------------------------------------------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
