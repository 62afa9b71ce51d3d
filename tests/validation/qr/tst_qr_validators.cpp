// The two QR ticket validators against the two-zone route, with a real
// broker and a scripted database service for the pass-back lookups: deny
// reasons in the order of the steps, the ticket identity, the tick test and
// the verdict's fields.
#include "../DbServiceFixture.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "validation/DynamicValidator.h"
#include "validation/OstranaValidator_v1.h"

#include <QJsonArray>
#include <QtTest>

using namespace validationtest;

namespace {

// The one moment every test validates at: initTestCase fixes the card clock to it, and
// ostranaVerdict expects this exact text back as the verdict's timestamp, so it stays in the ISO
// form with a trailing Z.
const char* const NowText = "2024-06-15T12:00:00Z";

// Parsed afresh on each call; the trailing Z makes it a UTC date-time, so every offset below is
// counted from 12:00 UTC.
QDateTime now()
{
    return QDateTime::fromString(QString::fromLatin1(NowText), Qt::ISODate);
}

// Seconds of a moment relative to the validation time.
qint64 at(qint64 offsetSeconds)
{
    // For example, at(-600) is ten minutes before validation, the default start of both ticket
    // kinds: with a life span of 3600 s that leaves 3000 s, the 50 minutes dynamicVerdict expects.
    return now().toSecsSinceEpoch() + offsetSeconds;
}

// Seconds of noon (local) of a day relative to the validation date.
qint64 localNoon(int dayOffset)
{
    // Built in local time, so its local date is the validation's UTC date plus dayOffset. The
    // expiry rows pass today's noon and refuse yesterday's, whatever the machine's time zone puts
    // on either side of 12:00 UTC, so an expiry is judged by its day.
    return QDateTime(now().date().addDays(dayOffset), QTime(12, 0), Qt::LocalTime)
        .toSecsSinceEpoch();
}

// The fields of an operator ticket; each test changes a few.
struct OstranaFields {
    // Defaults make a ticket that passes every step on the two-zone route: axis 7 and route
    // execution 5551 come back in the verdict's route object, expiry 0 passes, and the window
    // opened 600 s ago for 3600 s.
    QString axis = QStringLiteral("7");
    QString user = QStringLiteral("42");
    QString device = QStringLiteral("dev7");
    QString fromGroup = QStringLiteral("10");
    QString toGroup = QStringLiteral("20");
    QString ticketId = QStringLiteral("1234");
    QString type = QStringLiteral("PASSENGER");
    QString product = QStringLiteral("1");
    QString passenger = QStringLiteral("1");
    QString expiry = QStringLiteral("0");
    QString start = QString::number(at(-600));
    QString lifeSpan = QStringLiteral("3600");
    QString carrier = QString::number(RouteCarrier);
    bool shortForm = false; // 16 fields: no validity window, carrier -1

    QString text() const
    {
        // Fields are positional and split on '|': the issue time at(-3600) is read back as
        // issueTimestamp, and a value holding a '|' shifts every later field, which the "empty
        // ticket" row relies on.
        QStringList f{axis,   user,    device,    QStringLiteral("R1"), fromGroup,
                      toGroup, QString::number(at(-3600)), ticketId, QStringLiteral("5551"),
                      QStringLiteral("0"), QStringLiteral("false"), type, QStringLiteral("0"),
                      product, passenger, expiry};
        // The full form has 19 fields; a count of 16 or 19 is what the validator accepts, so 17
        // from "7|extra" is refused.
        if (!shortForm)
            f << start << lifeSpan << carrier;
        return f.join(QLatin1Char('|'));
    }
};

using Change = std::function<void(OstranaFields&)>;

// Defaults give a dynamic ticket accepted on the route; its tick count matches the whole intervals
// since start, which the tick test allows to be one off either way.
struct DynamicFields {
    QString type = QStringLiteral("DYNAMIC");
    QString user = QStringLiteral("42");
    QString device = QStringLiteral("5");
    QString ticketId = QStringLiteral("1234");
    QString product = QStringLiteral("1");
    QString passenger = QStringLiteral("1");
    QString start = QString::number(at(-600));
    QString lifeSpan = QStringLiteral("3600");
    QString carrier = QString::number(RouteCarrier);
    QString interval = QStringLiteral("30");
    QString count = QStringLiteral("20"); // 600 s / 30 s

