/*
 * Checks the cache helpers. They read JSON arrays into maps keyed by own id and into multimaps
 * keyed by a parent id, merge received lists into held multimaps, delete by own id and write
 * arrays to a file. Most tests are data-driven: each _data slot supplies rows that the like-named
 * slot fetches. entries() flattens multimap results into "id@key" strings, so order and duplicates
 * compare as plain lists. The randomized test runs deleteIndexed with one persistent OwnIdIndex
 * against the walking deleters on copies of the same maps, step by step.
 */
#include "data/backoffice/cache/Utils.h"
#include "data/backoffice/records/Axis.h"
#include "data/backoffice/records/FareProductLinks.h"
#include "data/backoffice/records/Stop2.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace tulvan;

namespace {

// Builds a link row whose ordinal equals its own id, with stopId defaulting to 1, so rows
// differing only in own id and parent stay short.
QJsonObject link(int id, int axisId, int stopId = 1)
{
    return QJsonObject{{"id", id}, {"axisId", axisId}, {"stopId", stopId}, {"ordinal", id}};
}

// "own id@key" of every entry, in the table's order for each key, keys ascending.
QStringList entries(const AxisStop::MultiMap& map)
{
    // Sorting makes the key order ascending whatever order uniqueKeys returns, so expected lists
    // can name keys ascending.
    QList<int> keys = map.uniqueKeys();
    std::sort(keys.begin(), keys.end());
    QStringList out;
    for (int key : keys) {
        // Per key the order is whatever values() returns; the rows below expect the most recently
        // inserted entry first.
        for (const AxisStop::Ptr& r : map.values(key))
            out << QStringLiteral("%1@%2").arg(r->id()).arg(key);
    }
    return out;
}

} // namespace

class TestCacheUtils : public QObject
{
    Q_OBJECT

private slots:
    void jsonToMap_data();
    void jsonToMap();
    void linksReadFromArray_data();
    void linksReadFromArray();
    void appendReplacesSameOwnId_data();
    void appendReplacesSameOwnId();
    void deleteFromMap();
    void deleteFromMultiMapByOwnId();
    void indexedDeletionsMatchWalkingOnes_data();
    void indexedDeletionsMatchWalkingOnes();
    void listToJsonKeepsOrder();
    void fareProductLinksAndCappingLinks();
    void savedArraysMatchDocumentForm_data();
    void savedArraysMatchDocumentForm();
};

void TestCacheUtils::jsonToMap_data()
{
    QTest::addColumn<QJsonArray>("array");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty") << QJsonArray() << QList<int>() << QStringList();
    // Keys come out ascending whatever the input order: ids 9 then 2 give keys [2, 9].
    QTest::newRow("ascending by id")
            << QJsonArray{QJsonObject{{"id", 9}, {"name", "n9"}}, QJsonObject{{"id", 2}, {"name", "n2"}}}
            << QList<int>{2, 9} << QStringList{"n2", "n9"};
    QTest::newRow("later same id replaces")
            << QJsonArray{QJsonObject{{"id", 4}, {"name", "old"}}, QJsonObject{{"id", 4}, {"name", "new"}}}
            << QList<int>{4} << QStringList{"new"};
    // Objects without an id land under key 0, so the second overwrites the first.
    QTest::newRow("no id: last one under 0")
            << QJsonArray{QJsonObject{{"name", "a"}}, QJsonObject{{"name", "b"}}}
            << QList<int>{0} << QStringList{"b"};
    // Both non-object values read as empty records under key 0; the survivor has an empty name.
    QTest::newRow("not an object") << QJsonArray{5, "x"} << QList<int>{0} << QStringList{""};
}

void TestCacheUtils::jsonToMap()
{
    QFETCH(QJsonArray, array);
    QFETCH(QList<int>, ids);
    QFETCH(QStringList, names);
    const Stop2::Map map = Utils::jsonToMap<Stop2>(array);
    QCOMPARE(map.keys(), ids);
    QStringList got;
    // Iterating the map yields values in key order, so names line up with the ids compared above.
    for (const Stop2::Ptr& s : map)
        got << s->name();
    QCOMPARE(got, names);
}

void TestCacheUtils::linksReadFromArray_data()
{
    QTest::addColumn<QJsonArray>("array");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QJsonArray() << QStringList();
    // Links 1 then 2 under parent 7 read back as 2@7 before 1@7.
    QTest::newRow("same parent, later first")
            << QJsonArray{link(1, 7), link(2, 7), link(3, 8)}
            << QStringList{"2@7", "1@7", "3@8"};
    // A file written before duplicates were dropped heals on load.
    QTest::newRow("repeated own id kept once")
            << QJsonArray{link(1, 7), link(1, 7), link(1, 7)} << QStringList{"1@7"};
    // Own id 0 is not deduplicated: both id-less links stay under key 7.
    QTest::newRow("links without id all kept")
            << QJsonArray{QJsonObject{{"axisId", 7}}, QJsonObject{{"axisId", 7}}}
            << QStringList{"0@7", "0@7"};
    // A non-object reads as an empty link: own id 0 under parent 0.
    QTest::newRow("not an object") << QJsonArray{3} << QStringList{"0@0"};
}

