#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace tulvan {

// The account of a card holder, as the back office sends it and the local
// customer store keeps it. Members it does not know travel unchanged; the
// last access time lives beside the JSON and is never written into it.
class Customer
{
public:
    typedef QSharedPointer<Customer> Ptr;

    Customer() = default;
    explicit Customer(const QJsonObject& json);

    int id() const;
    void setId(int id);
    QString uuid() const;
    void setUuid(const QString& uuid);
    QString smartCardUuid() const;
    void setSmartCardUuid(const QString& uuid); // empty writes null
    QString type() const;                       // the passenger type's code
    void setType(const QString& code);          // keeps only "code"
    QString firstname() const;
    void setFirstname(const QString& name);
    QString lastname() const;
    void setLastname(const QString& name);
    QString email() const;
    void setEmail(const QString& email);
    QString mobile() const;
    void setMobile(const QString& mobile);
    QString image() const;               // local path of the stored photo
    void setImage(const QString& path);  // empty writes null

    // Stored as local "dd/MM/yyyy hh:mm:ss"; read back in UTC.
    QDateTime accountCreationDate() const;
    void setAccountCreationDate(const QDateTime& date);

    QDateTime lastAccessTime() const;
    void setLastAccessTime(const QDateTime& time);

    QJsonObject toJson() const;
    QString toString() const;

private:
    QString text(const QString& key) const;
    void setTextOrNull(const QString& key, const QString& value);

    QJsonObject m_json;
    QDateTime m_lastAccessTime;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::Customer::Ptr)
