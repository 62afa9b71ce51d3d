// A synchronisation answer read from its text, element by element, must give
// exactly what reading the whole document with Qt gives: the same records
// with the same values and value types, the same deletions, stored date,
// log lines and end signals, for well-formed, odd and broken answers alike.

#include "data/backoffice/connector/Connector.h"
#include "../BackofficeTestSupport.h"
#include "support/RepeatedJsonKeys.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace backofficetest;

namespace {

// A value with its JSON type spelled out, so that 1 and 1.0 differ.
QString typed(const QJsonValue& value)
{
    // Recurses through containers; QJsonObject iterates its keys in sorted order, so two objects
    // with the same members give the same string whatever order the text wrote them in.
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList members;
        for (auto it = object.begin(); it != object.end(); ++it)
            members << QStringLiteral("%1=%2").arg(it.key(), typed(it.value()));
        return QStringLiteral("{%1}").arg(members.join(QLatin1Char(',')));
    }
    case QJsonValue::Array: {
        QStringList elements;
        for (const QJsonValue& element : value.toArray())
            elements << typed(element);
        return QStringLiteral("[%1]").arg(elements.join(QLatin1Char(',')));
    }
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        // The prefix comes from toVariant, which reports LongLong only for numbers Qt holds as
        // whole integers, so 1 gives "i:1" while 1.0 gives "d:1".
        const QString kind = number.userType() == QMetaType::LongLong ? QStringLiteral("i:") : QStringLiteral("d:");
        // Seventeen significant digits tell any two distinct doubles apart, so a value that is off
        // by one bit shows up in the comparison.
        return kind + QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::String:
        // Hex of the UTF-8 bytes makes NULs, control characters and other unprintable code points
        // compare byte for byte and stay readable when a comparison fails.
        return QStringLiteral("s:") + value.toString().toUtf8().toHex();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Undefined:
        break;
    }
    // Undefined falls out of the switch to here.
    return QStringLiteral("undefined");
}

// Everything a connector hands on while it applies one answer, in order.
class Transcript : public QObject
{
public:
    // Every list signal, both deletion signals and the three end signals append to one list, so
    // the transcript also records the order in which the connector emits them.
    explicit Transcript(tulvan::Connector* c)
    {
        using C = tulvan::Connector;
        records(c, &C::deviceParamsReceived, "deviceParams");
        records(c, &C::ticketMaterialsReceived, "ticketMaterials");
        records(c, &C::passengerTypesReceived, "passengerTypes");
        records(c, &C::paymentChannelsReceived, "paymentChannels");
        records(c, &C::paymentMethodsReceived, "paymentMethods");
        records(c, &C::baseFaresReceived, "baseFares");
        records(c, &C::fareProductsReceived, "fareProducts");
        records(c, &C::fareProductBaseFaresReceived, "fpBaseFares");
        records(c, &C::fareProductPassengerTypesReceived, "fpPassengerTypes");
        records(c, &C::fareProductTicketMaterialsReceived, "fpTicketMaterials");
        records(c, &C::fareProductPaymentMethodsReceived, "fpPaymentMethods");
        records(c, &C::fareProductPaymentChannelsReceived, "fpPaymentChannels");
        records(c, &C::stopsReceived, "stops");
        records(c, &C::stopGroupsReceived, "stopGroups");
        records(c, &C::stopGroupStopsReceived, "stopGroupStops");
        records(c, &C::axisStopsReceived, "axisStops");
        records(c, &C::axisReceived, "axis");
        records(c, &C::cappingRulesReceived, "cappingRules");
        records(c, &C::cappingRuleStopGroupsReceived, "cappingRuleStopGroups");
        connect(c, &C::deviceParamDeleted, this,
                [this](int id, int carrier) { lines << QStringLiteral("deviceParamDeleted %1 %2").arg(id).arg(carrier); });
        connect(c, &C::entityDeleted, this,
                [this](const QString& table, int id) { lines << QStringLiteral("entityDeleted %1 %2").arg(table).arg(id); });
        ends(c, &C::onRouteDataSyncEnd, "routeEnd");
        ends(c, &C::onFareDataSyncEnd, "fareEnd");
        ends(c, &C::onSyncEnd, "syncEnd");
    }

