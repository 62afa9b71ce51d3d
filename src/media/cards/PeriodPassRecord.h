#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The period-pass record of the formats that keep a pass as a record of its
// own (DESFire v2, Ultralight C v1): product, status, length in days, issue
// and activation moments. Reading throws std::runtime_error naming the first
// key absent; a present key of the wrong JSON type reads as 0 or an invalid
// moment. An empty record holds 0 and the "never" moment.
class PeriodPassRecord
{
public:
    PeriodPassRecord();
    virtual ~PeriodPassRecord() = default;
    PeriodPassRecord(const PeriodPassRecord&) = default;
    PeriodPassRecord& operator=(const PeriodPassRecord&) = default;

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    int getProductId() const { return m_productId; }
    int getStatus() const { return m_status; }
    int getDays() const { return m_days; }
    QDateTime getIssueTimestamp() const { return m_issueTimestamp; }
    QDateTime getActivationTimestamp() const { return m_activationTimestamp; }

    void setProductId(unsigned int id) { m_productId = int(id); }
    void setStatus(unsigned int status) { m_status = int(status); }
    void setDays(unsigned int days) { m_days = int(days); }
    void setActivationTimestamp(const QDateTime& time) { m_activationTimestamp = time; }

    // Status name -> code over the five named statuses.
    QMap<QString, int> getStatusAsMap() const;
    // "EXPIRED", "ACTIVE", ...; "UNKNOWN" for any other code, 0 included.
    static QString statusToString(int status);

private:
    int m_productId = 0;
    int m_status = 0;
    int m_days = 0;
    QDateTime m_issueTimestamp;
    QDateTime m_activationTimestamp;
};
