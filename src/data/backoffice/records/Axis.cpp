/*
 * Builds a route record from the back office's JSON and answers route questions through stops
 * linked to it later by setters. The constructor reduces the stop list to plain ids before storing
 * the JSON, so a record rebuilt from its own output reads the same. It also works out the two
 * loosely written flags once. stops(), stopGroups() and stopsInStopGroup() read only the axis
 * stops and stops that have been linked, and oppositeAxis() only a weak link.
 */
#include "data/backoffice/records/Axis.h"

#include <QJsonArray>
#include <QStringList>

namespace tulvan {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

Axis::Axis(const QJsonObject& json)
    : MultiLangObject<Axis>(Deferred())
{
    // The object handed back is what setJson() stores below, and the two flags after it are read
    // from it.
    QJsonObject rest = adoptPlainFields(json);
    const QString key = QStringLiteral("axisStopList");
    const QJsonArray received = rest.value(key).toArray();
    QJsonArray stopIds;
    // Each element gives exactly one id, so the rewritten array keeps the received order and
    // length; for example [{"stopId":7},{"stopId":9}] becomes [7,9].
    for (const QJsonValue& element : received) {
        // A record rebuilt from its own toJson() already holds plain ids.
        if (element.isDouble())
            stopIds.append(JsonField::wholeInt(element));
        else
            stopIds.append(JsonField::wholeInt(element.toObject(), QStringLiteral("stopId")));
    }
    // Replaces the received member; a missing or non-array member ends up as an empty array.
    rest.insert(key, stopIds);
    // Stored only after the rewrite, so the held JSON carries ids rather than the received stop
    // objects.
    setJson(rest);

    // Flags the back office writes in more than one form stay in the rest
    // as received; what they read as is worked out once here.
    const QJsonValue useAxisProducts = rest.value(QStringLiteral("useAxisProducts"));
    // A JSON boolean is taken as is; any other form counts as true when it converts to a non-zero
    // whole number.
    m_useAxisProducts = useAxisProducts.isBool() ? useAxisProducts.toBool()
                                                 : JsonField::wholeInt(useAxisProducts) != 0;
    const QJsonValue status = rest.value(QStringLiteral("status"));
    // An absent status means an active route; anything present, even null, goes through
    // JsonField::flag.
    m_status = status.isUndefined() || JsonField::flag(status);
}

QString Axis::name() const
{
    return m_name;
}

QString Axis::userIdentifier() const
{
    return m_userIdentifier;
}

int Axis::oppositeAxisId() const
{
    return m_oppositeAxisId;
}

int Axis::consortiumId() const
{
    return m_consortiumId;
}

// Counts when written as a non-zero number; a JSON boolean does not.
bool Axis::syncTriangle() const
{
    return m_syncTriangle != 0;
}

QString Axis::jointOperationCode() const
{
    return m_jointOperationCode;
}

bool Axis::circularRoute() const
{
    return m_circularRoute != 0;
}

bool Axis::useAxisProducts() const
{
    return m_useAxisProducts;
}

bool Axis::status() const
{
    return m_status;
}

AxisStop::List Axis::axisStops() const
{
    return m_axisStops.value;
}

void Axis::setAxisStops(const AxisStop::List& axisStops)
{
    m_axisStops.value = axisStops;
    // Kept as long as the record: without the room a growing list leaves.
    m_axisStops.value.squeeze();
}

Axis::Ptr Axis::oppositeAxis() const
{
    // Null once no strong reference to the opposite axis remains elsewhere, since only a weak one
    // is held here.
    return m_oppositeAxis.value.toStrongRef();
}

void Axis::setOppositeAxis(Ptr axis)
{
    m_oppositeAxis.value = axis;
}

Stop2::List Axis::stopsInStopGroup(int stopGroupId) const
{
    Stop2::List result;
    // Matches on the group's id rather than the pointer, so the copies made by stopGroups() still
    // match. Axis stops without a linked stop or group are skipped.
    for (const AxisStop::Ptr& axisStop : m_axisStops.value) {
        const Stop2::Ptr stop = axisStop->stop();
        if (!stop)
            continue;
        const StopGroup2::Ptr group = stop->stopGroup();
        if (group && group->id() == stopGroupId)
            result.append(stop);
    }
    return result;
}

StopGroup2::List Axis::stopGroups() const
{
    StopGroup2::List result;
    for (const AxisStop::Ptr& axisStop : m_axisStops.value) {
        const Stop2::Ptr stop = axisStop->stop();
        if (!stop)
            continue;
        const StopGroup2::Ptr group = stop->stopGroup();
        if (!group)
            continue;
        // Only consecutive repeats are merged, so a route that leaves a group and comes back lists
        // it again: groups A, A, B, A give A, B, A.
        if (!result.isEmpty() && result.last()->id() == group->id())
            continue;
        // An unlinked copy, so the cached group and its links stay untouched.
        result.append(StopGroup2::Ptr::create(*group));
    }
    // Each copy gets every stop of the axis in that group, so a group listed twice carries the
    // same full stop list in both entries.
    for (const StopGroup2::Ptr& group : qAsConst(result))
        group->setStops(stopsInStopGroup(group->id()));
    return result;
}

Stop2::List Axis::stops() const
{
    Stop2::List result;
    for (const AxisStop::Ptr& axisStop : m_axisStops.value) {
        if (const Stop2::Ptr stop = axisStop->stop())
            result.append(stop);
    }
    return result;
}

QString Axis::toString() const
{
    // Read once into a strong pointer so both uses below see the same axis or the same null.
    const Ptr opposite = oppositeAxis();
    const QString none = QStringLiteral("<none>;");
    QStringList lines;
    lines << QStringLiteral("--- Axis ----------------------------------------");
    lines << QStringLiteral("ID               : [%1] %2/%3")
                 .arg(QString::number(id()), userIdentifier(), name());
    lines << QStringLiteral("Opposite Axis    : [%1] %2/%3")
                 .arg(QString::number(oppositeAxisId()), opposite ? opposite->userIdentifier() : none,
                      opposite ? opposite->name() : none);
    lines << QStringLiteral("Carrier ID       : %1").arg(carrierId());
    lines << QStringLiteral("Status           : %1")
                 .arg(status() ? QStringLiteral("active") : QStringLiteral("inactive"));
    lines << QStringLiteral("Consortium ID    : %1").arg(consortiumId());
    lines << QStringLiteral("Circular Route   : %1").arg(yesNo(circularRoute()));
    lines << QStringLiteral("Use Axis FP      : %1").arg(yesNo(useAxisProducts()));
    lines << QStringLiteral("Sync Triangle    : %1").arg(yesNo(syncTriangle()));
    lines << QStringLiteral("Joint Op Code    : %1").arg(jointOperationCode());
    // Builds fresh group copies on every call, so logging does not touch the linked groups.
    const StopGroup2::List groups = stopGroups();
    lines << QStringLiteral("Stop Groups      : %1").arg(groups.size());
    for (const StopGroup2::Ptr& group : groups)
        lines << QStringLiteral("  %1").arg(group->toString());
    const Stop2::List stopList = stops();
    lines << QStringLiteral("Stops            : %1").arg(stopList.size());
    for (const Stop2::Ptr& stop : stopList)
        lines << QStringLiteral("  %1").arg(stop->toString());
    lines << QStringLiteral("-------------------------------------------------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tulvan
