#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <memory>

// A blacklisted smart card, from the database service's blacklist answer.
class SCBlacklistEntry
{
public:
    typedef std::shared_ptr<SCBlacklistEntry> Ptr;

    // The card-state status codes that blocking a card sets.
    // Fixed underlying type: the service may send any int.
    enum BlockReason : int {
        Stolen = 2,
        Lost = 3,
        Refunded = 4,
        OverLimit = 5,
        Monitored = 6,
        Unblocked = 8,
        Misuse = 9,
        Damaged = 13
    };

    explicit SCBlacklistEntry(const QJsonObject& json);

    int id() const;
    QString uid() const;
    QDateTime timestamp() const; // local time; invalid when not matching
    int deviceId() const;
    int cardStatus() const;
    BlockReason blockReason() const; // any int the service sends
    int userId() const;

    QString toString() const;

private:
    QJsonObject m_json;
};

Q_DECLARE_METATYPE(SCBlacklistEntry::Ptr)
Q_DECLARE_METATYPE(SCBlacklistEntry::BlockReason)