    QString text() const
    {
        // Twelve positional fields; user, device and ticket id come back zero-padded in the
        // ticket's uid checked by dynamicVerdict.
        return QStringList{type,      user,     device,   QString::number(at(-3600)),
                           ticketId,  product,  passenger, start,
                           lifeSpan,  carrier,  interval, count}
            .join(QLatin1Char('|'));
    }
};

using DynamicChange = std::function<void(DynamicFields&)>;

QJsonObject transactionOf(const ValidatorResult& result)
{
    // A verdict without a transaction gives an empty object, so the lookups below return their
    // defaults instead of failing.
    return result.toJson().value(QStringLiteral("transaction")).toObject();
}

int denyOf(const ValidatorResult& result)
{
    // Accepted verdicts still carry a deny reason with id 0, which the rows expect; the -1 default
    // only shows when the field is missing, and fails every row.
    return transactionOf(result)
        .value(QStringLiteral("denyReason"))
        .toObject()
        .value(QStringLiteral("id"))
        .toInt(-1);
}

} // namespace

// Needed so a std::function can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(DynamicChange)

class TestQrValidators : public QObject
{
    Q_OBJECT
private slots:
    // Runs once: the fixture's database service, the route, the settings and the fixed clock are
    // shared by all tests.
    void initTestCase();
    // Runs before each test, so a test that turns the pass-back lookup on or scripts an answer
    // never leaks it into the next.
    void init();
    void cleanupTestCase();

    void ostranaSteps_data();
    void ostranaSteps();
    void ostranaVerdict();
    void dynamicSteps_data();
    void dynamicSteps();
    void dynamicVerdict();
    void passBack_data();
    void passBack();
    // Last: the back-office caches stay set up once they are.
    void namesFromTheBackOffice();

private:
    // Made, run and read on a worker thread, as the controller does.
    template <typename Validator>
    ValidatorResult validate(const std::shared_ptr<QrTicket>& ticket,
                             int* validatedCount = nullptr);

    DbServiceFixture m_fixture;
    std::shared_ptr<tulvan::Route> m_route;
    Configuration* m_settings = nullptr;
};

void TestQrValidators::initTestCase()
{
    // Without the fixture's service no validator can run, so the whole case stops here.
    QVERIFY(m_fixture.start());
    // The route comes from the fixture files in the source tree, not from the back office; routeId
    // 66 and stop 101 in the verdicts are its values.
    m_route = twoZoneRoute(QStringLiteral(VEK_TEST_SOURCE_DIR "/../fixtures"));
    QVERIFY(m_route);
    // Parented to the test object; tests change its keys between validations and the validators'
    // behaviour follows them.
    m_settings = new Configuration(this);
    // The clock must stand still: "life span ends now" (600 s) passes while 599 s is refused, a
    // one-second edge a running clock would cross.
    fixedNow() = now();
    CardTime::setClock(fixedClock);
}

void TestQrValidators::init()
{
    // The pass-back lookup is off unless a test turns it on: no request.
    m_settings->set(QStringLiteral("validator/qr_passback"), false);
    // With no scripted answer the service stays silent, the "silent" case of passBack.
    m_fixture.service->unscript(QStringLiteral("getValidatedTicket"));
}

void TestQrValidators::cleanupTestCase()
{
    // Releases the fixed clock so nothing run after this case sees the frozen time.
    CardTime::setClock(nullptr);
}

template <typename Validator>
ValidatorResult TestQrValidators::validate(const std::shared_ptr<QrTicket>& ticket,
                                           int* validatedCount)
{
    // Stays default-constructed if the worker never ends.
    ValidatorResult result;
    int count = 0;
    DBManager& db = *m_fixture.db;
    // A local copy of the route pointer, so the worker lambda does not reach through this test
    // object's member.
    const std::shared_ptr<tulvan::Route> route = m_route;
    // The validator is created, connected, run and read inside the lambda, so it lives wholly on
    // the worker thread; result and count are read here only after runOnWorker returns.
    const bool ended = runOnWorker([&] {
        Validator validator(nullptr, db);
        QObject::connect(&validator, &QrValidator::validated, [&count] { ++count; });
        validator.validate(route, ticket);
        result = validator.getResult();
    });
    // A validation that never ends only warns; the default result then meets the caller's
    // comparisons.
    if (!ended)
        qWarning("validation did not end");
    if (validatedCount)
        *validatedCount = count;
    return result;
}

