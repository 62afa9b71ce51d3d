#pragma once

#include "data/backoffice/records/Action.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace tulvan {

// One remote action as this device carried it out on a card: made by the
// card validator, stored and reported to the back office by the action-list
// manager.
class ActionRecord
{
public:
    typedef QSharedPointer<ActionRecord> Ptr;

    // Empty: texts empty, date null, counts null, no action.
    ActionRecord() = default;
    // Copies the action's account token, counter and card UID and takes the
    // current local time as the action date.
    explicit ActionRecord(const Action::Ptr& action);

    QString accountToken() const { return m_accountToken; }
    void setAccountToken(const QString& token) { m_accountToken = token; }
    int counter() const { return m_counter; }
    void setCounter(int counter) { m_counter = counter; }
    QDateTime actionDate() const { return m_actionDate; }
    void setActionDate(const QDateTime& date) { m_actionDate = date; }
    QString deviceUuid() const { return m_deviceUuid; }
    void setDeviceUuid(const QString& uuid) { m_deviceUuid = uuid; }
    QString smartCardUid() const { return m_smartCardUid; }
    void setSmartCardUid(const QString& uid) { m_smartCardUid = uid; }
    QString snapshot() const { return m_snapshot; }
    void setSnapshot(const QString& snapshot) { m_snapshot = snapshot; }
    QVariant balanceBefore() const { return m_balanceBefore; }
    void setBalanceBefore(const QVariant& value) { m_balanceBefore = value; }
    QVariant balanceAfter() const { return m_balanceAfter; }
    void setBalanceAfter(const QVariant& value) { m_balanceAfter = value; }
    QVariant journeysBefore() const { return m_journeysBefore; }
    void setJourneysBefore(const QVariant& value) { m_journeysBefore = value; }
    QVariant journeysAfter() const { return m_journeysAfter; }
    void setJourneysAfter(const QVariant& value) { m_journeysAfter = value; }
    Action::Ptr action() const { return m_action; }
    void setAction(const Action::Ptr& action) { m_action = action; }
    QString code() const { return m_code; }
    void setCode(const QString& code) { m_code = code; }
    int sendAttempts() const { return m_sendAttempts; }
    void setSendAttempts(int attempts) { m_sendAttempts = attempts; }
    void incSendAttempts(int n = 1) { m_sendAttempts += n; }
    // The row of the executed-action store that holds this record; 0 until
    // it is stored or read back. Answers mark exactly this row.
    qint64 rowId() const { return m_rowId; }
    void setRowId(qint64 id) { m_rowId = id; }

    // The body of a completion report (neither the action nor the code).
    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_accountToken;
    int m_counter = 0;
    QDateTime m_actionDate;
    QString m_deviceUuid;
    QString m_smartCardUid;
    QString m_snapshot;
    QVariant m_balanceBefore;
    QVariant m_balanceAfter;
    QVariant m_journeysBefore;
    QVariant m_journeysAfter;
    Action::Ptr m_action;
    QString m_code;
    int m_sendAttempts = 0;
    qint64 m_rowId = 0;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::ActionRecord::Ptr)