    // Lines the two paths must produce identically; recordCount totals the records across all
    // lists.
    QStringList lines;
    int recordCount = 0;

private:
    template <typename Signal>
    void records(tulvan::Connector* c, Signal signal, const char* name)
    {
        // The generic lambda fits each list type, since each element is used only through
        // toJson(); each emission adds the list's name, then one indented line per record.
        connect(c, signal, this, [this, name](const auto& list) {
            lines << QString::fromLatin1(name);
            for (const auto& record : list)
                lines << QStringLiteral("  ") + typed(record->toJson());
            recordCount += list.size();
        });
    }

    template <typename Signal>
    void ends(tulvan::Connector* c, Signal signal, const char* name)
    {
        // The date is printed in ISO form, so the exact value handed on at each end signal is
        // compared, not just whether the signal fired.
        connect(c, signal, this, [this, name](const QDateTime& date) {
            lines << QStringLiteral("%1 %2").arg(QString::fromLatin1(name), date.toString(Qt::ISODate));
        });
    }
};

// Chooses which entry point of the connector gets the text: a parsed QJsonObject, or the raw
// bytes.
enum class Path { WholeDocument, Streamed };

// What applying the answer's text along a path hands on, logs and stores.
QStringList apply(const QByteArray& text, Path path, int* recordCount)
{
    // Each pass gets its own connector and storage, so the date stored by one path cannot show up
    // in the other; c is declared after storage and is therefore destroyed before the directory is
    // removed.
    QTemporaryDir storage;
    tulvan::Connector c;
    c.setStoragePath(storage.path());
    // The transcript is attached before parsing so it catches the very first emission.
    Transcript transcript(&c);
    // Clearing first leaves only this pass's messages in logLines().
    clearLog();
    // For broken text fromJson returns a null document, whose object() is empty, so the
    // whole-document path then sees an answer with no members.
    if (path == Path::WholeDocument)
        c.parseSyncBoResponse(QJsonDocument::fromJson(text).object());
    else
        c.parseSyncBoText(text);
    QStringList all = transcript.lines;
    // Only the connector's own log category is compared; other messages captured by the handler
    // are ignored.
    for (const QString& line : logLines()) {
        if (line.contains(QLatin1String("[tulvan::connector]")))
            all << QStringLiteral("log ") + line;
    }
    // The stored date goes last and is present even when no signal fired, so refused and broken
    // answers are still compared on what they store.
    all << QStringLiteral("stored date ") + c.lastSyncDate();
    *recordCount = transcript.recordCount;
    return all;
}

