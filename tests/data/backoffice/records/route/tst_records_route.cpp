// The route-network records: an axis's stops, its stop groups with runs of
// one group collapsed, and the text forms written to the log.
#include "data/backoffice/records/Records.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tulvan;

namespace {

// An unparsable text gives a null document, whose object() is empty, so a test using this helper
// would see a record built from no fields.
QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonObject names(const QString& en, const QString& el)
{
    QJsonObject texts{{QStringLiteral("en"), en}, {QStringLiteral("el"), el}};
    // The names sit under multiLanguageFieldsMap.name keyed by language, which is how the group
    // and axis records show "A en/A el" in their text forms.
    return QJsonObject{{QStringLiteral("multiLanguageFieldsMap"), QJsonObject{{QStringLiteral("name"), texts}}}};
}

// The identifier is also the base of both names, so group "A" prints as "A/A en/A el" in the
// expected log text.
StopGroup2::Ptr makeGroup(int id, const QString& identifier)
{
    QJsonObject json = names(identifier + QStringLiteral(" en"), identifier + QStringLiteral(" el"));
    json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("userIdentifier"), identifier);
    return StopGroup2::Ptr::create(json);
}

// The link is made from both sides, and the group's stop list grows in creation order, which is
// why group A later reads {1, 2, 5, 99}.
Stop2::Ptr makeStop(int id, const StopGroup2::Ptr& group)
{
    // Names follow "S<id>", so stop 3 prints as "S3".
    auto stop = Stop2::Ptr::create(
        QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("S%1").arg(id)}});
    if (group) {
        stop->setStopGroup(group);
        group->setStops(group->stops() << stop);
    }
    return stop;
}

AxisStop::Ptr makeAxisStop(int ordinal, const Stop2::Ptr& stop)
{
    // Ordinals here run 1..5 from init, then 6 and 7 when a test appends axis stops.
    auto axisStop = AxisStop::Ptr::create(QJsonObject{{QStringLiteral("ordinal"), ordinal}});
    axisStop->setStop(stop);
    return axisStop;
}

// Comparing plain id lists lets QCOMPARE print readable values when a check fails.
QList<int> ids(const Stop2::List& stops)
{
    QList<int> result;
    for (const Stop2::Ptr& stop : stops)
        result << stop->id();
    return result;
}

} // namespace

// Qt Test calls init before each slot, so every test starts from a freshly built axis and its
// records.
class TestRecordsRoute : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void stopGroupRunsCollapse();
    void stopGroupsAreUnlinkedCopies();
    void stopsSkipAxisStopsWithoutStop();
    void axisToString();
    void axisToStringWithoutLinks();
    void stopAndGroupToString();
    void mutualLinksDoNotKeepRecordsAlive();

private:
    // The test's own handles on groups A and B; the lifetime test drops these to see whether the
    // records die.
    StopGroup2::Ptr m_a;
    StopGroup2::Ptr m_b;
    // Holds stops 1..5 in axis order; makeStop also stores them in their groups.
    Stop2::List m_stops;
    Axis::Ptr m_axis;
};

// Stops 1..5 along an axis in groups A, A, B, B, A.
void TestRecordsRoute::init()
{
    m_a = makeGroup(10, QStringLiteral("A"));
    m_b = makeGroup(20, QStringLiteral("B"));
    m_stops = {makeStop(1, m_a), makeStop(2, m_a), makeStop(3, m_b), makeStop(4, m_b), makeStop(5, m_a)};
    QJsonObject json = names(QStringLiteral("Line one"), QStringLiteral("Grammi ena"));
    json.insert(QStringLiteral("id"), 7);
    json.insert(QStringLiteral("name"), QStringLiteral("Line 1"));
    json.insert(QStringLiteral("userIdentifier"), QStringLiteral("L1"));
    // Id 8 matches the opposite axis that axisToString builds and links.
    json.insert(QStringLiteral("oppositeAxisId"), 8);
    json.insert(QStringLiteral("carriersId"), 2);
    json.insert(QStringLiteral("consortiumId"), 4);
    // The value 1 prints as "Circular Route : yes"; an axis without this key prints "no".
    json.insert(QStringLiteral("circularRoute"), 1);
    json.insert(QStringLiteral("useAxisProducts"), true);
    json.insert(QStringLiteral("jointOperationCode"), QStringLiteral("J9"));
    m_axis = Axis::Ptr::create(json);
    AxisStop::List axisStops;
    for (int i = 0; i < m_stops.size(); ++i)
        axisStops << makeAxisStop(i + 1, m_stops.at(i));
    m_axis->setAxisStops(axisStops);
}

void TestRecordsRoute::stopGroupRunsCollapse()
{
    // The runs A,A / B,B / A become three entries; the last A stays separate because B lies
    // between it and the first run.
    const StopGroup2::List groups = m_axis->stopGroups();
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups.at(0)->id(), 10);
    QCOMPARE(groups.at(1)->id(), 20);
    QCOMPARE(groups.at(2)->id(), 10);
    // Each visit of A holds all of the axis's A stops.
    QCOMPARE(ids(groups.at(0)->stops()), (QList<int>{1, 2, 5}));
    QCOMPARE(ids(groups.at(1)->stops()), (QList<int>{3, 4}));
    QCOMPARE(ids(groups.at(2)->stops()), (QList<int>{1, 2, 5}));
    QCOMPARE(ids(m_axis->stopsInStopGroup(10)), (QList<int>{1, 2, 5}));
    // An id with no stops on the axis gives an empty list, not an error.
    QCOMPARE(ids(m_axis->stopsInStopGroup(99)), QList<int>{});
}