void TestQrValidators::ostranaSteps_data()
{
    // Each row: a change to the default fields, the expected deny id, and the expiry text the
    // verdict should report, empty when none.
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("deny");
    QTest::addColumn<QString>("expiry");

    using F = OstranaFields;
    // Rows with two changes pin the order of steps: the deny id is the earlier step's, as "carrier
    // before product" gives the carrier's 100 rather than the product's 102.
    const auto row = [](const char* name, Change change, int deny,
                        const QString& expiry = QString()) {
        QTest::newRow(name) << change << deny << expiry;
    };
    // The same yyyy/MM/dd form getExpiry returns.
    const QString yesterday = now().date().addDays(-1).toString("yyyy/MM/dd");
    // The date (local) of a life span's end, the given seconds from now.
    const auto endDay = [](int seconds) {
        // For example, endDay(-1): a 599 s life span from a start 600 s back ended one second ago,
        // and the verdict reports the local date of that moment.
        return now().addSecs(seconds).toLocalTime().date().toString("yyyy/MM/dd");
    };
    const QString expiredYesterday = QString::number(localNoon(-1));

    row("valid", [](F&) {}, 0);
    // The extra '|' makes 17 fields.
    row("empty ticket", [](F& f) { f.axis = "7|extra"; /* a field too many */ }, 500);
    row("other carrier", [](F& f) { f.carrier = "8"; }, 100);
    row("any carrier", [](F& f) { f.carrier = "-1"; }, 0);
    // Sixteen fields: no start, life span or carrier, yet still accepted.
    row("short form: no window, any carrier", [](F& f) { f.shortForm = true; }, 0);
    // The carrier comes before everything else.
    row("carrier before product", [](F& f) { f.carrier = "8"; f.product = "5"; }, 100);
    row("product not on route", [](F& f) { f.product = "5"; }, 102);
    row("product before expiry",
        [=](F& f) { f.product = "5"; f.expiry = expiredYesterday; }, 102);
    // No entry of product 1 lists passenger type 3, so the ticket is refused as for its product.
    row("passenger type of no product entry", [](F& f) { f.passenger = "3"; }, 102);
    // Both entries of product 1 must list the type; only one lists 2.
    row("passenger type of one entry only", [](F& f) { f.passenger = "2"; }, 102);
    row("expiry today", [](F& f) { f.expiry = QString::number(localNoon(0)); }, 0);
    row("expiry yesterday", [=](F& f) { f.expiry = expiredYesterday; }, 101, yesterday);
    // The start at(60) alone would give 104 ("not yet valid"), but the expiry step comes first and
    // reports 101.
    row("expiry before validity start",
        [=](F& f) { f.expiry = expiredYesterday; f.start = QString::number(at(60)); }, 101,
        yesterday);
    row("not yet valid", [](F& f) { f.start = QString::number(at(1)); }, 104);
    // Both wrong; 104 shows the start is checked before the axis.
    row("not yet valid before axis",
        [](F& f) { f.start = QString::number(at(1)); f.axis = "8"; }, 104);
    // Ends exactly at the validation moment and is still accepted: the end is inclusive.
    row("life span ends now", [](F& f) { f.lifeSpan = "600"; }, 0);
    row("life span over", [](F& f) { f.lifeSpan = "599"; }, 101, endDay(-1));
    // A life span of -1 has no end, however far back the start.
    row("no life span",
        [](F& f) { f.lifeSpan = "-1"; f.start = QString::number(at(-999999)); }, 0);
    // Ended 590 s ago; its 101 and end date win over the wrong axis.
    row("life span before axis", [](F& f) { f.lifeSpan = "10"; f.axis = "8"; }, 101,
        endDay(-590));
    row("other axis", [](F& f) { f.axis = "8"; }, 102);
    // Axis 0 passes on any route axis, as carrier -1 passes any carrier.
    row("any axis", [](F& f) { f.axis = "0"; }, 0);
    row("product not sold at this stop", [](F& f) { f.product = "2"; f.passenger = "3"; }, 102);
    // The type is compared case-sensitively, and only PASSENGER among these passes.
    row("lower-case type", [](F& f) { f.type = "passenger"; }, 102);
    row("parcel", [](F& f) { f.type = "PARCEL"; }, 102);
}

