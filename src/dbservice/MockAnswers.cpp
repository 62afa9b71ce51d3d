/*
 * Builds the JSON answers given in the database service's place. read turns a request document
 * into id, source, method and params. hasAnswerTopic and answerTopic decide where the reply goes.
 * routes, stopGroups and fareProducts turn records of the route and fare caches into arrays, and
 * ok and error wrap such an array in the envelope of method, error object, resp and timestamp. The
 * helpers at the top format ids, check topic levels and turn linked records and passenger types
 * into objects; no state is shared between calls.
 */
#include "dbservice/MockAnswers.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonValue>

#include <cmath>

namespace {

const char* const MockAnswersTag = "[DBManager] ";

QString timestamp()
{
    // Local time to the second, with no zone and no milliseconds.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

// Strings pass as they are; whole finite numbers inside the bound print as integers, so 42.0 gives
// "42"; booleans, null, objects or a missing id give "0".
QString idText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
        // Seventeen significant digits keep a fractional id distinct when read back, so 0.1 gives
        // "0.10000000000000001".
        return QString::number(number, 'g', 17);
    }
    return QStringLiteral("0");
}

// A level is refused when empty or when it holds '/', '+', '#' or NUL, so src and id each fill
// exactly one level of the answer topic.
bool isTopicLevel(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() == 0)
            return false;
    }
    return true;
}

// Null records are skipped; each other one becomes {key: {id, code}}, for example
// [{"paymentMethod": {"id": 3, "code": "X"}}].
template <typename Linked>
QJsonArray codes(const QVector<QSharedPointer<Linked>>& list, const QString& key)
{
    QJsonArray result;
    for (const auto& record : list) {
        if (!record)
            continue;
        result.append(QJsonObject{{key, QJsonObject{{QStringLiteral("id"), record->id()},
                                                     {QStringLiteral("code"), record->code()}}}});
    }
    return result;
}

QJsonObject passengerType(const tulvan::PassengerType& type)
{
    // The description is the record's Greek ("el") text only.
    return QJsonObject{{QStringLiteral("id"), type.id()},
                       {QStringLiteral("code"), type.code()},
                       {QStringLiteral("ageFrom"), type.ageFrom()},
                       {QStringLiteral("ageTo"), type.ageTo()},
                       {QStringLiteral("description"), type.multiLang(QStringLiteral("el"))},
                       {QStringLiteral("discount"), type.discount()},
                       {QStringLiteral("gracePeriod"), type.gracePeriod()},
                       {QStringLiteral("category"), type.category()},
                       {QStringLiteral("isDefault"), type.isDefault()},
                       {QStringLiteral("active"), type.isActive()}};
}

QString publicId(const tulvan::StopGroup2::Ptr& group)
{
    // A null group gives empty text, so the fare log line shows nothing at that end.
    return group ? group->userIdentifier() : QString();
}

} // namespace

MockAnswers::Request MockAnswers::read(const QJsonDocument& doc)
{
    const QJsonObject json = doc.object();
    Request request;
    request.id = idText(json.value(QStringLiteral("id")));
    request.src = json.value(QStringLiteral("src")).toString();
    request.method = json.value(QStringLiteral("method")).toString();
    // A params value that is not an array becomes an empty array, for which axisParameter gives
    // -1.
    request.params = json.value(QStringLiteral("params")).toArray();
    return request;
}

bool MockAnswers::hasAnswerTopic(const Request& request)
{
    return isTopicLevel(request.src) && isTopicLevel(request.id);
}

QString MockAnswers::answerTopic(const Request& request)
{
    // Both values are substituted in one pass, so a "%1" inside src is not replaced again by the
    // id.
    return QStringLiteral("vorn/db/response/%1/%2").arg(request.src, request.id);
}

int MockAnswers::axisParameter(const QJsonArray& params)
{
    // Every match overwrites axis, so the last parameter wins; the name only has to contain
    // "axis_id", so "route_axis_id" also matches. A value sent as text, such as "5", reads as 0.
    int axis = -1;
    for (const QJsonValue& element : params) {
        const QJsonObject param = element.toObject();
        if (param.value(QStringLiteral("name")).toString().contains(QLatin1String("axis_id")))
            axis = param.value(QStringLiteral("value")).toInt(0);
    }
    return axis;
}

