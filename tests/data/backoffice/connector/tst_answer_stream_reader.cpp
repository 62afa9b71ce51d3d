// The streaming reader takes what it can read exactly as Qt would, element by
// element, and refuses the rest as a whole (its caller then reads those the
// ordinary way; tst_sync_answer_reading shows the results agree).

#include "data/backoffice/connector/AnswerStreamReader.h"
#include "support/RepeatedJsonKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using tulvan::AnswerStreamReader;

// Registering Result lets it serve as a QTest data column, so refusesWhatItCannotReadAsQt_data can
// list the expected outcome beside each text.
Q_DECLARE_METATYPE(AnswerStreamReader::Result)

namespace {

// What a reader handed on: per chosen member, the elements of its last
// appearance.
struct Handed {
    // Per member name, the objects handed on since that member's latest begin callback. Because
    // begin replaces the entry with an empty array, a repeated member keeps only the elements of
    // its last appearance.
    QMap<QString, QJsonArray> elements;
    // The begin and element callbacks in the order they were called, as "begin a" or "element a";
    // elementsComeInTheirOrder compares it whole.
    QStringList events;
};

// Builds one ArrayMember per name from its UTF-8 key, a begin callback and an element callback.
// The callbacks hold handed by reference, so handed must outlive every read on the returned
// reader. Each lambda copies name, so each keeps its own key.
AnswerStreamReader readerFor(const QStringList& names, Handed& handed)
{
    QVector<AnswerStreamReader::ArrayMember> members;
    for (const QString& name : names) {
        members.append({name.toUtf8(),
                        [&handed, name] {
                            // Resetting here, rather than only creating the entry, is what drops
                            // the elements of an earlier appearance of the same key.
                            handed.elements[name] = QJsonArray();
                            handed.events << QStringLiteral("begin ") + name;
                        },
                        [&handed, name](const QJsonObject& element) {
                            handed.elements[name].append(element);
                            handed.events << QStringLiteral("element ") + name;
                        }});
    }
    return AnswerStreamReader(members);
}

} // namespace

class TestAnswerStreamReader : public QObject
{
    Q_OBJECT

private slots:
    void readsLikeQt_data();
    void readsLikeQt();
    void repeatedKeysReadLikeQt();
    void refusesWhatItCannotReadAsQt_data();
    void refusesWhatItCannotReadAsQt();
    void elementsComeInTheirOrder();

private:
    void checkReadsLikeQt(const QByteArray& text);
};

void TestAnswerStreamReader::readsLikeQt_data()
{
    QTest::addColumn<QByteArray>("text");

    // The "a" nested under "c" and the "x" lists inside elements must not be taken as the chosen
    // members. Otherwise a second begin for "a" would leave only {"id":9}, and the comparison with
    // Qt's top-level "a" would fail.
    QTest::newRow("lists and members mixed")
            << QByteArray(R"({"a":[{"id":1,"x":[1,{"y":2}]},{"id":2}],"resp":"OK","b":[],"c":{"a":[{"id":9}]}})");
    QTest::newRow("indented, numbers ending elements")
            << QByteArray("{\n  \"a\" : [ {\"id\" : 1} , {\"id\":2.50}\n ] ,\"n\":[1,2] , \"b\":[{\"z\":-0}]\n}\n");
    // "a" holds an object: Qt still has the key, so "a" must be announced with no elements.
    // Because it is no array, rest keeps the object as Qt read it.
    QTest::newRow("list member that is no array") << QByteArray(R"({"a":{"id":1},"b":"x"})");
    // Expected elements come from toObject, which yields an empty object for 1, "s", null, the
    // inner list and false. So all six elements must be handed on, five of them as empty objects.
    QTest::newRow("elements that are no object") << QByteArray(R"({"a":[1,"s",null,[{"id":1}],false,{"id":2}]})");
    QTest::newRow("escaped names and strings")
            << QByteArray(R"({"\u0061":[{"n\u00e9":"\ud83d\ude00\u0000"}],"b\"":[{"q":"\\"}]})");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":[{\"id\":1}]}");
    // Neither chosen member is present, so nothing is announced and rest must equal the whole
    // object.
    QTest::newRow("no lists") << QByteArray(R"({"resp":"OK"})");
}

// Each element, and the rest with the lists emptied, equal Qt's reading of
// the whole text.
void TestAnswerStreamReader::readsLikeQt()
{
    QFETCH(QByteArray, text);
    checkReadsLikeQt(text);
}

// The last of repeated keys wins, at the top level and inside elements.
void TestAnswerStreamReader::repeatedKeysReadLikeQt()
{
    const testsupport::RepeatedJsonKeys qtLeaksTheEarlierValue;
    // Qt keeps the last "a", [{"id":3}], after the inner repeat. The last "b" is an object, so "b"
    // is announced empty and its nested "c" list is not handed on. "r" ends as [2] and stays in
    // rest.
    checkReadsLikeQt(R"({"a":[{"id":1}],"a":[{"id":2,"id":3}],"r":1,"r":[2],"b":[],"b":{"c":[{"id":4}]}})");
}

