#pragma once

#include "data/backoffice/records/JsonField.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1String>
#include <QMap>
#include <QMultiHash>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace tulvan {

// A record's link to other records: a copy of the record is the same
// back-office row, unlinked, so the link is not copied with it.
template <typename V>
struct RecordLink {
    V value;
    RecordLink() = default;
    RecordLink(const RecordLink&) {}
    RecordLink& operator=(const RecordLink&) { return *this; }
};

// Typed wrapper over one back-office record. The members callers read are
// parsed once, at construction, into plain fields; every other member (and
// a read member whose JSON form is not the plain one, such as an id sent as
// text) is kept as received in the "rest", held as compact JSON text and
// parsed when asked for. toJson() puts both back together, so what the
// caches write to their files is exactly what they received, while a record
// costs a few words and a short text instead of a JSON tree (Qt's in-memory
// JSON takes several times the size of its text).
//
// A record with plain fields lists them once, in a static template
//     template <typename Self, typename Visit>
//     static void plainFields(Self& self, Visit&& visit)
//     { visit("axisId", self.m_axisId); ... }
// names Object<T> its friend and calls adoptPlainFields() in its
// constructor; toJson() writes them back. Links to other records live
// beside the fields in the derived classes and are never part of the JSON.
template <typename T>
class Object
{
public:
    typedef QSharedPointer<T> Ptr;
    typedef QVector<Ptr> List;
    typedef QMap<int, Ptr> Map;           // tables keyed by the record's id
    typedef QMultiHash<int, Ptr> MultiMap; // link tables keyed by a parent's id

    explicit Object(const QJsonObject& json)
    {
        adopt(json, [](auto&&...) { return false; });
    }
    virtual ~Object() = default;

    virtual int id() const { return m_id; }
    virtual int carrierId() const { return m_carrierId; }
    virtual void setId(int id) { setPlain(IdField, QLatin1String("id"), m_id, id); }
    virtual void setCarrierId(int id) { setPlain(CarrierField, QLatin1String("carriersId"), m_carrierId, id); }
    // For the caches, which link records: a record just received may be
    // linked in place by the one cache that claims it, as no reader can
    // see it yet; once a cache has published it, it is never changed again
    // and linking works on a copy. A copy starts unclaimed.
    bool claimForLinking() const
    {
        quint8 expected = Unclaimed;
        return m_linking.compare_exchange_strong(expected, Claimed);
    }
    bool isClaimedForLinking() const { return m_linking.load(std::memory_order_relaxed) == Claimed; }
    void markPublished() const { m_linking.store(Published, std::memory_order_relaxed); }

    virtual QJsonObject toJson() const
    {
        QJsonObject json = this->json();
        putPlain(json, IdField, QLatin1String("id"), m_id);
        putPlain(json, CarrierField, QLatin1String("carriersId"), m_carrierId);
        writePlain(json);
        return json;
    }

protected:
    // For derived records: they adopt their JSON in their own constructor,
    // once their fields exist.
    struct Deferred {};
    explicit Object(Deferred) {}
    Object(const Object& other)
        : m_restText(other.m_restText)
        , m_id(other.m_id)
        , m_carrierId(other.m_carrierId)
        , m_plain(other.m_plain)
    {
    }
    Object& operator=(const Object& other)
    {
        m_restText = other.m_restText;
        m_id = other.m_id;
        m_carrierId = other.m_carrierId;
        m_plain = other.m_plain;
        return *this;
    }

    // The members not held as plain fields, as received (parsed anew at
    // every call: for constructors and seldom-read members).
    QJsonObject json() const
    {
        return m_restText.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(m_restText).object();
    }
    void setJson(const QJsonObject& rest)
    {
        if (rest.isEmpty()) {
            m_restText = QByteArray();
            return;
        }
        m_restText = QJsonDocument(rest).toJson(QJsonDocument::Compact);
        m_restText.squeeze();
    }

    // Reading rules of members kept in the rest (see JsonField).
    int intField(const QString& key) const { return JsonField::wholeInt(json(), key); }
    QString textField(const QString& key) const { return JsonField::text(json(), key); }
    bool flagField(const QString& key) const { return JsonField::flag(json(), key); }
    double numberField(const QString& key) const { return JsonField::number(json(), key); }

