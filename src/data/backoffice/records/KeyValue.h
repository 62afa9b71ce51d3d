#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

class QSqlQuery;

namespace tulvan {

// One device parameter: a key with a text value (often a JSON document in
// text form) and a description, with its row form in the local store.
class KeyValue
{
public:
    typedef QSharedPointer<KeyValue> Ptr;

    KeyValue() = default;
    explicit KeyValue(const QJsonObject& json);

    qint64 id() const; // rows may carry ids beyond the 32-bit range
    int carrierId() const;
    QString key() const;
    QString value() const;
    QString description() const;

    QJsonObject toJson() const;
    QString toString() const; // "(id) key = value"

    // Binds id, carrier id, key, value, description as positional values
    // of a prepared statement; an empty text is bound as NULL.
    void toSql(QSqlQuery& query) const;
    // Reads the query's current row, columns in the same order.
    static Ptr fromSql(const QSqlQuery& query);

    // Whether the five stored members are equal; a missing member counts
    // as null, members beyond the five are not compared.
    bool matches(const Ptr& other) const;

private:
    QString text(const QString& key) const;

    QJsonObject m_json;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::KeyValue::Ptr)