void TestAnswerStreamReader::checkReadsLikeQt(const QByteArray& text)
{
    Handed handed;
    QJsonObject rest;
    QCOMPARE(readerFor({"a", "b"}, handed).read(text, &rest), AnswerStreamReader::Result::Read);

    QJsonObject expectedRest = QJsonDocument::fromJson(text).object();
    // Qt returns an empty object for text it fails on. This guard keeps a broken sample from
    // passing on empty comparisons.
    QVERIFY(!expectedRest.isEmpty());
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        // A member is announced exactly when Qt sees its key at the top level, whatever its
        // value's type.
        QCOMPARE(handed.elements.contains(name), expectedRest.contains(name));
        if (!expectedRest.contains(name))
            continue;
        QJsonArray expected;
        // toArray gives an empty array for a non-array value, and toObject an empty object for
        // each non-object element. This mirrors what the reader hands on.
        for (const QJsonValue& element : expectedRest.value(name).toArray())
            expected.append(element.toObject());
        QCOMPARE(handed.elements.value(name), expected);
        // Only array values are emptied in the expected rest; a chosen member holding anything
        // else stays as Qt read it.
        if (expectedRest.value(name).isArray())
            expectedRest.insert(name, QJsonArray());
    }
    QCOMPARE(rest, expectedRest);
}

void TestAnswerStreamReader::refusesWhatItCannotReadAsQt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<AnswerStreamReader::Result>("result");
    using R = AnswerStreamReader::Result;

    QTest::newRow("truncated") << QByteArray(R"({"a":[{"id":1})") << R::Refused;
    QTest::newRow("garbage after") << QByteArray(R"({"a":[]}])") << R::Refused;
    QTest::newRow("empty") << QByteArray() << R::Refused;
    // "\x" is no escape JSON allows, so the whole text is refused rather than read leniently.
    QTest::newRow("lenient escape") << QByteArray(R"({"a":[{"n":"\x"}]})") << R::Refused;
    QTest::newRow("lone surrogate") << QByteArray(R"({"r":"\udc00"})") << R::Refused;
    QTest::newRow("raw control character") << QByteArray("{\"r\":\"\x01\"}") << R::Refused;
    // Numbers too small for a double are refused as a whole, both directly in a list and inside an
    // element, so the caller falls back to the ordinary reading.
    QTest::newRow("underflow in a list") << QByteArray(R"({"a":[2.5e-999]})") << R::Refused;
    QTest::newRow("underflow in an element") << QByteArray(R"({"a":[{"v":1e-400}]})") << R::Refused;
    // 1023 brackets nested inside "a"'s own list, under the top-level object.
    QTest::newRow("too deep") << "{\"a\":[" + QByteArray(1023, '[') + QByteArray(1023, ']') + "]}" << R::Refused;
    // A top level that is not an object gives NotAnObject rather than Refused, even when the text
    // is also broken, as "[}" shows.
    QTest::newRow("top level array") << QByteArray(R"([{"a":[{"id":1}]}])") << R::NotAnObject;
    QTest::newRow("top level number") << QByteArray("12") << R::NotAnObject;
    QTest::newRow("top level array, broken") << QByteArray("[}") << R::NotAnObject;
}

void TestAnswerStreamReader::refusesWhatItCannotReadAsQt()
{
    QFETCH(QByteArray, text);
    QFETCH(AnswerStreamReader::Result, result);
    Handed handed;
    // Pre-filled so that the check below proves every failing read leaves rest empty.
    QJsonObject rest{{"left", "over"}};
    QCOMPARE(readerFor({"a"}, handed).read(text, &rest), result);
    QVERIFY(rest.isEmpty());
}

// Each list is announced when its member starts, again when it repeats, and
// each element handed on in the text's order.
void TestAnswerStreamReader::elementsComeInTheirOrder()
{
    Handed handed;
    QJsonObject rest;
    const testsupport::RepeatedJsonKeys qtLeaksTheEarlierValue;
    // "b" appears twice, "x" is not chosen, and "a" holds one non-object element, 3.
    const QByteArray text = R"({"b":[{"i":1}],"x":[{"i":0}],"a":[{"i":2},3],"b":[{"i":4}]})";
    QCOMPARE(readerFor({"a", "b"}, handed).read(text, &rest), AnswerStreamReader::Result::Read);
    // Trace: begin and element for the first "b"; "x" is skipped; begin a and two elements, the
    // second for 3; then begin b again and its one element.
    QCOMPARE(handed.events, QStringList({"begin b", "element b", "begin a", "element a", "element a", "begin b",
                                         "element b"}));
    // The second "b" replaced the first, so only {"i":4} remains.
    QCOMPARE(handed.elements.value("b"), QJsonArray({QJsonObject{{"i", 4}}}));
    // Both chosen members are emptied to [] in rest, while the unchosen "x" keeps its list whole.
    QCOMPARE(rest, QJsonDocument::fromJson(R"({"a":[],"b":[],"x":[{"i":0}]})").object());
}

QTEST_GUILESS_MAIN(TestAnswerStreamReader)
#include "tst_answer_stream_reader.moc"
