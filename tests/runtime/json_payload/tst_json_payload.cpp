/*
 * Checks that manager::parseJsonPayload, which remembers its last parse, always gives what
 * QJsonDocument::fromJson gives for the same bytes, error code and offset included.
 * manager::jsonObjectOf must likewise give what QJsonObject::fromVariantMap gives. The data rows
 * feed sequences of payloads in one call order, so repeats, same-size changes, malformed input and
 * null or empty arrays follow one another. Other slots rewrite a raw buffer between calls and
 * parse on a second thread, where each caller must get the document of its own bytes.
 */
#include "runtime/JsonPayload.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cstring>

// The remembered parse must never answer for other bytes than its own.
class TestJsonPayload : public QObject
{
    Q_OBJECT
private slots:
    void sameAsFromJson_data();
    void sameAsFromJson();
    void bufferRewrittenInPlace();
    void otherThreadParsesItsOwn();
    void objectOfMapSameAsFromVariantMap_data();
    void objectOfMapSameAsFromVariantMap();
};

void TestJsonPayload::sameAsFromJson_data()
{
    QTest::addColumn<QByteArrayList>("payloads");
    // Each sequence is parsed in order; repeats hit the remembered document.
    QTest::newRow("repeat") << QByteArrayList{"{\"a\":1}", "{\"a\":1}", "{\"a\":1}"};
    // The second payload has the same length as the first, so a parse remembered by size alone
    // would answer with 1 here.
    QTest::newRow("same size, other bytes") << QByteArrayList{"{\"a\":1}", "{\"a\":2}", "{\"a\":1}"};
    // The malformed text is parsed twice, so the error code and offset must also match on the
    // repeat, not only on the first parse.
    QTest::newRow("malformed then valid") << QByteArrayList{"{\"a\":", "{\"a\":", "[1,2]"};
    // A null array and an empty one must each match whatever fromJson reports for them, not the {}
    // parsed between them.
    QTest::newRow("empty and null") << QByteArrayList{QByteArray(), QByteArray(""), "{}", QByteArray()};
    // The second payload starts with the first one's bytes, so a match by prefix would return
    // [1,2] where fromJson rejects the trailing text.
    QTest::newRow("prefix") << QByteArrayList{"[1,2]", "[1,2] x", "[1,2]"};
}

void TestJsonPayload::sameAsFromJson()
{
    QFETCH(QByteArrayList, payloads);
    for (const QByteArray& payload : payloads) {
        QJsonParseError expectedError{};
        const QJsonDocument expected = QJsonDocument::fromJson(payload, &expectedError);
        QJsonParseError error{};
        // Both the document and the parse error must match, so the error is compared field by
        // field.
        const QJsonDocument document = manager::parseJsonPayload(payload, &error);
        QCOMPARE(document, expected);
        QCOMPARE(error.error, expectedError.error);
        QCOMPARE(error.offset, expectedError.offset);
        // The overload without an error pointer is called right after on the same bytes and must
        // give the same document.
        QCOMPARE(manager::parseJsonPayload(payload), expected);
    }
}

void TestJsonPayload::bufferRewrittenInPlace()
{
    // A payload that wraps a buffer its owner rewrites between messages.
    char buffer[] = "{\"n\":1}";
    // fromRawData wraps the stack buffer without copying, so first and second share one address
    // and the length 7.
    const QByteArray first = QByteArray::fromRawData(buffer, int(std::strlen(buffer)));
    QCOMPARE(manager::parseJsonPayload(first).object().value("n").toInt(), 1);
    // Index 5 holds the digit, so the same address and length now read {"n":7}, and a parse
    // remembered by pointer and size would still answer 1.
    buffer[5] = '7';
    const QByteArray second = QByteArray::fromRawData(buffer, int(std::strlen(buffer)));
    QCOMPARE(manager::parseJsonPayload(second).object().value("n").toInt(), 7);
}

void TestJsonPayload::otherThreadParsesItsOwn()
{
    QCOMPARE(manager::parseJsonPayload("{\"t\":\"main\"}").object().value("t").toString(),
             QStringLiteral("main"));
    QString seen;
    // The lambda writes seen by reference, and the wait() below returns before seen is read.
    QThread* thread = QThread::create([&seen] {
        seen = manager::parseJsonPayload("{\"t\":\"other\"}").object().value("t").toString();
    });
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
    QCOMPARE(seen, QStringLiteral("other"));
    // Parsed again on the main thread after the other thread's parse, it must still give main.
    QCOMPARE(manager::parseJsonPayload("{\"t\":\"main\"}").object().value("t").toString(),
             QStringLiteral("main"));
}

void TestJsonPayload::objectOfMapSameAsFromVariantMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    // One object with a very large, a negative-zero and a huge number, null, true, escaped and
    // non-Latin text and nested containers, fed to the rows in two shapes.
    const QJsonObject card = QJsonDocument::fromJson(
        R"({"template":"VornDESv4","uid":"04A1","big":1152921504606846976,"tiny":-0.0,"d":1e300,)"
        R"("n":null,"t":true,"s":"Καλό \"x\" \\ /","list":[1,"2",false,null,{"z":[]}],"o":{}})").object();
    // Each member stays a QJsonValue inside its QVariant, unlike toVariantMap below, which turns
    // members into plain maps and lists.
    QVariantMap jsonMembers;
    for (auto it = card.constBegin(); it != card.constEnd(); ++it)
        jsonMembers.insert(it.key(), QVariant::fromValue(it.value()));
    QTest::newRow("members held as JSON values") << jsonMembers;
    QTest::newRow("members as maps and lists") << card.toVariantMap();
    // Mixes a QJsonObject, a QJsonArray, unsigned, 64-bit, invalid and nullptr variants, bytes and
    // a string list, each of which has to be converted.
    QTest::newRow("a JSON object and plain values")
        << QVariantMap{{"screenId", 5}, {"timeout", 2000u}, {"data", card}, {"list", QJsonArray{1, "x"}},
                       {"none", QVariant()}, {"null", QVariant::fromValue(nullptr)}, {"bytes", QByteArray("ab")},
                       {"texts", QStringList{"a", "b"}}, {"long", qlonglong(1) << 55}, {"real", 2.5}};
    QTest::newRow("empty") << QVariantMap();
}

// The documents sent from maps keep their bytes however the members are held.
void TestJsonPayload::objectOfMapSameAsFromVariantMap()
{
    QFETCH(QVariantMap, map);
    // fromVariantMap is the reference; jsonObjectOf must agree with it as an object and in both
    // written texts.
    const QJsonObject expected = QJsonObject::fromVariantMap(map);
    const QJsonObject object = manager::jsonObjectOf(map);
    QCOMPARE(object, expected);
    // The written bytes are compared as well as the objects, so a difference in how a member such
    // as the large number or -0.0 is held shows up in the text.
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Indented),
             QJsonDocument(expected).toJson(QJsonDocument::Indented));
}

QTEST_GUILESS_MAIN(TestJsonPayload)
#include "tst_json_payload.moc"