template <typename Record>
QJsonArray MockAnswers::languages(const Record& record, bool axisTexts)
{
    QJsonArray result;
    const QJsonObject map = record.multiLang();
    if (map.isEmpty())
        return result;
    const QJsonObject field = map.begin().value().toObject();
    for (auto it = field.begin(); it != field.end(); ++it) {
        // With axisTexts each language's text is asked of the record through multiLang(lang);
        // otherwise the value stored in the first field is taken as it is.
        const QJsonValue value = axisTexts ? QJsonValue(record.multiLang(it.key())) : it.value();
        result.append(QJsonObject{{QStringLiteral("lang"), it.key()}, {QStringLiteral("value"), value}});
    }
    return result;
}

QJsonArray MockAnswers::routes(const tulvan::RouteManager* routes)
{
    QJsonArray result;
    if (!routes)
        return result;
    for (const tulvan::Axis::Ptr& axis : routes->findAllAxis()) {
        // Null axes and those whose status is false are left out; allowReserveSeats is null in
        // every object.
        if (!axis || !axis->status())
            continue;
        result.append(QJsonObject{{QStringLiteral("id"), axis->id()},
                                  {QStringLiteral("allowReserveSeats"), QJsonValue::Null},
                                  {QStringLiteral("publicAxisId"), axis->userIdentifier()},
                                  {QStringLiteral("name"), languages(*axis, true)}});
    }
    return result;
}

QJsonArray MockAnswers::stopGroups(const tulvan::Axis& axis)
{
    QJsonArray result;
    // Groups and stops share one counter that only stops advance: a group takes the number its
    // first stop will get. Group A with two stops gets 1 and its stops 1 and 2; group B then gets
    // 3. A group without stops shares its number with the next group.
    int ordinal = 1;
    for (const tulvan::StopGroup2::Ptr& group : axis.stopGroups()) {
        QJsonObject groupObject{{QStringLiteral("id"), group->id()},
                                {QStringLiteral("ordinal"), ordinal},
                                {QStringLiteral("publicStopGroupId"), group->userIdentifier()},
                                {QStringLiteral("name"), languages(*group, false)}};
        QJsonArray stops;
        for (const tulvan::Stop2::Ptr& stop : group->stops()) {
            QJsonObject stopObject{{QStringLiteral("id"), stop->id()},
                                   {QStringLiteral("ordinal"), ordinal++},
                                   {QStringLiteral("name"), languages(*stop, false)},
                                   {QStringLiteral("latitude"), stop->latitude()},
                                   {QStringLiteral("longitude"), stop->longitude()},
                                   {QStringLiteral("publicStopId"), stop->userIdentifier()},
                                   {QStringLiteral("salesEnabled"), true}};
            // A stop the route cache links to no group answers null.
            const tulvan::StopGroup2::Ptr own = stop->stopGroup();
            stopObject.insert(QStringLiteral("stopGroup"),
                              own ? QJsonValue(QJsonObject{{QStringLiteral("id"), own->id()},
                                                           {QStringLiteral("name"), languages(*own, false)},
                                                           {QStringLiteral("publicStopGroupId"),
                                                            own->userIdentifier()}})
                                  : QJsonValue(QJsonValue::Null));
            stops.append(stopObject);
        }
        groupObject.insert(QStringLiteral("stops"), stops);
        result.append(groupObject);
    }
    return result;
}

