/*
 * Reads the messages other programs send to the orchestrator into the plain structs of VEKInputs.h
 * and builds the one message sent back out. The shared parseObject counts an empty payload as an
 * empty object and marks other non-JSON text as malformed. A configuration change is checked
 * against the fixed ChangeableSettings table: findSetting looks up each group and name, and
 * valueOf converts the value to the listed type. The basket and inspection readers only check for
 * their keys. issueRequest turns a Basket into a JSON array of ticket objects.
 */
#include "app/VEKInputs.h"

#include "runtime/JsonPayload.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace VEKInputs {

namespace {

enum class Kind { Text, Integer, Boolean };

struct Setting
{
    const char* group;
    const char* name;
    Kind kind;
};

// The only settings parseSetConfig accepts, each with the JSON type its value must have. Group and
// name are matched case-sensitively.
const Setting ChangeableSettings[] = {
    {"vek", "obu_host", Kind::Text},
    {"vek", "obu_port", Kind::Integer},
    {"vek", "obu_username", Kind::Text},
    {"vek", "obu_password", Kind::Text},
    {"validator", "passbackTime", Kind::Integer},
    {"validator", "qr_passback", Kind::Boolean},
    {"validator", "checkPassengerType", Kind::Boolean},
};

// A linear search that returns a pointer into the static table, or nullptr for an unknown group
// and name pair.
const Setting* findSetting(const QString& group, const QString& name)
{
    for (const Setting& setting : ChangeableSettings) {
        if (group == QLatin1String(setting.group) && name == QLatin1String(setting.name))
            return &setting;
    }
    return nullptr;
}

// A value of the setting's type, or an invalid QVariant.
QVariant valueOf(const QJsonValue& value, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return value.isString() ? QVariant(value.toString()) : QVariant();
    case Kind::Boolean:
        return value.isBool() ? QVariant(value.toBool()) : QVariant();
    case Kind::Integer: {
        // JSON numbers arrive as doubles. For example, 1883 and 1883.0 pass, 1883.5 fails the
        // floor test, and 3e9 exceeds the int range, so it gives an invalid QVariant.
        if (!value.isDouble())
            return QVariant();
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::floor(number) != number
            || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return QVariant();
        return QVariant(static_cast<int>(number));
    }
    }
    return QVariant();
}

// Empty payloads count as an empty object; false for other non-JSON text.
bool parseObject(const QByteArray& payload, QJsonObject& object)
{
    if (payload.isEmpty()) {
        object = QJsonObject();
        return true;
    }
    // A JSON array passes this error check, but object() then yields an empty object.
    QJsonParseError error;
    const QJsonDocument document = manager::parseJsonPayload(payload, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    object = document.object();
    return true;
}

} // namespace

SetConfig parseSetConfig(const QByteArray& payload)
{
    SetConfig result;
    QJsonObject message;
    if (!parseObject(payload, message)) {
        result.malformed = true;
        result.loggable = QStringLiteral("(not JSON, not shown)");
        return result;
    }

    // The log copy drops only vek/obu_password and is built from the whole message before any
    // filtering.
    QJsonObject shown = message;
    QJsonObject vek = shown.value(QStringLiteral("vek")).toObject();
    if (vek.contains(QStringLiteral("obu_password"))) {
        vek.remove(QStringLiteral("obu_password"));
        shown.insert(QStringLiteral("vek"), vek);
    }
    result.loggable = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));

    // For example, {"vek":{"obu_port":1883,"x":1},"foo":2} gives the setting vek/obu_port=1883 and
    // ignores vek/x and foo. A top-level value that is not an object is ignored under its group
    // name alone.
    for (auto group = message.constBegin(); group != message.constEnd(); ++group) {
        if (!group.value().isObject()) {
            result.ignored << group.key();
            continue;
        }
        const QJsonObject entries = group.value().toObject();
        for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
            const QString key = group.key() + QLatin1Char('/') + entry.key();
            const Setting* setting = findSetting(group.key(), entry.key());
            const QVariant value = setting ? valueOf(entry.value(), setting->kind) : QVariant();
            if (value.isValid())
                result.settings.insert(key, value);
            else
                result.ignored << key;
        }
    }
    return result;
}

BasketMessage parseBasketMessage(const QByteArray& payload)
{
    BasketMessage result;
    if (!parseObject(payload, result.object)) {
        result.malformed = true;
        return result;
    }
    // Only the key's presence is checked, not the type of its value.
    result.hasTickets = result.object.contains(QStringLiteral("tickets"));
    return result;
}

InspectionState parseInspectionState(const QByteArray& payload)
{
    InspectionState result;
    QJsonObject message;
    // A malformed payload leaves message empty, so missingKey is also set and inView stays false.
    if (!parseObject(payload, message))
        result.malformed = true;
    if (!message.contains(QStringLiteral("inView"))) {
        result.missingKey = true;
        return result;
    }
    // toBool(false) turns a string "true" or the number 1 into false.
    result.inView = message.value(QStringLiteral("inView")).toBool(false);
    return result;
}

QJsonArray issueRequest(const Basket& basket)
{
    QJsonArray request;
    // QMap iterates in ascending key order, so the array follows the basket's int keys.
    const QMap<int, Basket::ticket> tickets = basket.getTickets();
    for (const Basket::ticket& ticket : tickets) {
        request.append(QJsonObject{
            {QStringLiteral("axisId"), Basket::getAxisId(ticket)},
            {QStringLiteral("currentStopId"), Basket::getCurrentStopId(ticket)},
            {QStringLiteral("fareProductId"), Basket::getFareProductId(ticket)},
            {QStringLiteral("fareProductName"), Basket::getFareProductName(ticket)},
            {QStringLiteral("fromStopId"), Basket::getFromStopId(ticket)},
            {QStringLiteral("fromStopGroupId"), Basket::getFromStopGroupId(ticket)},
            {QStringLiteral("materialId"), Basket::getMaterialId(ticket)},
            {QStringLiteral("passengerType"), Basket::getPassengerType(ticket)},
            {QStringLiteral("paymentChannel"), Basket::getPaymentChannel(ticket)},
            {QStringLiteral("paymentMethodId"), Basket::getPaymentMethodId(ticket)},
            {QStringLiteral("price"), Basket::getPrice(ticket)},
            {QStringLiteral("routeExecutionId"), Basket::getRouteExecutionId(ticket)},
            {QStringLiteral("routeExecutionUuid"), Basket::getRouteExecutionUuid(ticket)},
            {QStringLiteral("routeId"), Basket::getRouteId(ticket)},
            {QStringLiteral("seatNumber"), Basket::getSeatNumber(ticket)},
            {QStringLiteral("toStopGroupId"), Basket::getToStopGroupId(ticket)},
            {QStringLiteral("toStopId"), Basket::getToStopId(ticket)},
            {QStringLiteral("departureDate"), Basket::getDepartureDate(ticket)}});
    }
    return request;
}

} // namespace VEKInputs