QByteArray fixture(const QString& name)
{
    // The macro is a string literal joined to the path; the file is looked up relative to the
    // parent of that directory.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../") + name);
    // An unreadable fixture gives an empty array, which the caller rejects with QVERIFY.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A stored table file made into an answer, its layout (indentation) kept.
QByteArray answerFrom(const QByteArray& tables)
{
    // Inserts the status members just after the first brace, e.g. "{\n  \"Stops\"…" becomes
    // "{\"resp\":\"OK\",\"newsyncdate\":…,\n  \"Stops\"…", leaving the rest of the layout
    // untouched.
    const int brace = tables.indexOf('{');
    return tables.left(brace + 1) + R"("resp":"OK","newsyncdate":"02/04/2024 10:00:00",)" + tables.mid(brace + 1);
}

// An answer holding every list, one element each, with the other members
// after the lists.
QByteArray everyList()
{
    // Nineteen names, one element each, which is why the row built from this expects 19 records.
    const QStringList members{"DeviceTypeKeyValues", "TicketMaterials", "PassengerTypes", "PaymentChannels",
                              "PaymentMethods", "BaseFares", "FareProducts", "FareProductBaseFares",
                              "FareProductPassengerTypes", "FareProductTicketMaterials",
                              "FareProductPaymentMethods", "FareProductPaymentChannels", "Stops",
                              "StopGroups", "StopGroupStops", "AxisStops", "Axis", "CappingRules",
                              "CappingRuleStopGroups"};
    QByteArray text = "{";
    int id = 1;
    for (const QString& member : members) {
        // Ids run from 1 to 19; every element carries a Unicode escape and a nested object holding
        // an int, a double, a null and a bool.
        text += "\"" + member.toUtf8() + "\":[{\"id\":" + QByteArray::number(id++)
                + ",\"carriersId\":3,\"name\":\"n\\u00e9\",\"extra\":{\"a\":[1,2.5,null,true]}}],";
    }
    // Deletions with and without carriersId, then the date and status after all the lists, so the
    // streamed path must not rely on resp arriving first.
    text += R"("DeletedEntities":[{"tableName":"STOPS","tableId":4},)"
            R"({"tableName":"DEVICE_TYPE_KEY_VALUE","tableId":5,"carriersId":6}],)"
            R"("newsyncdate":"03/05/2024 11:12:13","resp":"OK"})";
    return text;
}

QByteArray nested(int depth)
{
    // Depth arrays opened and then closed, e.g. nested(2) is "[[]]".
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

Q_DECLARE_METATYPE(Path)

class TestSyncAnswerReading : public QObject
{
    Q_OBJECT

private slots:
    // Captures messages so that apply() can read them back through logLines().
    void initTestCase() { qInstallMessageHandler(captureMessages); }
    void sameAsWholeDocument_data();
    void sameAsWholeDocument();
    void lastOfRepeatedKeysWins_data();
    void lastOfRepeatedKeysWins();
    void listsGoOnceHandedOn_data();
    void listsGoOnceHandedOn();

private:
    void compareBothPaths(const QByteArray& text, int records);
};

void TestSyncAnswerReading::sameAsWholeDocument_data()
{
    QTest::addColumn<QByteArray>("text");
    // The expected record count from the whole-document path.
    QTest::addColumn<int>("records");

    const QByteArray ok = R"({"resp":"OK","newsyncdate":"02/04/2024 10:00:00",)";
    const QByteArray routes = fixture(QStringLiteral("cache/route/routes.json"));
    QVERIFY(!routes.isEmpty());

    // The fixture's tables hold 26 records in all.
    QTest::newRow("route tables, indented") << answerFrom(routes) << 26;
    QTest::newRow("every list, members after them") << everyList() << 19;
    // A refused answer and a resp that is not text both expect no records, even though they carry
    // lists.
    QTest::newRow("answer refused with lists")
            << QByteArray(R"({"Stops":[{"id":1}],"resp":"FAIL","error":"db down"})") << 0;
    QTest::newRow("resp not text") << QByteArray(R"({"resp":1,"Stops":[{"id":1}]})") << 0;
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + ok + R"("Stops":[{"id":1}]})" << 1;
    QTest::newRow("whitespace everywhere")
            << QByteArray(" \r\n\t{ \"resp\" : \"OK\" , \"Stops\" :\n[ { \"id\" : 1 } ,\t{\"id\":2}\n] }\n ") << 2;
    QTest::newRow("name written with escapes") << ok + R"("St\u006fps":[{"id":1}]})" << 1;

    // All eight elements count as records, including those that are not objects.
    QTest::newRow("elements that are no object")
            << ok + R"("Stops":[1,"x",null,true,[{"id":3}],{"id":4},[],{}]})" << 8;
    QTest::newRow("empty lists") << ok + R"("Axis":[],"FareProducts":[]})" << 0;
    // Only top-level members are lists, so a Stops nested inside another object gives nothing.
    QTest::newRow("list nested elsewhere is no list")
            << ok + R"("other":{"Stops":[{"id":1}]},"DeletedEntities":[{"tableName":"AXIS","tableId":2.0}]})" << 0;

    QTest::newRow("numbers") << ok + R"("Stops":[{"id":1,"lat":1.0,"lng":-0.0,"a":-0,"b":1E2,"c":1.5e-320,)"
                                     R"("d":9223372036854775807,"e":9223372036854775808,"f":-9223372036854775808,)"
                                     R"("g":-9223372036854775809,"h":18446744073709551616,"i":0.1,"j":1e308,)"
                                     R"("k":123456789012345678901234567890}]})"
                             << 1;
    QTest::newRow("id as decimal") << ok + R"("Stops":[{"id":2.0,"carriersId":1e0}],"Axis":[{"id":3.5}]})" << 2;
    // Each underflow row expects no records, whether 1e-400 sits inside an element, forms an
    // element, or lies outside the lists.
    QTest::newRow("underflow in an element") << ok + R"("Stops":[{"id":1,"lat":1e-400}]})" << 0;
    QTest::newRow("underflow as an element") << ok + R"("Stops":[{"id":1},1e-400]})" << 0;
    QTest::newRow("underflow among the other members") << ok + R"("Stops":[{"id":1}],"x":[1e-400]})" << 0;
    QTest::newRow("overflow") << ok + R"("Stops":[{"id":1e400}]})" << 0;

    QTest::newRow("strings") << ok + "\"Stops\":[{\"id\":1,\"name\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00e9"
                                     "\\ud83d\\ude00 \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF\"}]}"
                             << 1;
    QTest::newRow("lone surrogate escape") << ok + R"("Stops":[{"id":1,"name":"\ud800x"}]})" << 1;
    QTest::newRow("unknown escape") << ok + R"("Stops":[{"id":1,"name":"\q"}]})" << 1;
    QTest::newRow("raw control character") << ok + "\"Stops\":[{\"id\":1,\"name\":\"a\tb\x01\"}]}" << 1;
    // These byte sequences are not valid UTF-8, and the rows expect no records.
    QTest::newRow("invalid UTF-8") << ok + "\"Stops\":[{\"id\":1,\"name\":\"\xC0\x80\"}]}" << 0;
    QTest::newRow("encoded surrogate") << ok + "\"Stops\":[{\"id\":1,\"name\":\"\xED\xA0\x80\"}]}" << 0;
    QTest::newRow("lenient number forms") << ok + R"("Stops":[{"id":1,"a":-.5,"b":1.}]})" << 1;

    QTest::newRow("truncated in a list") << ok + R"("Stops":[{"id":1},{"id":2)" << 0;
    QTest::newRow("truncated after a list") << ok + R"("Stops":[{"id":1}])" << 0;
    QTest::newRow("garbage after the answer") << ok + R"("Stops":[{"id":1}]} x)" << 0;
    QTest::newRow("trailing comma") << ok + R"("Stops":[{"id":1},]})" << 0;
    QTest::newRow("NUL byte") << ok + QByteArray("\"Stops\":[{\"id\":1}]}\0", 18) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("top level array") << QByteArray(R"([{"resp":"OK","Stops":[{"id":1}]}])") << 0;
    QTest::newRow("top level text") << QByteArray(R"("resp")") << 0;
    QTest::newRow("top level array, broken") << QByteArray(R"([{"resp":"OK"})") << 0;

    // Qt refuses containers nested more than 1024 deep; the answer and the
    // list count as two.
    QTest::newRow("nested as deep as allowed") << ok + R"("Stops":[{"id":1,"deep":)" + nested(1021) + "}]}" << 1;
    // Answer, list and element object count 3; with 1021 arrays that reaches the 1024 limit, and
    // 1022 gives 1025, one too many.
    QTest::newRow("nested one deeper") << ok + R"("Stops":[{"id":1,"deep":)" + nested(1022) + "}]}" << 0;
    // 1 + 1 + 1023 = 1025, over the limit even with no element object in between.
    QTest::newRow("deep element that is no object") << ok + R"("Stops":[)" + nested(1023) + "]}" << 0;
    // The answer plus 1024 arrays makes 1025, so a too-deep member outside the lists also spoils
    // the whole answer.
    QTest::newRow("deep among the other members") << ok + R"("x":)" + nested(1024) + R"(,"Stops":[{"id":1}]})"
                                                  << 0;
}

void TestSyncAnswerReading::sameAsWholeDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(int, records);
    compareBothPaths(text, records);
}

// The last of repeated members and keys wins, as in QJsonObject.
void TestSyncAnswerReading::lastOfRepeatedKeysWins_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("records");

    const QByteArray ok = R"({"resp":"OK","newsyncdate":"02/04/2024 10:00:00",)";
    // The later Stops replaces the earlier one, leaving one record.
    QTest::newRow("list given twice") << ok + R"("Stops":[{"id":1},{"id":2}],"Stops":[{"id":3}]})" << 1;
    QTest::newRow("list given, then no array") << ok + R"("Stops":[{"id":1}],"Stops":5})" << 0;
    QTest::newRow("no array, then list") << ok + R"("Stops":{"id":1},"Stops":[{"id":7}]})" << 1;
    QTest::newRow("resp given twice") << ok + R"("Stops":[{"id":1}],"resp":"FAIL"})" << 0;
    // The later newsyncdate "x" is the one both paths must store.
    QTest::newRow("date given twice") << ok + R"("DeviceTypeKeyValues":[{"id":1}],"newsyncdate":"x"})" << 1;
    QTest::newRow("key twice in an element")
            << ok + R"("Stops":[{"id":1,"name":"a","id":2,"name":"b","x":{"a":1},"x":[2]}]})" << 1;
}

