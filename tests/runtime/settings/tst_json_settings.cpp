// Flat settings keys to nested JSON and back, and the JSON settings format.
#include "runtime/JsonSettings.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// A malformed literal yields a null document whose object() is empty, so a typo in an expected
// value fails the comparison instead of crashing.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Table-driven checks of the three conversions on JsonSettings: flat keys to nested JSON, nested
// JSON back to flat keys, and which key prefixes count as arrays.
class TestJsonSettings : public QObject
{
    Q_OBJECT
private slots:
    void toJson_data();
    void toJson();
    void twelveElementsKeepTheirPositions();
    void fromJson_data();
    void fromJson();
    void findArrays_data();
    void findArrays();
};

// Indexes in flat keys start at 1, so "list/1/name" becomes element 0 of the array. A prefix only
// becomes an array when it has both a "size" key and indexed keys. Every value is written as a
// string: 2 becomes "2", true becomes "true".
void TestJsonSettings::toJson_data()
{
    QTest::addColumn<QVariantMap>("flat");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("every value a string")
        << QVariantMap{{"vek/base", "vorn/vek"}, {"log/level", 2}, {"log/syslog", true}}
        << parse(R"({"log": {"level": "2", "syslog": "true"}, "vek": {"base": "vorn/vek"}})");
    QTest::newRow("three levels reach the root")
        << QVariantMap{{"a/b/c", 1}, {"a/b/d", 2}}
        << parse(R"({"a": {"b": {"c": "1", "d": "2"}}})");
    QTest::newRow("key without slash") << QVariantMap{{"plain", "x"}} << parse(R"({"plain": "x"})");
    QTest::newRow("sized indexed keys make an array")
        << QVariantMap{{"list/1/name", "x"}, {"list/2/name", "y"}, {"list/size", 2}}
        << parse(R"({"list": [{"name": "x"}, {"name": "y"}]})");
    QTest::newRow("neighbour key is not part of the array")
        << QVariantMap{{"list/1/name", "x"}, {"list/size", 1}, {"listing/x", "z"}}
        << parse(R"({"list": [{"name": "x"}], "listing": {"x": "z"}})");
    QTest::newRow("indexed keys without size are no array")
        << QVariantMap{{"t/1/a", "v"}} << parse(R"({"t": {"1": {"a": "v"}}})");
    QTest::newRow("array below an object")
        << QVariantMap{{"a/l/1/x", "1"}, {"a/l/size", "1"}, {"a/y", "2"}}
        << parse(R"({"a": {"l": [{"x": "1"}], "y": "2"}})");
    QTest::newRow("size key alone is a plain member")
        << QVariantMap{{"box/size", "3"}} << parse(R"({"box": {"size": "3"}})");
    QTest::newRow("string list joined with commas")
        << QVariantMap{{"rfid/card_type", QStringList{"A", "B"}}}
        << parse(R"({"rfid": {"card_type": "A,B"}})");
    // Bad indexes in a hand-edited file are skipped instead of indexing out
    // of range or allocating without bound.
    QTest::newRow("index 0 and huge index skipped")
        << QVariantMap{{"l/0/x", "a"}, {"l/1/x", "b"}, {"l/99999999/x", "c"}, {"l/size", "1"}}
        << parse(R"({"l": [{"x": "b"}]})");
}

// Compares whole objects, and on failure prints the actual result as compact JSON so the
// difference can be seen.
void TestJsonSettings::toJson()
{
    QFETCH(QVariantMap, flat);
    QFETCH(QJsonObject, expected);
    manager::JsonSettings converter;
    const QJsonObject actual = converter.settingsToJson(flat).object();
    QVERIFY2(actual == expected, QJsonDocument(actual).toJson(QJsonDocument::Compact).constData());
}

// A QVariantMap orders its keys as strings, so "list/10/n" comes before "list/2/n". With twelve
// elements, positions that followed map order would put element 10 second; this checks they follow
// the numeric index.
void TestJsonSettings::twelveElementsKeepTheirPositions()
{
    QVariantMap flat;
    for (int i = 1; i <= 12; ++i)
        flat.insert(QStringLiteral("list/%1/n").arg(i), QString::number(i));
    flat.insert(QStringLiteral("list/size"), 12);

    manager::JsonSettings converter;
    const QJsonArray array = converter.settingsToJson(flat).object().value("list").toArray();
    QCOMPARE(array.size(), 12);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(array.at(i).toObject().value("n").toString(), QString::number(i + 1));
}

// Arrays come back as 1-based indexed keys plus a "size" key holding text. An element that is not
// an object takes up a position and counts toward size, but gives no keys: [7, {...}] yields only
// "l/2/x" and size "2".
void TestJsonSettings::fromJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("nested objects") << parse(R"({"a": {"b": {"c": "v"}}})")
                                    << QVariantMap{{"a/b/c", "v"}};
    QTest::newRow("array of objects")
        << parse(R"({"l": [{"x": "1"}, {"x": "2"}]})")
        << QVariantMap{{"l/1/x", "1"}, {"l/2/x", "2"}, {"l/size", "2"}};
    QTest::newRow("non-object element counts as empty")
        << parse(R"({"l": [7, {"x": "2"}]})") << QVariantMap{{"l/2/x", "2"}, {"l/size", "2"}};
    QTest::newRow("number, boolean and null give empty text")
        << parse(R"({"n": 5, "b": true, "z": null})")
        << QVariantMap{{"n", ""}, {"b", ""}, {"z", ""}};
}

// Also checks that every value is a QString, including "size", so callers reading numbers must
// convert them.
void TestJsonSettings::fromJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(QVariantMap, expected);
    manager::JsonSettings converter;
    QVariantMap actual;
    converter.jsonToSettings(QJsonDocument(json), actual);
    QCOMPARE(actual, expected);
    for (const QVariant& value : qAsConst(actual))
        QCOMPARE(value.userType(), int(QMetaType::QString));
}

// A prefix is reported only when "<prefix>/size" and some "<prefix>/<index>/..." key both exist.
// In "a/1/b/2/x" with "a/1/b/size", only "a/1/b" qualifies because there is no "a/size".
void TestJsonSettings::findArrays_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("arrays");

    QTest::newRow("sized and indexed") << QStringList{"a/1/x", "a/size"} << QStringList{"a"};
    QTest::newRow("sized only") << QStringList{"a/x", "a/size"} << QStringList{};
    QTest::newRow("indexed only") << QStringList{"a/1/x"} << QStringList{};
    QTest::newRow("innermost index decides")
        << QStringList{"a/1/b/2/x", "a/1/b/size"} << QStringList{"a/1/b"};
}

void TestJsonSettings::findArrays()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, arrays);
    QVariantMap flat;
    for (const QString& key : qAsConst(keys))
        flat.insert(key, "v");
    manager::JsonSettings converter;
    // Sorted before comparing, so the result does not depend on the order findArrays returns its
    // prefixes in.
    QStringList found = converter.findArrays(flat).values();
    found.sort();
    QCOMPARE(found, arrays);
}

QTEST_GUILESS_MAIN(TestJsonSettings)
#include "tst_json_settings.moc"