void TestRecordsRoute::stopGroupsAreUnlinkedCopies()
{
    // Added after init, so the cached group A now holds four stops while only three are on the
    // axis.
    const Stop2::Ptr outsider = makeStop(99, m_a); // in A but not on the axis
    const StopGroup2::List groups = m_axis->stopGroups();
    // Pointer inequality shows a distinct object, while the equal JSON shows the same fields were
    // carried over.
    QVERIFY(groups.at(0) != m_a);
    QCOMPARE(groups.at(0)->toJson(), m_a->toJson());
    QCOMPARE(ids(groups.at(0)->stops()), (QList<int>{1, 2, 5}));
    // The cached group keeps its own stops.
    QCOMPARE(ids(m_a->stops()), (QList<int>{1, 2, 5, 99}));
}

void TestRecordsRoute::stopsSkipAxisStopsWithoutStop()
{
    const Stop2::Ptr ungrouped = makeStop(6, StopGroup2::Ptr());
    // Ordinal 6 has no stop and must be skipped; ordinal 7's stop 6 has no group, so it counts as
    // a stop but adds no group, keeping three groups.
    m_axis->setAxisStops(m_axis->axisStops() << makeAxisStop(6, Stop2::Ptr()) << makeAxisStop(7, ungrouped));
    QCOMPARE(ids(m_axis->stops()), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(m_axis->stopGroups().size(), 3);
    QVERIFY(m_axis->toString().contains(QStringLiteral("\nStops            : 6\n")));
}

void TestRecordsRoute::axisToString()
{
    auto opposite = Axis::Ptr::create(
        QJsonObject{{"id", 8}, {"name", "Line 1 back"}, {"userIdentifier", "L1B"}});
    m_axis->setOppositeAxis(opposite);
    // Both visits of A print "3 Stops" because each copy holds stops 1, 2 and 5.
    const QString expected = QStringLiteral(
        "--- Axis ----------------------------------------\n"
        "ID               : [7] L1/Line 1\n"
        "Opposite Axis    : [8] L1B/Line 1 back\n"
        "Carrier ID       : 2\n"
        "Status           : active\n"
        "Consortium ID    : 4\n"
        "Circular Route   : yes\n"
        "Use Axis FP      : yes\n"
        "Sync Triangle    : no\n"
        "Joint Op Code    : J9\n"
        "Stop Groups      : 3\n"
        "  [10] A/A en/A el (3 Stops)\n"
        "  [20] B/B en/B el (2 Stops)\n"
        "  [10] A/A en/A el (3 Stops)\n"
        "Stops            : 5\n"
        "  [1] S1 (A)\n"
        "  [2] S2 (A)\n"
        "  [3] S3 (B)\n"
        "  [4] S4 (B)\n"
        "  [5] S5 (A)\n"
        "-------------------------------------------------");
    QCOMPARE(m_axis->toString(), expected);
}

void TestRecordsRoute::axisToStringWithoutLinks()
{
    // Only the opposite id is given, with no linked axis, so the opposite's texts print
    // placeholders; absent keys print 0, "no" or empty, and status false prints "inactive" where
    // the init axis without a status prints "active".
    const Axis axis(parse(R"({"id": 3, "oppositeAxisId": 4, "status": false, "name": "N", "userIdentifier": "U"})"));
    const QString expected = QStringLiteral(
        "--- Axis ----------------------------------------\n"
        "ID               : [3] U/N\n"
        "Opposite Axis    : [4] <none>;/<none>;\n"
        "Carrier ID       : 0\n"
        "Status           : inactive\n"
        "Consortium ID    : 0\n"
        "Circular Route   : no\n"
        "Use Axis FP      : no\n"
        "Sync Triangle    : no\n"
        "Joint Op Code    : \n"
        "Stop Groups      : 0\n"
        "Stops            : 0\n"
        "-------------------------------------------------");
    QCOMPARE(axis.toString(), expected);
}

void TestRecordsRoute::stopAndGroupToString()
{
    QCOMPARE(m_stops.at(2)->toString(), QStringLiteral("[3] S3 (B)"));
    QCOMPARE(makeStop(8, StopGroup2::Ptr())->toString(), QStringLiteral("[8] S8 (<none>)"));
    QCOMPARE(m_b->toString(), QStringLiteral("[20] B/B en/B el (2 Stops)"));
    // Texts holding placeholders are printed as they are.
    const StopGroup2 odd(QJsonObject{{"id", 1}, {"userIdentifier", "%2%1"}});
    // With no names, both name parts are empty and the slashes sit side by side.
    QCOMPARE(odd.toString(), QStringLiteral("[1] %2%1// (0 Stops)"));
}

void TestRecordsRoute::mutualLinksDoNotKeepRecordsAlive()
{
    // Weak pointers watch the records without owning them.
    QWeakPointer<StopGroup2> group = m_a;
    QWeakPointer<Stop2> stop = m_stops.first();
    // After these resets nothing in the test holds the records, so they stay alive only if a stop
    // and its group own each other.
    m_a.reset();
    m_b.reset();
    m_stops.clear();
    m_axis.reset();
    QVERIFY(group.isNull());
    QVERIFY(stop.isNull());

    auto left = Axis::Ptr::create(QJsonObject{{"id", 1}});
    auto right = Axis::Ptr::create(QJsonObject{{"id", 2}});
    // Each axis points to the other; if both links owned, neither would ever be freed.
    left->setOppositeAxis(right);
    right->setOppositeAxis(left);
    QCOMPARE(left->oppositeAxis(), right);
    QWeakPointer<Axis> watch = left;
    left.reset();
    QVERIFY(watch.isNull());
    // Once left is gone, right's link reads as null, so the link observes and does not own.
    QVERIFY(right->oppositeAxis().isNull());
}

// Uses no application object, since the records need no event loop.
QTEST_APPLESS_MAIN(TestRecordsRoute)
#include "tst_records_route.moc"
