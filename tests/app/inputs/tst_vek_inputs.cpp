// Readers of the orchestrator's inputs: which settings a configuration
// change may write, what its log shows, the basket and inspection-view
// messages, and the issue request made from a basket.
#include "app/VEKInputs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

class TestVekInputs : public QObject
{
    Q_OBJECT
private slots:
    // Columns: the raw payload, whether it failed to parse as JSON, the settings it may write
    // keyed "group/key", and the "group/key" paths it dropped, listed in sorted order.
    void setConfig_data();
    void setConfig();
    void setConfigLogHidesThePassword();
    void inspectionState_data();
    void inspectionState();
    void basketMessage();
    void issueRequest();
};

void TestVekInputs::setConfig_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("ignored");

    // The seven accepted keys: obu_host, obu_port, obu_username and obu_password under "vek", and
    // passbackTime, qr_passback and checkPassengerType under "validator".
    QTest::newRow("all seven")
        << QByteArray(R"({"vek":{"obu_host":"h","obu_port":1884,"obu_username":"u","obu_password":"p"},)"
                      R"("validator":{"passbackTime":60,"qr_passback":true,"checkPassengerType":false}})")
        << false
        << QVariantMap{{"vek/obu_host", "h"}, {"vek/obu_port", 1884}, {"vek/obu_username", "u"},
                       {"vek/obu_password", "p"}, {"validator/passbackTime", 60},
                       {"validator/qr_passback", true}, {"validator/checkPassengerType", false}}
        << QStringList();
    QTest::newRow("partial") << QByteArray(R"({"validator":{"qr_passback":false}})") << false
                             << QVariantMap{{"validator/qr_passback", false}} << QStringList();
    // An empty payload counts as an empty object, so it is neither malformed nor reports anything
    // ignored.
    QTest::newRow("empty payload is an empty object") << QByteArray() << false << QVariantMap() << QStringList();
    // Keys outside the seven are never written, whatever their group, and each is reported by its
    // full path.
    QTest::newRow("unknown keys")
        << QByteArray(R"({"vek":{"device_password":"x","base":"evil"},"tulvan":{"apiKey":"k"}})") << false
        << QVariantMap() << QStringList{"tulvan/apiKey", "vek/base", "vek/device_password"};
    // A value of the wrong JSON type is not converted: a string port, a numeric host, a fractional
    // passbackTime and a string or number for a boolean are each dropped.
    QTest::newRow("wrong types")
        << QByteArray(R"({"vek":{"obu_port":"1884","obu_host":7},"validator":{"passbackTime":2.5,)"
                      R"("qr_passback":"true","checkPassengerType":1}})")
        << false << QVariantMap()
        << QStringList{"validator/checkPassengerType", "validator/passbackTime", "validator/qr_passback",
                       "vek/obu_host", "vek/obu_port"};
    // 1e12 is a whole number but too large for the integer setting, so it is dropped rather than
    // cut down.
    QTest::newRow("integer out of range") << QByteArray(R"({"validator":{"passbackTime":1e12}})") << false
                                          << QVariantMap() << QStringList{"validator/passbackTime"};
    // A group that is not an object is reported under the group name alone, with no key.
    QTest::newRow("group that is no object") << QByteArray(R"({"vek":"obu_host=h"})") << false << QVariantMap()
                                             << QStringList{"vek"};
    // Unparsable text sets malformed and reports no keys, since none could be read.
    QTest::newRow("not JSON") << QByteArray("vek.obu_host=h") << true << QVariantMap() << QStringList();
}

void TestVekInputs::setConfig()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, malformed);
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, ignored);

    const VEKInputs::SetConfig request = VEKInputs::parseSetConfig(payload);
    QCOMPARE(request.malformed, malformed);
    QCOMPARE(request.settings, settings);
    // The parser does not promise an order for ignored keys, so both sides are compared sorted.
    QStringList sorted = request.ignored;
    sorted.sort();
    QCOMPARE(sorted, ignored);
}

