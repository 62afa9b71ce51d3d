#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace tulvan {

// One order of the back office that a passenger's card carries out the next
// time it is presented. Holds the object exactly as received and never
// changes it, so actions may be shared between threads freely.
class Action
{
public:
    typedef QSharedPointer<Action> Ptr;
    typedef QList<Ptr> List;

    explicit Action(const QJsonObject& json = QJsonObject());
    static Ptr fromJson(const QJsonObject& json);

    int id() const;
    QString accountToken() const;
    QString smartCardUuid() const;
    QString status() const;
    int counter() const;
    QString transactionType() const;
    QString fareProductCode() const;
    QString passengerTypeCode() const;
    QDateTime passengerTypeExpirationDate() const; // local time
    QDateTime actionDate() const;                  // local time

    QJsonObject toJson() const;

    // Base64 of the object's indented JSON text, and back; a text that does
    // not decode to a JSON object gives an action over an empty object.
    QString snapshot() const;
    static Ptr fromSnapshot(const QString& text);

    QString toString() const;

    // "dd/MM/yyyy hh:mm:ss", the back office's form of dates.
    static QString dateFormat();

private:
    QJsonObject m_json;
    // Read once: the validation looks actions up by card on every tap.
    QString m_smartCardUuid;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::Action::Ptr)