void TestCacheUtils::linksReadFromArray()
{
    QFETCH(QJsonArray, array);
    QFETCH(QStringList, expected);
    QCOMPARE(entries(Utils::jsonToAxisStops(array)), expected);
}

void TestCacheUtils::appendReplacesSameOwnId_data()
{
    QTest::addColumn<QJsonArray>("held");
    QTest::addColumn<QJsonArray>("received");
    QTest::addColumn<QStringList>("expected");
    // An empty received list leaves the held map untouched.
    QTest::newRow("empty list adds nothing") << QJsonArray{link(1, 7)} << QJsonArray() << QStringList{"1@7"};
    // Received links go in after the held ones, so under key 7 the new link 2 precedes the held
    // link 1.
    QTest::newRow("new links go first")
            << QJsonArray{link(1, 7)} << QJsonArray{link(2, 7), link(3, 9)}
            << QStringList{"2@7", "1@7", "3@9"};
    QTest::newRow("full sync again changes nothing")
            << QJsonArray{link(1, 7), link(2, 7), link(3, 9)}
            << QJsonArray{link(1, 7), link(2, 7), link(3, 9)}
            << QStringList{"2@7", "1@7", "3@9"};
    // Replacement goes by own id, not by key: link 1 arriving with parent 8 leaves no copy under
    // 7.
    QTest::newRow("moved to another parent")
            << QJsonArray{link(1, 7), link(2, 7)} << QJsonArray{link(1, 8)}
            << QStringList{"2@7", "1@8"};
    // Duplicates within one received list collapse to a single entry.
    QTest::newRow("twice in one list") << QJsonArray() << QJsonArray{link(5, 7), link(5, 7)}
                                       << QStringList{"5@7"};
}

void TestCacheUtils::appendReplacesSameOwnId()
{
    QFETCH(QJsonArray, held);
    QFETCH(QJsonArray, received);
    QFETCH(QStringList, expected);
    AxisStop::MultiMap map = Utils::jsonToAxisStops(held);
    AxisStop::List list;
    for (const QJsonValue& v : received)
        list << AxisStop::Ptr(new AxisStop(v.toObject()));
    Utils::appendListToAxisStops<AxisStop>(map, list);
    QCOMPARE(entries(map), expected);
    // The held entry is the last one received.
    if (!list.isEmpty())
        QVERIFY(map.values(list.last()->axisId()).contains(list.last()));
}

void TestCacheUtils::deleteFromMap()
{
    Stop2::Map map = Utils::jsonToMap<Stop2>(QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}});
    // An absent id returns false and leaves the map as it was.
    QVERIFY(!Utils::deleteItemFromMap<Stop2>(map, 3));
    QCOMPARE(map.size(), 2);
    QVERIFY(Utils::deleteItemFromMap<Stop2>(map, 1));
    QCOMPARE(map.keys(), QList<int>{2});
    // A record held under a key other than its id is still found by its id.
    map.insert(50, Stop2::Ptr(new Stop2(QJsonObject{{"id", 8}})));
    QVERIFY(Utils::deleteItemFromMap<Stop2>(map, 8));
    QCOMPARE(map.keys(), QList<int>{2});
    // The walk starts at the smallest key, even when a record sits under its id.
    map.insert(1, Stop2::Ptr(new Stop2(QJsonObject{{"id", 2}, {"name", "under 1"}})));
    // Key 1 now holds id 2 named "under 1" and key 2 holds an unnamed id 2; only the match under
    // key 1 goes, so key 2 keeps its empty name.
    QVERIFY(Utils::deleteItemFromMap<Stop2>(map, 2));
    QCOMPARE(map.keys(), QList<int>{2});
    QVERIFY(map.value(2)->name().isEmpty());
}