void TestQrValidators::ostranaSteps()
{
    QFETCH(Change, change);
    QFETCH(int, deny);
    QFETCH(QString, expiry);

    OstranaFields fields;
    change(fields);
    int validated = 0;
    const ValidatorResult result =
        validate<OstranaValidator_v1>(std::make_shared<Ostrana_v1>(fields.text()), &validated);
    // Every validation emits validated exactly once, refused or not.
    QCOMPARE(validated, 1);
    QCOMPARE(denyOf(result), deny);
    // The boolean result agrees with the deny id: true only for 0.
    QCOMPARE(result.getResult(), deny == 0);
    QCOMPARE(result.getExpiry(), expiry);
    // Every verdict of an operator ticket is a barcode one.
    QCOMPARE(int(result.getTransactionType()), int(ValidatorResult::Barcode));
    // Pass-back is off (init), so no lookup request may be sent.
    QCOMPARE(m_fixture.service->requests(QStringLiteral("getValidatedTicket")).size(), 0);
}

void TestQrValidators::ostranaVerdict()
{
    OstranaFields fields;
    const auto ticket = std::make_shared<Ostrana_v1>(fields.text());
    const ValidatorResult accepted = validate<OstranaValidator_v1>(ticket);
    const QJsonObject json = accepted.toJson();
    const QJsonObject transaction = json.value("transaction").toObject();
    // Built from the ticket's user, device and ticket id fields.
    QCOMPARE(transaction.value("ticketId").toString(), QStringLiteral("9-42-dev7-1234"));
    QCOMPARE(transaction.value("fareProductId").toInt(), 1);
    QCOMPARE(transaction.value("passengerTypeId").toInt(), 1);
    QCOMPARE(transaction.value("passengerTypeName").toString(), QStringLiteral("Adult"));
    QCOMPARE(transaction.value("timestamp").toString(), QString::fromLatin1(NowText));
    QCOMPARE(transaction.value("issueTimestamp").toString(),
             now().addSecs(-3600).toString("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // The verdict embeds the ticket exactly as the ticket serialises itself.
    QCOMPARE(json.value("ticket").toObject(), ticket->toJson());
    const QJsonObject route = json.value("route").toObject();
    QCOMPARE(route.value("axisId").toInt(), 7);
    QCOMPARE(route.value("routeExecutionId").toInt(), 5551);
    QCOMPARE(route.value("routeId").toInt(), 66);
    QCOMPARE(route.value("stopId").toInt(), 101);
    QCOMPARE(route.value("stopUuid").toInt(), 1001);
    QCOMPARE(route.value("stopGroupId").toInt(), 10);

    // Refused before the product is known enabled: no fare product, and an
    // unknown passenger type keeps the reset one.
    fields.product = "5";
    fields.passenger = "77";
    const QJsonObject refused =
        transactionOf(validate<OstranaValidator_v1>(std::make_shared<Ostrana_v1>(fields.text())));
    // Zero and "Invalid" are the verdict's reset values, kept because the refusal came first.
    QCOMPARE(refused.value("fareProductId").toInt(), 0);
    QCOMPARE(refused.value("passengerTypeId").toInt(), 0);
    QCOMPARE(refused.value("passengerTypeName").toString(), QStringLiteral("Invalid"));
}

void TestQrValidators::dynamicSteps_data()
{
    QTest::addColumn<DynamicChange>("change");
    QTest::addColumn<int>("deny");

    using F = DynamicFields;
    const auto row = [](const char* name, DynamicChange change, int deny) {
        QTest::newRow(name) << change << deny;
    };
    row("valid", [](F&) {}, 0);
    // The tick test allows one tick behind or ahead of the whole intervals since start; two off is
    // refused with 110.
    row("ticks one behind", [](F& f) { f.count = "19"; }, 0);
    row("ticks one ahead", [](F& f) { f.count = "21"; }, 0);
    row("ticks two behind", [](F& f) { f.count = "18"; }, 110);
    row("ticks two ahead", [](F& f) { f.count = "22"; }, 110);
    // 29 s into a 30 s interval no interval has passed, so the count is 0.
    row("first interval counts 0",
        [](F& f) { f.start = QString::number(at(-29)); f.count = "0"; }, 0);
    // An interval of 0 is refused rather than used to count ticks.
    row("tick interval 0", [](F& f) { f.interval = "0"; f.count = "0"; }, 110);
    // Read back as a negative number.
    row("tick interval beyond 31 bits", [](F& f) { f.interval = "4294967295"; f.count = "0"; },
        110);
    // No wrap-around: 70000 ticks never agree with a 16-bit count.
    row("count beyond 16 bits", [](F& f) {
        f.interval = "1"; f.start = QString::number(at(-70000)); f.lifeSpan = "-1";
        // 70000 - 65536 = 4464, the value a wrapping 16-bit counter would show; it is refused.
        f.count = QString::number(70000 - 65536);
    }, 110);
    // A start of -1 gives the same 100 as a foreign carrier.
    row("empty ticket", [](F& f) { f.start = "-1"; }, 100);
    row("other carrier", [](F& f) { f.carrier = "8"; }, 100);
    row("any carrier", [](F& f) { f.carrier = "-1"; }, 0);
    row("carrier before product", [](F& f) { f.carrier = "8"; f.product = "5"; }, 100);
    row("product not on route", [](F& f) { f.product = "5"; }, 102);
    row("product before ticks", [](F& f) { f.product = "5"; f.count = "0"; }, 102);
    // Unlike the operator ticket's 102, a dynamic ticket's passenger-type refusal has its own id,
    // 107.
    row("passenger type of no entry", [](F& f) { f.passenger = "3"; }, 107);
    row("passenger type of one entry only", [](F& f) { f.passenger = "2"; }, 107);
    row("passenger type before ticks", [](F& f) { f.passenger = "3"; f.count = "0"; }, 107);
    row("not yet valid", [](F& f) { f.start = QString::number(at(1)); f.count = "0"; }, 104);
    // The life span has ended too, but the wrong count's 110 is reported, so ticks are checked
    // first.
    row("ticks before life span", [](F& f) { f.lifeSpan = "10"; f.count = "0"; }, 110);
    row("life span ends now", [](F& f) { f.lifeSpan = "600"; }, 0);
    row("life span over", [](F& f) { f.lifeSpan = "599"; }, 101);
    row("no life span", [](F& f) { f.lifeSpan = "-1"; }, 0);
    row("product not sold at this stop", [](F& f) { f.product = "2"; f.passenger = "3"; }, 102);
    row("lower-case type", [](F& f) { f.type = "dynamic"; }, 100);
    // Lower-case alone gives 100; with the life span over, 101 comes first, so the type is checked
    // after the life span.
    row("life span before type", [](F& f) { f.type = "dynamic"; f.lifeSpan = "599"; }, 101);
}

void TestQrValidators::dynamicSteps()
{
    QFETCH(DynamicChange, change);
    QFETCH(int, deny);

    DynamicFields fields;
    change(fields);
    int validated = 0;
    const ValidatorResult result =
        validate<DynamicValidator>(std::make_shared<DynamicQr>(fields.text()), &validated);
    // Same invariants as ostranaSteps: one validated signal, result matching the deny id, no
    // pass-back request.
    QCOMPARE(validated, 1);
    QCOMPARE(denyOf(result), deny);
    QCOMPARE(result.getResult(), deny == 0);
    QCOMPARE(int(result.getTransactionType()), int(ValidatorResult::Barcode));
    QCOMPARE(m_fixture.service->requests(QStringLiteral("getValidatedTicket")).size(), 0);
}

void TestQrValidators::dynamicVerdict()
{
    DynamicFields fields;
    // 59 s left rounds down to 0 whole minutes.
    fields.lifeSpan = "659"; // 59 s left: no whole minute
    auto ticket = std::make_shared<DynamicQr>(fields.text());
    ValidatorResult result = validate<DynamicValidator>(ticket);
    QJsonObject json = result.toJson();
    QJsonObject transaction = json.value("transaction").toObject();
    QCOMPARE(denyOf(result), 0);
    QCOMPARE(transaction.value("ticketId").toString(), ticket->uid());
    QCOMPARE(transaction.value("ticketId").toString(),
             QStringLiteral("009-000-00000042-005-0001234"));
    // The product name comes from the route, as no back-office cache is set up yet.
    QCOMPARE(transaction.value("fareProductName").toString(),
             m_route->findFareProduct(1).getName());
    QCOMPARE(transaction.value("barcode").toObject().value("transferRemainingMin").toInt(), 0);
    QCOMPARE(json.value("ticket").toObject(), ticket->toJson());
    QCOMPARE(json.value("route").toObject().value("stopId").toInt(), 101);

    // Set before the checks: a refused ticket still names its product and
    // the minutes left (3000 s).
    fields.lifeSpan = "3600";
    fields.passenger = "3";
    ticket = std::make_shared<DynamicQr>(fields.text());
    result = validate<DynamicValidator>(ticket);
    transaction = transactionOf(result);
    QCOMPARE(denyOf(result), 107);
    QCOMPARE(transaction.value("fareProductId").toInt(), 1);
    QCOMPARE(transaction.value("fareProductName").toString(),
             m_route->findFareProduct(1).getName());
    // 3000 s left is exactly 50 minutes.
    QCOMPARE(transaction.value("barcode").toObject().value("transferRemainingMin").toInt(), 50);
}

void TestQrValidators::passBack_data()
{
    // Each answer is tried for both ticket kinds; only a ticket found elsewhere refuses, with 103.
    QTest::addColumn<bool>("dynamic");
    QTest::addColumn<QString>("answer"); // "ticket", "none", "error", "silent"
    QTest::addColumn<int>("deny");

    for (const bool dynamic : {false, true}) {
        const QByteArray kind = dynamic ? "dynamic: " : "operator: ";
        QTest::newRow((kind + "validated elsewhere").constData()) << dynamic << "ticket" << 103;
        QTest::newRow((kind + "not found").constData()) << dynamic << "none" << 0;
        QTest::newRow((kind + "error answer").constData()) << dynamic << "error" << 0;
        QTest::newRow((kind + "no answer").constData()) << dynamic << "silent" << 0;
    }
}

void TestQrValidators::passBack()
{
    QFETCH(bool, dynamic);
    QFETCH(QString, answer);
    QFETCH(int, deny);

    // Turned on for this test only; init turns it off again.
    m_settings->set(QStringLiteral("validator/qr_passback"), true);
    const QString method = QStringLiteral("getValidatedTicket");
    const OstranaFields operatorFields;
    // The operator ticket's record answers the dynamic ticket too: the dynamic "validated
    // elsewhere" row still expects 103.
    const QJsonObject record = Ostrana_v1(operatorFields.text()).toJson();
    if (answer == QLatin1String("ticket"))
        m_fixture.service->answer(method, QJsonArray{record});
    else if (answer == QLatin1String("none"))
        m_fixture.service->answer(method, QJsonArray());
    else if (answer == QLatin1String("error"))
        m_fixture.service->answer(method, QJsonArray{record}, 300, QStringLiteral("failed"));
    // "silent": unscripted by init()

    const int before = m_fixture.service->requests(method).size();
    std::shared_ptr<QrTicket> ticket;
    QString uid;
    // Refused for its product as well: the pass-back test comes first.
    if (dynamic) {
        DynamicFields fields;
        fields.count = "0";
        const auto t = std::make_shared<DynamicQr>(fields.text());
        uid = t->uid();
        ticket = t;
        // No pass-back refusal: the ticket's wrong tick count (110) shows validation went on past
        // the lookup.
        if (deny == 0)
            deny = 110;
    } else {
        OstranaFields fields = operatorFields;
        fields.expiry = QString::number(localNoon(-1));
        ticket = std::make_shared<Ostrana_v1>(fields.text());
        // The same identity ostranaVerdict reads as ticketId; the request must carry it.
        uid = QStringLiteral("9-42-dev7-1234");
        // No pass-back refusal: the ticket expired yesterday (101).
        if (deny == 0)
            deny = 101;
    }
    const ValidatorResult result = dynamic ? validate<DynamicValidator>(ticket)
                                           : validate<OstranaValidator_v1>(ticket);
    QCOMPARE(denyOf(result), deny);
    const QList<QJsonObject> requests = m_fixture.service->requests(method);
    // Exactly one lookup per validation.
    QCOMPARE(requests.size(), before + 1);
    // On failure the request itself is printed.
    QVERIFY2(QJsonDocument(requests.last()).toJson().contains(uid.toUtf8()),
             QJsonDocument(requests.last()).toJson().constData());
}

// Runs last: once initialize() has loaded the caches they stay, and would change the names other
// tests expect to be empty.
void TestQrValidators::namesFromTheBackOffice()
{
    OstranaFields fields;
    // Group 99 gets no name, while group 10 gets one once the caches are up.
    fields.toGroup = "99"; // a group the back office does not know
    const auto ticket = std::make_shared<Ostrana_v1>(fields.text());
    DynamicFields dynamicFields;
    dynamicFields.product = "5"; // not on the route
    const auto dynamic = std::make_shared<DynamicQr>(dynamicFields.text());

    // Before the caches are set up: no names.
    QJsonObject barcode = transactionOf(validate<OstranaValidator_v1>(ticket))
                              .value("barcode").toObject();
    QCOMPARE(barcode.value("fromStopGroupName").toString(), QString());
    QCOMPARE(transactionOf(validate<DynamicValidator>(dynamic)).value("fareProductName").toString(),
             QString());

    // Caches read from their files only, never synchronised.
    const QString root = m_fixture.dir().filePath(QStringLiteral("backoffice"));
    const QString folder = root + QStringLiteral("/bo_example/api");
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"routes.json", "fares.json"}) {
        QVERIFY(QFile::copy(QStringLiteral(VEK_TEST_SOURCE_DIR "/backoffice/") + name,
                            folder + QLatin1Char('/') + name));
    }
    m_settings->set(QStringLiteral("tulvan/url"), QStringLiteral("https://bo.example/api"));
    m_settings->set(QStringLiteral("tulvan/storagePath"), root);
    for (const char* key : {"tulvan/routeDataSyncMin", "tulvan/fareDataSyncMin",
                            "tulvan/actionListSyncMin", "tulvan/deviceParamSyncMin",
                            "tulvan/dbCleanupMins"})
        m_settings->set(QLatin1String(key), 0);
    // Loads the caches in the background; the wait below gives them up to 20 s to know stop group
    // 10 and product 5.
    m_fixture.db->initialize();
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.db->routeData()
                                 && m_fixture.db->routeData()->findStopGroup(10)
                                 && m_fixture.db->fareData()
                                 && m_fixture.db->fareData()->findFareProduct(5),
                             20000);

    const QList<QPair<QString, QString>> languages{{"en", "Zone A"}, {"el", "Zoni A"}};
    for (const auto& language : languages) {
        // The name is chosen by the display language in force when the validator runs.
        m_settings->set(QStringLiteral("vek/lcd_language"), language.first);
        const ValidatorResult result = validate<OstranaValidator_v1>(ticket);
        barcode = transactionOf(result).value("barcode").toObject();
        QCOMPARE(barcode.value("fromStopGroupName").toString(), language.second);
        QCOMPARE(barcode.value("toStopGroupName").toString(), QString());
        QCOMPARE(barcode.value("fromStopGroupId").toInt(), 10);
    }

    // The name of a product that only the back office knows, in a refusal.
    const ValidatorResult refused = validate<DynamicValidator>(dynamic);
    // Product 5 is still not on the route, so it is refused with 102, yet its name now comes from
    // the fare cache.
    QCOMPARE(denyOf(refused), 102);
    QCOMPARE(transactionOf(refused).value("fareProductName").toString(),
             QStringLiteral("Night ride"));
}

QTEST_GUILESS_MAIN(TestQrValidators)
#include "tst_qr_validators.moc"
