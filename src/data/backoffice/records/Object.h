#pragma once

#include "data/backoffice/records/JsonField.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QSharedPointer>
#include <QString>

namespace tulvan {

// Typed wrapper over one back-office record's JSON object. Fields are read
// from the object at every call, so the object stays the one source of truth
// that the caches write back to their files. Links to other records live
// beside the JSON in the derived classes and are never part of it.
template <typename T>
class Object
{
public:
    typedef QSharedPointer<T> Ptr;
    typedef QList<Ptr> List;
    typedef QMap<int, Ptr> Map;           // tables keyed by the record's id
    typedef QMultiHash<int, Ptr> MultiMap; // link tables keyed by a parent's id

    explicit Object(const QJsonObject& json)
        : m_json(json)
    {
    }
    virtual ~Object() = default;

    virtual int id() const { return JsonField::wholeInt(m_json, QStringLiteral("id")); }
    virtual int carrierId() const { return JsonField::wholeInt(m_json, QStringLiteral("carriersId")); }
    virtual void setId(int id) { m_json.insert(QStringLiteral("id"), id); }
    virtual void setCarrierId(int id) { m_json.insert(QStringLiteral("carriersId"), id); }
    virtual QJsonObject toJson() const { return m_json; }

protected:
    const QJsonObject& json() const { return m_json; }
    QJsonObject& json() { return m_json; }

    int intField(const QString& key) const { return JsonField::wholeInt(m_json, key); }
    QString textField(const QString& key) const { return JsonField::text(m_json, key); }
    bool flagField(const QString& key) const { return JsonField::flag(m_json, key); }
    double numberField(const QString& key) const { return JsonField::number(m_json, key); }

private:
    QJsonObject m_json;
};

// A record with translated texts under "multiLanguageFieldsMap": one member
// per translated field, each an object from language code to text.
template <typename T>
class MultiLangObject : public Object<T>
{
public:
    explicit MultiLangObject(const QJsonObject& json)
        : Object<T>(json)
    {
    }

    virtual QJsonObject multiLang() const
    {
        return this->json().value(QStringLiteral("multiLanguageFieldsMap")).toObject();
    }

    // Only the first translated field is ever read (keys are kept in
    // ascending order, so that is the lowest key); its name is not looked at.
    virtual QString multiLang(const QString& lang) const
    {
        const QJsonObject map = multiLang();
        if (map.isEmpty())
            return QString();
        return JsonField::text(map.begin().value().toObject(), lang);
    }

    virtual void setMultiLang(const QJsonObject& map)
    {
        this->json().insert(QStringLiteral("multiLanguageFieldsMap"), map);
    }
};

} // namespace tulvan