void TestCacheUtils::deleteFromMultiMapByOwnId()
{
    AxisStop::MultiMap map = Utils::jsonToAxisStops(QJsonArray{link(1, 7), link(2, 8)});
    // Two entries sharing an own id (only possible without the load-time check).
    map.insert(9, AxisStop::Ptr(new AxisStop(link(2, 9))));
    QVERIFY(!Utils::deleteItemFromMultiMap<AxisStop>(map, 7)); // a key, not an own id
    QCOMPARE(map.size(), 3);
    // Each call removes one entry with own id 2, under key 8 or 9; the second call takes the
    // other, and a third finds none.
    QVERIFY(Utils::deleteItemFromMultiMap<AxisStop>(map, 2));
    QCOMPARE(map.size(), 2);
    QVERIFY(Utils::deleteItemFromMultiMap<AxisStop>(map, 2));
    QCOMPARE(entries(map), QStringList{"1@7"});
    QVERIFY(!Utils::deleteItemFromMultiMap<AxisStop>(map, 2));
    // One record held twice under its key: one entry goes per call.
    const AxisStop::Ptr twice(new AxisStop(link(4, 7)));
    map.insert(7, twice);
    map.insert(7, twice);
    // Before this call entries() shows 4@7 twice; each call drops one of the two entries sharing
    // the pointer.
    QVERIFY(Utils::deleteItemFromMultiMap<AxisStop>(map, 4));
    QCOMPARE(entries(map), (QStringList{"4@7", "1@7"}));
    QVERIFY(Utils::deleteItemFromMultiMap<AxisStop>(map, 4));
    QCOMPARE(entries(map), QStringList{"1@7"});
}

void TestCacheUtils::indexedDeletionsMatchWalkingOnes_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("spread"); // own ids drawn from 0..spread: small means many repeats
    // With 80 draws from 0..100000 repeats are rare; spread 6 makes repeats and id 0 common.
    QTest::newRow("unique ids") << 1 << 100000;
    QTest::newRow("some repeats") << 2 << 60;
    QTest::newRow("many repeats and id 0") << 3 << 6;
}

// A run of deletions through one own-id index removes, step by step, exactly
// what the walking deleters remove: the same entry of an id held twice, the
// same answer for an id held nowhere, also once entries of that id are gone.
void TestCacheUtils::indexedDeletionsMatchWalkingOnes()
{
    QFETCH(int, seed);
    QFETCH(int, spread);
    // A fixed seed per row keeps each run reproducible.
    std::mt19937 random(seed);
    // Both ends are inclusive: draw(3) yields 0..3, so draw(3) == 0 holds about a quarter of the
    // time.
    auto draw = [&random](int top) { return std::uniform_int_distribution<int>(0, top)(random); };

    Stop2::Map records;
    AxisStop::MultiMap links;
    QList<int> held;
    for (int i = 0; i < 80; ++i) {
        // Keys are not always the own id: held under another key, or twice.
        const int id = draw(spread);
        // About one record in four goes under a random key 0..120 instead of its id; a colliding
        // key overwrites the earlier record.
        records.insert(draw(3) == 0 ? draw(120) : id,
                       Stop2::Ptr(new Stop2(QJsonObject{{"id", id}, {"name", QString::number(i)}})));
        const int linkId = draw(spread);
        // Links go under parent keys 0..10; the ordinal i tells apart links sharing an own id.
        links.insert(draw(10), AxisStop::Ptr(new AxisStop(QJsonObject{{"id", linkId}, {"ordinal", i}})));
        // held collects 160 ids, from records and links alike, so deletion steps pick from both.
        held << id << linkId;
    }
    // The name is the loop index, so the text shows which of several records with one id was
    // removed.
    auto recordEntries = [](const Stop2::Map& map) {
        QStringList out;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            out << QStringLiteral("%1@%2#%3").arg(it.value()->id()).arg(it.key()).arg(it.value()->name());
        return out;
    };
    auto linkEntries = [](const AxisStop::MultiMap& map) {
        QStringList out;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            out << QStringLiteral("%1@%2#%3").arg(it.value()->id()).arg(it.key()).arg(it.value()->ordinal());
        return out;
    };

    // The walked copies start equal; each side is then changed only by its own deleter.
    Stop2::Map walkedRecords = records;
    AxisStop::MultiMap walkedLinks = links;
    // Both indexes start empty and live across all 150 steps, so they must stay in step with the
    // maps as entries go.
    Utils::OwnIdIndex recordIndex;
    Utils::OwnIdIndex linkIndex;
    for (int step = 0; step < 150; ++step) {
        // Mostly ids that are (or were) held, some that never were.
        const int id = draw(3) ? held.at(draw(held.size() - 1)) : draw(qMin(spread, 200));
        // Return values must agree too, including false once an id is gone.
        QCOMPARE(Utils::deleteIndexed<Stop2>(records, id, recordIndex),
                 Utils::deleteItemFromMap<Stop2>(walkedRecords, id));
        QCOMPARE(recordEntries(records), recordEntries(walkedRecords));
        QCOMPARE(Utils::deleteIndexed<AxisStop>(links, id, linkIndex),
                 Utils::deleteItemFromMultiMap<AxisStop>(walkedLinks, id));
        QCOMPARE(linkEntries(links), linkEntries(walkedLinks));
    }
}

