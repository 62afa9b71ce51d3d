/*
 * Checks that manager::jsonWithMemberTexts, given an object without some members plus each
 * member's text made beforehand by manager::jsonText, gives exactly the bytes QJsonDocument writes
 * for the whole object, compact and indented. Rows put the members first, last, in the middle or
 * alone, and use nested, empty, escaped and non-Latin values. Other rows put the member's key or a
 * marker-like text elsewhere in the object. A second test checks that manager::compactOfIndented
 * turns Qt's indented text into Qt's compact text of the same document. The helpers in the
 * anonymous namespace build objects and values from literal JSON.
 */
#include "runtime/JsonText.h"

#include <QJsonArray>
#include <QtTest>

using manager::JsonMemberText;

namespace {

QJsonObject object(const char* json)
{
    // Text that is not an object gives a document whose object() is empty, so such a row gets an
    // empty object.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonValue value(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    // Arrays stay arrays; anything else becomes an object, an empty one if the text did not parse.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

class TestJsonText : public QObject
{
    Q_OBJECT
private slots:
    void sameTextAsWrittenWhole_data();
    void sameTextAsWrittenWhole();
    void compactOfIndentedIsQtsCompact_data();
    void compactOfIndentedIsQtsCompact();
};

void TestJsonText::sameTextAsWrittenWhole_data()
{
    QTest::addColumn<QJsonObject>("rest");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<QJsonValue>>("values");

    // Keys are sorted, so "ticket" falls between "device" and "transaction" and the member is
    // written in the middle.
    const QJsonObject verdictRest = object(
        R"({"device":{"type":6,"uuid":"SN40"},"transaction":{"card":null,"denyReason":{"description":"Not Allowed","id":202},)"
        R"("fareProductName":"","result":false,"timestamp":"2026-12-15T11:18:42Z"}})");
    const QJsonValue card = value(
        R"({"data":{"accountToken":"abt-0001","balance":1000,"info":{"carrierId":3,"passengerId":4711},)"
        R"("product2":null,"topupLog":[],"usageLog":[{"amount":-150,"when":"2024-03-09T08:00:00Z"}]},)"
        R"("template":"VornDESv4","type":16,"uid":"04000000000055"})");
    QTest::newRow("card in a verdict, between the others") << verdictRest << QStringList{"ticket"}
                                                           << QList<QJsonValue>{card};
    // "data" sorts before "screenId" and "timeout", so the member is written first.
    QTest::newRow("first member") << object(R"({"screenId":5,"timeout":2000})") << QStringList{"data"}
                                  << QList<QJsonValue>{card};
    // "zulu" sorts after "alpha", so the member is written last, after a comma.
    QTest::newRow("last member") << object(R"({"alpha":true})") << QStringList{"zulu"} << QList<QJsonValue>{card};
    // With an empty rest the member is the whole object, with no comma on either side.
    QTest::newRow("alone") << QJsonObject() << QStringList{"data"} << QList<QJsonValue>{card};
    // With the rest's "m" the order is a, e, m, z: two members come before the rest and one after
    // it.
    QTest::newRow("array, empty object, empty array")
        << object(R"({"m":1})") << QStringList{"a", "e", "z"}
        << QList<QJsonValue>{value(R"([1,"two",{"three":[3]},[]])"), QJsonObject(), QJsonArray()};
    QTest::newRow("texts with escapes and other scripts")
        << object(R"({"name":"line\nbreak \"quoted\" tab\t back\\slash","el":"ΕΓΚΥΡΟ"})") << QStringList{"ticket"}
        << QList<QJsonValue>{value(R"({"text":"a\"b\\c\u0001d","ελ":"Έληξε","deep":{"deeper":{"deepest":[{}]}}})")};
    // The key also appears nested in the rest and in the member's own value, so only the top-level
    // member may be taken as its place.
    QTest::newRow("the member's key also deeper down")
        << object(R"({"other":{"ticket":{"x":1}}})") << QStringList{"ticket"}
        << QList<QJsonValue>{value(R"({"ticket":{"ticket":2}})")};
    // A text elsewhere holds what marks the member's place: written anew.
    const QString marker = QChar(1) + QStringLiteral("member 0") + QChar(1);
    // A top-level text of the rest equals the marker exactly.
    QTest::newRow("a text holding the marker") << QJsonObject{{QStringLiteral("sneaky"), marker}}
                                               << QStringList{"ticket"} << QList<QJsonValue>{card};
    // Here the marker sits inside the member's own value, which is handed over as ready-made text.
    QTest::newRow("a member holding the marker")
        << QJsonObject() << QStringList{"ticket"}
        << QList<QJsonValue>{QJsonObject{{QStringLiteral("inside"), marker}}};
}

// Whatever the member, the format and its place among the others, the text
// is the one Qt makes of the whole object.
void TestJsonText::sameTextAsWrittenWhole()
{
    QFETCH(QJsonObject, rest);
    QFETCH(QStringList, keys);
    QFETCH(QList<QJsonValue>, values);

    // Each format builds its own member texts, since jsonText is given the same format.
    for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
        // whole gets the members inserted as values to give Qt's text, while rest is passed on
        // without them.
        QJsonObject whole = rest;
        QVector<JsonMemberText> members;
        for (int i = 0; i < keys.size(); ++i) {
            whole.insert(keys.at(i), values.at(i));
            // Each member carries its key, its value and its text already written in this format.
            members.append({keys.at(i), values.at(i), manager::jsonText(values.at(i), format)});
        }
        const QByteArray expected = QJsonDocument(whole).toJson(format);
        QCOMPARE(manager::jsonWithMemberTexts(rest, members, format), expected);
    }
}

void TestJsonText::compactOfIndentedIsQtsCompact_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty containers inside") << QByteArray(R"({"a":{},"b":[],"c":[[],{}]})");
    QTest::newRow("blanks, line breaks and quotes in texts")
        << QByteArray(R"({"k y":"  two  blanks \n\"quoted: {x, y}\" \\","t":"\t\r\u0001 ,:[]"})");
    // An escaped backslash right before a closing quote, and an escaped quote after one, so
    // telling inside a text from outside cannot rest on the previous character alone.
    QTest::newRow("a text ending in a backslash") << QByteArray(R"({"a":"end\\","b":"\\\"","c":1})");
    QTest::newRow("numbers, literals and other scripts")
        << QByteArray(R"({"n":[0,-1.5,1e+300,2.5e-7],"t":true,"f":false,"z":null,"el":"ΕΓΚΥΡΟ Έληξε"})");
    QTest::newRow("array at the top") << QByteArray(R"([1,{"deep":{"deeper":[{"deepest":"x"}]}},"y"])");
}

// The blanks and line breaks of the indented text go, those in its texts
// stay: Qt's own compact text of the same document.
void TestJsonText::compactOfIndentedIsQtsCompact()
{
    QFETCH(QByteArray, json);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Every row must be valid JSON, or both sides would be texts of a null document.
    QVERIFY(!document.isNull());
    // Qt's own indented text is the input, so the blanks to drop are the ones Qt puts between
    // tokens.
    QCOMPARE(manager::compactOfIndented(document.toJson(QJsonDocument::Indented)),
             document.toJson(QJsonDocument::Compact));
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