    // Splits json into the plain fields fieldsOf visits and the rest, which
    // it returns for the constructor to read what it works out once.
    template <typename Fields>
    QJsonObject adopt(const QJsonObject& json, Fields fieldsOf)
    {
        QJsonObject rest;
        for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
            const QString key = it.key();
            const QJsonValue value = it.value();
            if (take(key, value, IdField, QLatin1String("id"), m_id, rest)
                || take(key, value, CarrierField, QLatin1String("carriersId"), m_carrierId, rest))
                continue;
            int field = FirstDerivedField;
            bool taken = false;
            fieldsOf([&](const char* name, auto& member) {
                if (!taken)
                    taken = take(key, value, field, QLatin1String(name), member, rest);
                ++field;
            });
            if (!taken)
                rest.insert(key, value);
        }
        setJson(rest);
        return rest;
    }

    // For a record that lists its plain fields: adopt() with them, from its
    // own constructor (the object is a T from there on).
    QJsonObject adoptPlainFields(const QJsonObject& json)
    {
        return adopt(json, [this](auto&& visit) { T::plainFields(static_cast<T&>(*this), visit); });
    }

    // Writes the derived record's plain fields into json: the ones it
    // lists, if it does.
    virtual void writePlain(QJsonObject& json) const { putListedFields<T>(json, 0); }

    template <typename Fields>
    void putPlainFields(QJsonObject& json, Fields fieldsOf) const
    {
        int field = FirstDerivedField;
        fieldsOf([&](const char* name, const auto& member) { putPlain(json, field++, QLatin1String(name), member); });
    }

private:
    enum { IdField = 0, CarrierField = 1, FirstDerivedField = 2 };

    struct IgnoreField {
        template <typename V>
        void operator()(const char*, const V&) const
        {
        }
    };
    template <typename U>
    auto putListedFields(QJsonObject& json, int) const
            -> decltype(U::plainFields(std::declval<const U&>(), IgnoreField()), void())
    {
        putPlainFields(json, [this](auto&& visit) { U::plainFields(static_cast<const U&>(*this), visit); });
    }
    template <typename U>
    void putListedFields(QJsonObject&, long) const
    {
    }
    enum : quint8 { Unclaimed, Claimed, Published };

    // A plain value's JSON form is exactly what it is written back as.
    static bool isPlain(const QJsonValue& v, const int*)
    {
        if (!v.isDouble())
            return false;
        const double d = v.toDouble();
        return JsonField::wholeInt(v) == d && !(d == 0 && std::signbit(d));
    }
    static bool isPlain(const QJsonValue& v, const qint64*)
    {
        if (!v.isDouble())
            return false;
        const double d = v.toDouble();
        // 2^63 itself is not representable, so compare strictly.
        return std::isfinite(d) && std::trunc(d) == d && d > -9.2e18 && d < 9.2e18
            && !(d == 0 && std::signbit(d));
    }
    static bool isPlain(const QJsonValue& v, const QString*) { return v.isString(); }
    static bool isPlain(const QJsonValue& v, const bool*) { return v.isBool(); }
    static bool isPlain(const QJsonValue& v, const double*) { return v.isDouble(); }

    static void read(const QJsonValue& v, int& out) { out = JsonField::wholeInt(v); }
    static void read(const QJsonValue& v, qint64& out) { out = isPlain(v, &out) ? qint64(v.toDouble()) : 0; }
    static void read(const QJsonValue& v, QString& out) { out = JsonField::text(v); }
    static void read(const QJsonValue& v, bool& out) { out = JsonField::flag(v); }
    static void read(const QJsonValue& v, double& out) { out = JsonField::number(v); }

    // True when key is name: the member then holds what its reading rule
    // gives, and the value is either plain or kept in the rest as received.
    template <typename V>
    bool take(const QString& key, const QJsonValue& value, int field, QLatin1String name, V& member,
              QJsonObject& rest)
    {
        if (key != name)
            return false;
        read(value, member);
        if (isPlain(value, &member))
            m_plain |= 1u << field;
        else
            rest.insert(key, value);
        return true;
    }

    template <typename V>
    void putPlain(QJsonObject& json, int field, QLatin1String name, const V& member) const
    {
        if (m_plain & (1u << field))
            json.insert(name, QJsonValue(member));
    }

    template <typename V>
    void setPlain(int field, QLatin1String name, V& member, V value)
    {
        member = value;
        m_plain |= 1u << field;
        QJsonObject rest = json();
        if (rest.contains(name)) {
            rest.remove(name);
            setJson(rest);
        }
    }

    QByteArray m_restText; // compact JSON of the rest; empty when none
    int m_id = 0;
    int m_carrierId = 0;
    // Bit per field, present and plain: id, carriersId and up to 14 of the
    // record's own (FareProduct2 has the most, 12). Two bytes, so that the
    // derived record's first members pack behind it.
    quint16 m_plain = 0;
    mutable std::atomic<quint8> m_linking{Unclaimed};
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
        return JsonField::text(firstTranslations(), lang);
    }

    // The first translated field: language code to text (empty when none).
    // Reading it parses the record's stored text: a caller that wants several
    // languages takes it once.
    QJsonObject firstTranslations() const
    {
        const QJsonObject map = multiLang();
        return map.isEmpty() ? QJsonObject() : map.begin().value().toObject();
    }

    virtual void setMultiLang(const QJsonObject& map)
    {
        QJsonObject rest = this->json();
        rest.insert(QStringLiteral("multiLanguageFieldsMap"), map);
        this->setJson(rest);
    }

protected:
    using Deferred = typename Object<T>::Deferred;
    explicit MultiLangObject(Deferred deferred)
        : Object<T>(deferred)
    {
    }
};

} // namespace tulvan