void TestVekInputs::setConfigLogHidesThePassword()
{
    const VEKInputs::SetConfig request =
        VEKInputs::parseSetConfig(R"({"vek":{"obu_host":"h","obu_password":"s3cret"}})");
    // The loggable text keeps the key names but not the password value, while the settings still
    // carry the real password.
    QVERIFY(!request.loggable.contains(QLatin1String("s3cret")));
    QVERIFY(request.loggable.contains(QLatin1String("obu_host")));
    QCOMPARE(request.settings.value(QStringLiteral("vek/obu_password")).toString(), QStringLiteral("s3cret"));
    // A payload that is not JSON is not shown at all: it may hold anything.
    QVERIFY(!VEKInputs::parseSetConfig("obu_password=s3cret").loggable.contains(QLatin1String("s3cret")));
}

void TestVekInputs::inspectionState_data()
{
    QTest::addColumn<QByteArray>("payload");
    // inView is true only for the JSON boolean true; missingKey is set when the key is absent,
    // including for an empty payload or one that is not JSON.
    QTest::addColumn<bool>("inView");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<bool>("missingKey");

    QTest::newRow("on") << QByteArray(R"({"inView":true})") << true << false << false;
    QTest::newRow("off") << QByteArray(R"({"inView":false})") << false << false << false;
    // A string "true" gives false but is neither malformed nor missing: only the type is wrong.
    QTest::newRow("text") << QByteArray(R"({"inView":"true"})") << false << false << false;
    QTest::newRow("missing") << QByteArray("{}") << false << false << true;
    QTest::newRow("empty") << QByteArray() << false << false << true;
    QTest::newRow("not JSON") << QByteArray("inView") << false << true << true;
}

void TestVekInputs::inspectionState()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, inView);
    QFETCH(bool, malformed);
    QFETCH(bool, missingKey);

    const VEKInputs::InspectionState state = VEKInputs::parseInspectionState(payload);
    QCOMPARE(state.inView, inView);
    QCOMPARE(state.malformed, malformed);
    QCOMPARE(state.missingKey, missingKey);
}

void TestVekInputs::basketMessage()
{
    // hasTickets depends on the "tickets" key being present, even with an empty array, and a
    // misspelled key gives false. An empty payload is not malformed, but truncated JSON is.
    QVERIFY(VEKInputs::parseBasketMessage(R"({"tickets":[]})").hasTickets);
    QVERIFY(!VEKInputs::parseBasketMessage(R"({"ticket":[]})").hasTickets);
    QVERIFY(!VEKInputs::parseBasketMessage(QByteArray()).malformed);
    QVERIFY(VEKInputs::parseBasketMessage("{tickets").malformed);
}

void TestVekInputs::issueRequest()
{
    Basket basket;
    // Two tickets are given in descending id order; the second has no name or departure date.
    basket.populateBasket(QJsonDocument::fromJson(
                              R"({"tickets":[{"fareProductId":9,"price":250,"fareProductName":"Day",)"
                              R"("departureDate":"01/02/2026 10:00:00"},{"fareProductId":3,"price":150}]})")
                              .object());
    const QJsonArray request = VEKInputs::issueRequest(basket);
    QCOMPARE(request.size(), 2);
    // The basket's order: ascending fare product id.
    QCOMPARE(request.at(0).toObject().value(QStringLiteral("fareProductId")).toInt(), 3);
    const QJsonObject day = request.at(1).toObject();
    // Each request entry has 18 fields whatever the ticket held: the name and date are carried
    // over, and seatNumber is present as a number though the basket gave none.
    QCOMPARE(day.size(), 18);
    QCOMPARE(day.value(QStringLiteral("price")).toInt(), 250);
    QCOMPARE(day.value(QStringLiteral("fareProductName")).toString(), QStringLiteral("Day"));
    QCOMPARE(day.value(QStringLiteral("departureDate")).toString(), QStringLiteral("01/02/2026 10:00:00"));
    QVERIFY(day.value(QStringLiteral("seatNumber")).isDouble());
}

QTEST_GUILESS_MAIN(TestVekInputs)
#include "tst_vek_inputs.moc"
