/*
 * Builds one fare product from an element of the on-board unit's fare message, reading scalars
 * with Qt's JSON defaults, so a missing or mistyped key gives 0, an empty string or false. Payment
 * methods, payment channels and ticket materials become id-to-code maps, passenger types an
 * id-keyed map, and valid stop groups a vector in message order. The from and to stop groups tell
 * an absent key (the anywhere flag plus AnyStopGroup) from a present one. Of the methods here,
 * only setActive changes a product after construction; the fare rule in RouteFareRules.cpp reads
 * the getters to decide which products are valid in a zone.
 */
#include "data/obu/FareProduct.h"

#include <QDebug>
#include <QJsonArray>

namespace tulvan {

namespace {

// "paymentMethod", "paymentChannel" and "ticketMaterial" are arrays of link
// objects that hold, under the array's own key, an object with "id" and
// "code". The first code of an id wins.
QMap<int, QString> readCodeLinks(const QJsonObject& json, const QString& key)
{
    QMap<int, QString> codes;
    // A missing key or a non-array value reads as an empty array, so the map stays empty.
    const QJsonArray links = json.value(key).toArray();
    for (const QJsonValue& link : links) {
        // A link without the nested object reads as an empty object, giving id 0 and an empty
        // code. Example: two links for id 3 with codes "CASH" then "CARD" give {3: "CASH"}.
        const QJsonObject target = link.toObject().value(key).toObject();
        const int id = target.value(QLatin1String("id")).toInt();
        if (!codes.contains(id))
            codes.insert(id, target.value(QLatin1String("code")).toString());
    }
    return codes;
}

FareProduct::PassengerType readPassengerType(const QJsonObject& json)
{
    FareProduct::PassengerType type;
    type.id = json.value(QLatin1String("id")).toInt();
    type.ageFrom = json.value(QLatin1String("ageFrom")).toInt();
    type.ageTo = json.value(QLatin1String("ageTo")).toInt();
    type.code = json.value(QLatin1String("code")).toString();
    type.description = json.value(QLatin1String("description")).toString();
    const QJsonValue discount = json.value(QLatin1String("discount"));
    // A non-numeric discount, such as the string "0.5", reads as 0.0.
    type.discount = discount.isDouble() ? discount.toDouble() : 0.0;
    type.gracePeriod = json.value(QLatin1String("gracePeriod")).toString();
    type.category = json.value(QLatin1String("category")).toInt();
    // Sent as integers; a JSON boolean reads as false.
    type.isDefault = json.value(QLatin1String("default")).toInt() != 0;
    // Same integer rule as "default": a JSON true reads as false.
    type.active = json.value(QLatin1String("active")).toInt() != 0;
    return type;
}

} // namespace

FareProduct::FareProduct(const QJsonObject& json)
    : m_id(json.value(QLatin1String("fareProductId")).toInt())
    , m_fareDiscount(json.value(QLatin1String("fareDiscount")).toInt())
    , m_validityPeriodMin(json.value(QLatin1String("validityPeriodMin")).toInt())
    , m_axisId(json.value(QLatin1String("axisId")).toInt())
    , m_numberOfTrips(json.value(QLatin1String("numberOfTrips")).toInt())
    , m_name(json.value(QLatin1String("fareProductName")).toString())
    , m_image(json.value(QLatin1String("image")).toString())
    , m_validFrom(json.value(QLatin1String("validFrom")).toString())
    , m_isReturnFee(json.value(QLatin1String("isReturnFee")).toBool())
    , m_price(json.value(QLatin1String("price")).toDouble())
    , m_validPerRoute(json.value(QLatin1String("validPerRoute")).toBool())
    , m_isAxisFare(json.value(QLatin1String("isAxisFare")).toBool())
    , m_isZoneFare(json.value(QLatin1String("isZoneFare")).toBool())
    , m_isCityZoneFare(json.value(QLatin1String("isCityZoneFare")).toBool())
{
    // An absent side means "from/to anywhere"; a present null is zone 0.
    const QLatin1String fromKey("fromStopGroupId");
    // contains() is used rather than value(): {"fromStopGroupId": null} gives fromAnywhere false
    // and id 0, while a missing key gives fromAnywhere true and AnyStopGroup.
    m_fromAnywhere = !json.contains(fromKey);
    m_fromStopGroupId = m_fromAnywhere ? AnyStopGroup : json.value(fromKey).toInt();
    const QLatin1String toKey("toStopGroupId");
    m_toAnywhere = !json.contains(toKey);
    m_toStopGroupId = m_toAnywhere ? AnyStopGroup : json.value(toKey).toInt();

    m_paymentMethods = readCodeLinks(json, QStringLiteral("paymentMethod"));
    m_paymentChannels = readCodeLinks(json, QStringLiteral("paymentChannel"));
    m_ticketMaterials = readCodeLinks(json, QStringLiteral("ticketMaterial"));

    // Duplicate ids keep the first entry, and a non-object element becomes a type with id 0.
    const QJsonArray types = json.value(QLatin1String("passengerTypes")).toArray();
    for (const QJsonValue& element : types) {
        const PassengerType type = readPassengerType(element.toObject());
        if (!m_passengerTypes.contains(type.id))
            m_passengerTypes.insert(type.id, type);
    }

    // Elements that are not integral numbers are stored as 0, in message order.
    const QJsonArray zones = json.value(QLatin1String("validStopGroups")).toArray();
    m_validStopGroupIds.reserve(zones.size());
    for (const QJsonValue& zone : zones)
        m_validStopGroupIds.append(zone.toInt());
}

// Keeps only the description of each passenger type, keyed by its id.
QMap<int, QString> FareProduct::getPassengerTypes() const
{
    QMap<int, QString> names;
    for (auto it = m_passengerTypes.cbegin(); it != m_passengerTypes.cend(); ++it)
        names.insert(it.key(), it->description);
    return names;
}

QString FareProduct::type() const
{
    // A product flagged both as axis and as zone fare reports "AxisFare", because that flag is
    // tested first.
    if (m_isAxisFare)
        return QStringLiteral("AxisFare");
    if (m_isZoneFare)
        return QStringLiteral("SpecialOffer");
    if (m_isCityZoneFare)
        return QStringLiteral("CityZoneFare");
    return QString();
}

void FareProduct::setActive(bool active)
{
    qDebug().noquote().nospace() << "[tulvan.fareProduct] " << (active ? "Enabling" : "Disabling")
                                 << " FareProduct '" << m_name << "' " << "(" << "id=" << m_id
                                 << ", " << "fromSG=" << m_fromStopGroupId << ", " << "toSG="
                                 << m_toStopGroupId << ", " << "type=" << type() << ")";
    m_active = active;
}

QString FareProduct::toString() const
{
    // Id 12, name "Single" and an axis fare give "(12) Single (AxisFare)"; with no type flag set
    // it ends in "()".
    return QStringLiteral("(%1) %2 (%3)").arg(m_id).arg(m_name, type());
}

} // namespace tulvan