void TestCacheUtils::listToJsonKeepsOrder()
{
    // An empty list gives an empty array.
    QCOMPARE(Utils::listToJson<Stop2>(Stop2::List()), QJsonArray());
    const Stop2::List list{Stop2::Ptr(new Stop2(QJsonObject{{"id", 3}})),
                           Stop2::Ptr(new Stop2(QJsonObject{{"id", 1}, {"name", "x"}}))};
    // The array follows list order, id 3 before 1, and each element equals the object its record
    // was read from.
    QCOMPARE(Utils::listToJson<Stop2>(list),
             (QJsonArray{QJsonObject{{"id", 3}}, QJsonObject{{"id", 1}, {"name", "x"}}}));
}

void TestCacheUtils::fareProductLinksAndCappingLinks()
{
    const auto fp = Utils::jsonToFPMultiMap<FareProductBaseFare>(
            QJsonArray{QJsonObject{{"id", 1}, {"fareProductId", 5}, {"baseFareId", 50}},
                       QJsonObject{{"id", 2}, {"fareProductId", 5}, {"baseFareId", 51}}});
    // Both rows share fareProductId 5, so the multimap is keyed by it, not by own id.
    QCOMPARE(fp.values(5).size(), 2);
    // The later row, baseFareId 51, comes first among the values for key 5.
    QCOMPARE(fp.values(5).at(0)->baseFareId(), 51);

    auto rules = Utils::jsonToCappingRuleStopGroups(
            QJsonArray{QJsonObject{{"id", 1}, {"ruleId", 3}, {"stopGroupId", 10}}});
    Utils::appendListToCappingRuleStopGroups(
            rules, CappingRuleStopGroup::List{CappingRuleStopGroup::fromJson(
                           QJsonObject{{"id", 1}, {"ruleId", 3}, {"stopGroupId", 20}})});
    // The appended link has the held own id 1, so it replaces the held entry instead of adding a
    // second.
    QCOMPARE(rules.size(), 1);
    // The remaining entry under ruleId 3 carries the new stopGroupId 20.
    QCOMPARE(rules.values(3).at(0)->stopGroupId(), 20);
}

void TestCacheUtils::savedArraysMatchDocumentForm_data()
{
    QTest::addColumn<QString>("json");
    QTest::newRow("no member") << "{}";
    // Keys are given B before A; QJsonObject orders its keys, so the written file must also put A
    // first.
    QTest::newRow("empty arrays") << R"({"B": [], "A": []})";
    QTest::newRow("empty objects") << R"({"A": [{}, {}]})";
    // Escapes, non-ASCII keys, nested arrays and objects, and numbers such as -0.0, 1e-300 and
    // 2147483648 must come out byte for byte as QJsonDocument writes them.
    QTest::newRow("nested") << R"({"Stops": [{"id": 1, "m": {"name": {"el": "\u03b1\"\\\n\t", "en": ""}}, "l": [[], [{}], [1, [2, {"x": null}]]]}],
                                   "Axis": [{"a": true, "b": false, "c": -0.0, "d": 1e-300, "e": 2147483648, "f": -12.5}],
                                   "AxisStops": [], "\u00e9": [{"k\"ey": "v"}]})";
}

// The file is written element by element, yet must hold exactly what the
// whole document would: the loader and older files rely on that form.
void TestCacheUtils::savedArraysMatchDocumentForm()
{
    QFETCH(QString, json);
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    // A parse failure also yields an empty object; this keeps a broken row from passing as an
    // empty one.
    QVERIFY(!object.isEmpty() || json == QLatin1String("{}"));
    CacheFiles::JsonArrayMembers members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // The array is copied into the closure so each member's producer outlives this loop.
        const QJsonArray array = it.value().toArray();
        members.insert(it.key(), [array](const CacheFiles::JsonElementSink& sink) {
            for (const QJsonValue& element : array)
                sink(element.toObject());
        });
    }
    // The object built through the sinks must equal the parsed document.
    QCOMPARE(CacheFiles::jsonArraysObject(members), object);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tables.json"));
    // The file lives in a temporary directory that is removed when dir goes out of scope.
    QVERIFY(CacheFiles::writeJsonArraysAtomically(path, members, QString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing bytes with indented QJsonDocument output pins layout and escaping, not only
    // content.
    QCOMPARE(file.readAll(), QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// QTEST_MAIN creates the application object and runs each private slot, once per row for the
// data-driven ones.
QTEST_MAIN(TestCacheUtils)
#include "tst_cache_utils.moc"