QJsonArray MockAnswers::fareProducts(const tulvan::FareManager* fares, int axisId)
{
    QJsonArray result;
    if (!fares)
        return result;
    // Each product gives one object per non-null base fare; its passenger types, color and
    // position are computed once and repeated in each of those objects.
    for (const tulvan::FareProduct2::Ptr& product : fares->findFareProducts(axisId)) {
        if (!product)
            continue;
        QJsonArray passengerTypes;
        for (const tulvan::PassengerType::Ptr& type : product->passengerTypes()) {
            if (type)
                passengerTypes.append(passengerType(*type));
        }
        const QString color = product->color();
        const int position = product->position();
        for (const tulvan::BaseFare::Ptr& fare : product->baseFares()) {
            if (!fare)
                continue;
            // axisId is null in every object, color is null when empty, and position is null
            // unless above zero, so 0 and negative positions answer null.
            QJsonObject object{
                    {QStringLiteral("axisId"), QJsonValue::Null},
                    {QStringLiteral("carrierId"), product->carrierId()},
                    {QStringLiteral("color"), color.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(color)},
                    {QStringLiteral("fareDiscount"), product->fareDiscount()},
                    {QStringLiteral("fareProductId"), product->id()},
                    {QStringLiteral("fareProductName"), product->multiLang(QStringLiteral("el"))},
                    {QStringLiteral("hasExpired"), product->isExpired()},
                    {QStringLiteral("image"), QString()},
                    {QStringLiteral("isAxisFare"), fare->isAxisFare()},
                    {QStringLiteral("isCityZoneFare"), fare->isCityZoneFare()},
                    {QStringLiteral("isDaily"), product->isDailyTicket()},
                    {QStringLiteral("isPaperTicket"), product->isPaperTicket()},
                    {QStringLiteral("isReturnFee"), product->isReturnFare()},
                    {QStringLiteral("isZoneFare"), fare->isZoneFare()},
                    {QStringLiteral("passengerTypes"), passengerTypes},
                    {QStringLiteral("paymentChannel"), codes(product->paymentChannels(), QStringLiteral("paymentChannel"))},
                    {QStringLiteral("paymentMethod"), codes(product->paymentMethods(), QStringLiteral("paymentMethod"))},
                    {QStringLiteral("position"), position > 0 ? QJsonValue(position) : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("price"), product->price()},
                    {QStringLiteral("ticketMaterial"), codes(product->ticketMaterials(), QStringLiteral("ticketMaterial"))},
                    {QStringLiteral("validFrom"), product->validFrom()},
                    {QStringLiteral("validPerRoute"), false},
                    {QStringLiteral("validityPeriodMin"), product->validityPeriodMin()}};

            QJsonArray valid;
            QString fromName;
            QString toName;
            // A city-zone fare lists all its group ids as valid and takes the first and last as
            // its ends; a single id makes both ends the same group.
            if (fare->isCityZoneFare()) {
                const QList<int> ids = fare->cityZoneFareStopGroupIds();
                for (int id : ids)
                    valid.append(id);
                // Without city-zone groups the two ends have no value.
                if (!ids.isEmpty()) {
                    object.insert(QStringLiteral("fromStopGroupId"), ids.first());
                    object.insert(QStringLiteral("toStopGroupId"), ids.last());
                }
                const tulvan::StopGroup2::List groups = fare->cityZoneFareStopGroups();
                if (!groups.isEmpty()) {
                    fromName = publicId(groups.first());
                    toName = publicId(groups.last());
                }
            } else {
                // Any other fare is valid exactly for its from and to groups, in that order.
                valid = QJsonArray{fare->stopGroupFromId(), fare->stopGroupToId()};
                object.insert(QStringLiteral("fromStopGroupId"), fare->stopGroupFromId());
                object.insert(QStringLiteral("toStopGroupId"), fare->stopGroupToId());
                fromName = publicId(fare->stopGroupFrom());
                toName = publicId(fare->stopGroupTo());
            }
            object.insert(QStringLiteral("validStopGroups"), valid);

            // One log line per answered fare: the zone kind, the product's English name, the
            // public ids of the two ends and the valid group ids as compact JSON.
            qInfo().noquote().nospace()
                    << MockAnswersTag
                    << QStringLiteral("%1 | FP : %2 | %3 --> %4 | %5")
                               .arg(fare->isCityZoneFare() ? QStringLiteral(" - CITY ZONE")
                                                           : QStringLiteral(" -      ZONE"),
                                    product->multiLang(QStringLiteral("en")), fromName, toName,
                                    QString::fromUtf8(QJsonDocument(valid).toJson(QJsonDocument::Compact)));
            result.append(object);
        }
    }
    return result;
}

QJsonObject MockAnswers::ok(const QString& method, const QJsonArray& resp, const QJsonObject& extra)
{
    // An error id of 0 with empty text marks success.
    QJsonObject answer{{QStringLiteral("timestamp"), timestamp()},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("error"), QString()},
                                                            {QStringLiteral("id"), 0}}},
                       {QStringLiteral("resp"), resp}};
    // Extra keys are inserted last, so an extra "resp", "error" or "method" replaces the
    // envelope's own value.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer.insert(it.key(), it.value());
    return answer;
}

QJsonObject MockAnswers::error(const QString& method, int errorId, const QString& errorText)
{
    // resp is null and no extra fields are added, so a caller finds the failure only in the error
    // object.
    return QJsonObject{{QStringLiteral("method"), method},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("error"), errorText},
                                                            {QStringLiteral("id"), errorId}}},
                       {QStringLiteral("resp"), QJsonValue::Null},
                       {QStringLiteral("timestamp"), timestamp()}};
}
