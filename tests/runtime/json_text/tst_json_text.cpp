#include "runtime/JsonText.h"

#include <QJsonArray>
#include <QtTest>

using manager::JsonMemberText;

namespace {

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonValue value(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

class TestJsonText : public QObject
{
    Q_OBJECT
private slots:
    void sameTextAsWrittenWhole_data();
    void sameTextAsWrittenWhole();
};

void TestJsonText::sameTextAsWrittenWhole_data()
{
    QTest::addColumn<QJsonObject>("rest");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<QJsonValue>>("values");

    const QJsonObject verdictRest = object(
        R"({"device":{"type":6,"uuid":"SN40"},"transaction":{"card":null,"denyReason":{"description":"Not Allowed","id":202},)"
        R"("fareProductName":"","result":false,"timestamp":"2026-12-15T11:18:42Z"}})");
    const QJsonValue card = value(
        R"({"data":{"accountToken":"abt-0001","balance":1000,"info":{"carrierId":3,"passengerId":4711},)"
        R"("product2":null,"topupLog":[],"usageLog":[{"amount":-150,"when":"2024-03-09T08:00:00Z"}]},)"
        R"("template":"VornDESv4","type":16,"uid":"04000000000055"})");
    QTest::newRow("card in a verdict, between the others") << verdictRest << QStringList{"ticket"}
                                                           << QList<QJsonValue>{card};
    QTest::newRow("first member") << object(R"({"screenId":5,"timeout":2000})") << QStringList{"data"}
                                  << QList<QJsonValue>{card};
    QTest::newRow("last member") << object(R"({"alpha":true})") << QStringList{"zulu"} << QList<QJsonValue>{card};
    QTest::newRow("alone") << QJsonObject() << QStringList{"data"} << QList<QJsonValue>{card};
    QTest::newRow("array, empty object, empty array")
        << object(R"({"m":1})") << QStringList{"a", "e", "z"}
        << QList<QJsonValue>{value(R"([1,"two",{"three":[3]},[]])"), QJsonObject(), QJsonArray()};
    QTest::newRow("texts with escapes and other scripts")
        << object(R"({"name":"line\nbreak \"quoted\" tab\t back\\slash","el":"ΕΓΚΥΡΟ"})") << QStringList{"ticket"}
        << QList<QJsonValue>{value(R"({"text":"a\"b\\c\u0001d","ελ":"Έληξε","deep":{"deeper":{"deepest":[{}]}}})")};
    QTest::newRow("the member's key also deeper down")
        << object(R"({"other":{"ticket":{"x":1}}})") << QStringList{"ticket"}
        << QList<QJsonValue>{value(R"({"ticket":{"ticket":2}})")};
    // A text elsewhere holds what marks the member's place: written anew.
    const QString marker = QChar(1) + QStringLiteral("member 0") + QChar(1);
    QTest::newRow("a text holding the marker") << QJsonObject{{QStringLiteral("sneaky"), marker}}
                                               << QStringList{"ticket"} << QList<QJsonValue>{card};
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

    for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
        QJsonObject whole = rest;
        QVector<JsonMemberText> members;
        for (int i = 0; i < keys.size(); ++i) {
            whole.insert(keys.at(i), values.at(i));
            members.append({keys.at(i), values.at(i), manager::jsonText(values.at(i), format)});
        }
        const QByteArray expected = QJsonDocument(whole).toJson(format);
        QCOMPARE(manager::jsonWithMemberTexts(rest, members, format), expected);
    }
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