void TestSyncAnswerReading::lastOfRepeatedKeysWins()
{
    QFETCH(QByteArray, text);
    QFETCH(int, records);
    const testsupport::RepeatedJsonKeys qtLeaksTheEarlierValue;
    compareBothPaths(text, records);
}

void TestSyncAnswerReading::listsGoOnceHandedOn_data()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("whole document") << Path::WholeDocument;
    QTest::newRow("element by element") << Path::Streamed;
}

// Records nobody kept are gone before the caches link (at the end
// signals), not only once the whole answer has been applied.
void TestSyncAnswerReading::listsGoOnceHandedOn()
{
    QFETCH(Path, path);
    // The three route lists arrive before the route end signal.
    const QByteArray text = R"({"resp":"OK","Stops":[{"id":1}],"Axis":[{"id":2}],"AxisStops":[{"id":3}]})";
    QTemporaryDir storage;
    tulvan::Connector c;
    c.setStoragePath(storage.path());
    // Weak pointers do not keep the records alive, so isNull() at the end signal shows whether
    // anything else still holds them.
    QVector<QWeakPointer<tulvan::Stop2>> stops;
    QWeakPointer<tulvan::Axis> axis;
    connect(&c, &tulvan::Connector::stopsReceived, this, [&](const tulvan::Stop2::List& list) {
        stops.clear();
        for (const auto& stop : list)
            stops << stop;
    });
    connect(&c, &tulvan::Connector::axisReceived, this,
            [&](const tulvan::Axis::List& list) { axis = list.value(0); });
    // Starts at -1, so the comparison fails if the route end signal never fires.
    int stillHeld = -1;
    connect(&c, &tulvan::Connector::onRouteDataSyncEnd, this, [&] {
        stillHeld = 0;
        for (const auto& stop : qAsConst(stops))
            stillHeld += stop.isNull() ? 0 : 1;
        stillHeld += axis.isNull() ? 0 : 1;
    });
    if (path == Path::WholeDocument)
        c.parseSyncBoResponse(QJsonDocument::fromJson(text).object());
    else
        c.parseSyncBoText(text);
    // Confirms that the stops were actually handed on, so a stillHeld of 0 is not trivially true.
    QCOMPARE(stops.size(), 1);
    QCOMPARE(stillHeld, 0);
}

void TestSyncAnswerReading::compareBothPaths(const QByteArray& text, int records)
{
    // Both counts start at -1, so a pass that never sets its count shows up in the comparison.
    int wholeRecords = -1;
    int streamedRecords = -1;
    const QStringList whole = apply(text, Path::WholeDocument, &wholeRecords);
    const QStringList streamed = apply(text, Path::Streamed, &streamedRecords);
    // The transcripts include every record's typed values, deletions, log lines and the stored
    // date, so this one comparison covers everything both paths hand on.
    QCOMPARE(streamed, whole);
    // Neither path read the answer away to nothing.
    QCOMPARE(wholeRecords, records);
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestSyncAnswerReading)
#include "tst_sync_answer_reading.moc"
