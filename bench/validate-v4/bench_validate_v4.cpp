// One DESFire v4 validation (card document text in; verdict and write-back
// document out as JSON text) against the card round trip alone (text ->
// card -> write-back text, as bench_cards_v4 measures it), in one run.
//
// The back-office caches are of a realistic size (routes, stops, fares,
// capping rules and an action list of thousands of entries), loaded by the
// database-service client from its storage folder. The device record comes
// from a scripted database service on a mosquitto broker started for the run.
// The blacklist lookup is measured both ways: answered by that service (a
// real broker round trip per tap) and timed out at once (the validator's own
// cost). The log runs at the device's default level (info): info and warning
// lines are formatted and handed to a handler that drops them; one run at the
// warning level shows what the info lines cost. The timed-out lines are
// measured twice: on the thread of the client's MQTT connection, and on a
// thread of their own as vek validates, where a lookup's request is written
// to the broker by the main thread.
//
// Knobs (the command line takes the application's options only):
// VEK_BENCH_SAMPLES, VEK_BENCH_ACTIONS, VEK_BENCH_PROFILE, VEK_BENCH_PRINT.

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/DBManager.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "runtime/Configuration.h"
#include "runtime/Logger.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "validation/TicketDb.h"
#include "validation/VornDESValidator_v4.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void printMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
    std::fprintf(stdout, "[%s] %s\n", names[type <= QtInfoMsg ? type : 0], qPrintable(text));
}

void writeJson(const QString& path, const QJsonValue& value)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QJsonObject names(const QString& text)
{
    return QJsonObject{{"name", QJsonObject{{"en", text}, {"el", text}}}};
}

// 120 axes, 2000 stops in 60 stop groups.
QJsonObject routeTables()
{
    QJsonArray axes, axisStops, stops, groups, groupStops;
    for (int axis = 1; axis <= 120; ++axis)
        axes.append(QJsonObject{{"id", axis},
                                {"name", QStringLiteral("Line %1").arg(axis)},
                                {"useAxisProducts", false},
                                {"multiLanguageFieldsMap", names(QStringLiteral("Line %1").arg(axis))}});
    for (int stop = 1; stop <= 2000; ++stop) {
        stops.append(QJsonObject{{"id", stop},
                                 {"name", QStringLiteral("Stop %1").arg(stop)},
                                 {"multiLanguageFieldsMap", names(QStringLiteral("Stop %1").arg(stop))}});
        groupStops.append(
                QJsonObject{{"id", 10000 + stop}, {"stopGroupId", 10 * (1 + stop % 60)}, {"stopId", stop}});
        axisStops.append(QJsonObject{
                {"id", 20000 + stop}, {"axisId", 1 + stop % 120}, {"stopId", stop}, {"ordinal", stop}});
    }
    for (int group = 1; group <= 60; ++group)
        groups.append(QJsonObject{{"id", 10 * group},
                                  {"multiLanguageFieldsMap", names(QStringLiteral("Zone %1").arg(group))}});
    return QJsonObject{{"Axis", axes},
                       {"AxisStops", axisStops},
                       {"Stops", stops},
                       {"StopGroups", groups},
                       {"StopGroupStops", groupStops}};
}

// 400 fare products (about a third e-purse products of several axes and
// passenger types), 12 passenger types, 40 capping rules.
QJsonObject fareTables()
{
    QJsonArray types, products, baseFares, productBaseFares, productMethods, productTypes, rules, ruleGroups;
    for (int type = 1; type <= 12; ++type)
        types.append(QJsonObject{{"id", type},
                                 {"code", QStringLiteral("PT_%1").arg(type)},
                                 {"active", true},
                                 {"default", type == 1},
                                 {"category", type <= 4 ? 1 : 0},
                                 {"ageFrom", type * 10},
                                 {"ageTo", type * 10 + 9},
                                 {"multiLanguageFieldsMap", names(QStringLiteral("Type %1").arg(type))}});
    for (int axis = 1; axis <= 120; ++axis)
        baseFares.append(QJsonObject{{"id", axis},
                                     {"code", QStringLiteral("BF_%1").arg(axis)},
                                     {"isAxisFare", true},
                                     {"axisId", axis},
                                     {"fareAmount", 1.2}});
    int link = 0;
    for (int id = 1; id <= 400; ++id) {
        const bool ePurse = id % 3 == 0;
        products.append(QJsonObject{{"id", id},
                                    {"code", QStringLiteral("FP_%1").arg(id)},
                                    {"validityUnit", ePurse ? "minutes" : "DAYS"},
                                    {"validityDuration", ePurse ? 60 + id % 60 : 30},
                                    {"numberOfTrips", 10},
                                    {"fareFixed", 1.2},
                                    {"multiLanguageFieldsMap", names(QStringLiteral("Product %1").arg(id))}});
        productBaseFares.append(
                QJsonObject{{"id", ++link}, {"fareProductId", id}, {"baseFareId", 1 + id % 120}});
        if (ePurse)
            productMethods.append(QJsonObject{{"id", ++link}, {"fareProductId", id}, {"paymentMethodId", 1}});
        for (int type = 1; type <= 12; type += 1 + id % 3)
            productTypes.append(
                    QJsonObject{{"id", ++link}, {"fareProductId", id}, {"passengerTypeId", type}});
    }
    // The products of the benchmark's route (axis 7).
    for (int id : {2000, 2001, 2002}) {
        products.append(QJsonObject{{"id", id},
                                    {"code", QStringLiteral("FP_%1").arg(id)},
                                    {"validityUnit", id == 2002 ? "minutes" : "DAYS"},
                                    {"validityDuration", id == 2002 ? 90 : 30},
                                    {"numberOfTrips", 10},
                                    {"fareFixed", 1.5},
                                    {"multiLanguageFieldsMap", names(QStringLiteral("Product %1").arg(id))}});
        productBaseFares.append(QJsonObject{{"id", ++link}, {"fareProductId", id}, {"baseFareId", 7}});
        productTypes.append(QJsonObject{{"id", ++link}, {"fareProductId", id}, {"passengerTypeId", 2}});
        if (id == 2002)
            productMethods.append(QJsonObject{{"id", ++link}, {"fareProductId", id}, {"paymentMethodId", 1}});
    }
    for (int rule = 1; rule <= 40; ++rule) {
        rules.append(QJsonObject{{"id", rule},
                                 {"type", "DAILY"},
                                 {"productType", rule % 2 ? "E_PURSE" : "STORED_JOURNEYS"},
                                 {"thresholdAmount", rule % 2 ? 500 + rule : 3 + rule % 4},
                                 {"active", true}});
        ruleGroups.append(
                QJsonObject{{"id", 100 + rule}, {"ruleId", rule}, {"stopGroupId", 10 * (1 + rule % 60)}});
    }
    return QJsonObject{
            {"PassengerTypes", types},
            {"TicketMaterials", QJsonArray{}},
            {"PaymentChannels", QJsonArray{}},
            {"PaymentMethods", QJsonArray{QJsonObject{{"id", 1}, {"code", "PM_CARRIER_CARD_MONEY"}}}},
            {"BaseFares", baseFares},
            {"FareProducts", products},
            {"FareProductBaseFares", productBaseFares},
            {"FareProductPaymentMethods", productMethods},
            {"FareProductPassengerTypes", productTypes},
            {"FareProductTicketMaterials", QJsonArray{}},
            {"FareProductPaymentChannels", QJsonArray{}},
            {"CappingRules", rules},
            {"CappingRuleStopGroups", ruleGroups}};
}

// Pending actions of other cards.
QJsonArray actionList(int count)
{
    QJsonArray actions;
    for (int id = 1; id <= count; ++id)
        actions.append(
                QJsonObject{{"id", id},
                            {"accountToken", QStringLiteral("abt-%1").arg(id)},
                            {"smartCardUuid", QStringLiteral("04%1").arg(id, 12, 16, QLatin1Char('0'))},
                            {"status", "PENDING"},
                            {"counter", 1 + id % 9},
                            {"transactionType", "STORED_JOURNEYS_TOP_UP"},
                            {"fareProductCode", "FP_3"},
                            {"actionDate", "09/03/2024 10:00:00"}});
    return actions;
}

// The bus on axis 7, zone 20, with the route's own fare products.
std::shared_ptr<tulvan::Route> busRoute()
{
    const QJsonObject message{
            {"status", "start"},
            {"data",
             QJsonObject{{"axis",
                          QJsonObject{{"routeId", 7},
                                      {"name", "Line 7"},
                                      {"publicRouteId", "712"},
                                      {"useAxisProducts", false}}},
                         {"routeExecution",
                          QJsonObject{{"departureDate", "2024-03-10T09:30:00Z"},
                                      {"tripsExecutionId", 5551},
                                      {"tripsRouteId", 66}}},
                         {"stopGroups",
                          QJsonArray{QJsonObject{{"id", 20},
                                                 {"name", "Zone 2"},
                                                 {"publicStopGroupId", "2"},
                                                 {"ordinal", 1},
                                                 {"stops",
                                                  QJsonArray{QJsonObject{{"id", 3},
                                                                         {"name", "Stop 3"},
                                                                         {"publicStopId", "1003"},
                                                                         {"ordinal", 1}}}}}}}}}};
    QJsonArray products;
    for (int id : {2000, 2001, 2002})
        products.append(QJsonObject{
                {"fareProductId", id},
                {"fareProductName", QStringLiteral("Product %1").arg(id)},
                {"validityPeriodMin", id == 2002 ? 90 : 0},
                {"fromStopGroupId", 20},
                {"toStopGroupId", 20},
                {"passengerTypes", QJsonArray{QJsonObject{{"id", 2}, {"description", "Type 2"}}}}});
    auto route = std::make_shared<tulvan::Route>(message);
    route->setFareProducts(tulvan::FareProducts(QJsonObject{{"axisId", 7}, {"products", products}}));
    route->setVehicleId(QStringLiteral("77"));
    route->setDeviceId(4401);
    route->acceptRouteProgress(tulvan::RouteProgress(7, 3));
    return route;
}

// A card after a few rides, last used long ago, of a passenger of 25 (so of
// the age-based passenger type 2 the route's products admit):
// - Pass: pays with its period pass, activated this morning;
// - Purse: without products, pays from its e-purse;
// - Profile: the pass card of a passenger of 41, whose age-based type moves
//   on to type 4; the route's products refuse that type, so the card pays
//   from its e-purse and is written back with its new type.
enum class CardKind { Pass, Purse, Profile };

QByteArray cardDocument(CardKind kind)
{
    const QDate now = QDate::currentDate();
    const QString today = now.toString(Qt::ISODate);
    const QDate birth = kind == CardKind::Profile ? QDate(1985, 6, 15) : now.addYears(-25);
    QString products = QStringLiteral(R"(
    "product0": {"productId": 2000, "productType": 1, "status": 15, "remainingValue": 0, "initialValue": 30,
                 "valueUnit": "days", "issueTimestamp": "%1T06:00:00Z", "activationTimestamp": "%1T06:00:00Z"},
    "product1": {"productId": 2001, "productType": 2, "status": 15, "remainingValue": 3, "initialValue": 10,
                 "valueUnit": "trips", "issueTimestamp": "2024-03-01T08:00:00Z", "activationTimestamp": "2024-03-01T08:30:00Z"},
    "product2": null)")
                               .arg(today);
    const bool ePurseOnly = kind == CardKind::Purse;
    if (ePurseOnly)
        products = QStringLiteral(R"("product0": null, "product1": null, "product2": null)");
    const QString text = QStringLiteral(R"({
  "template": "VornDESv4", "uid": "04D4E5F6A7B8C9", "type": 16,
  "data": {
    "actionCounter": 5, "accountToken": "abt-77f1c2", "balance": 50000, "transactionCounter": 60000,
    "info": {"version": 1, "carrierId": 3, "issuerId": 7, "passengerId": 4711,
             "passengerBirthDate": "%4", "issueTimestamp": "2023-11-02T09:15:00Z"},
    "state": {"status": 0, "statusDeviceId": 300, "statusDeviceType": 1, "passengerType": 2,
              "passengerTypeExpiryDate": "1990-01-01", "statusTimestamp": "2023-11-02T09:15:00Z",
              "flags": {"employee": false, "personalized": true, "hasEPurse": true, "hasAbt": true,
                        "hasProduct0": %3, "hasProduct1": %3, "hasProduct2": false}},
    "usageLog": [
      {"deviceId": 1001, "deviceType": 6, "productId": 2001, "transType": 22, "transAmount": 1,
       "transCounter": 121, "vehicleId": 55, "routeId": 8, "routeExecutionId": 9001, "boardingStopId": 31,
       "alightingStopId": 0, "transTimestamp": "2024-03-09T17:05:00Z", "initialTimestamp": "2024-03-09T17:05:00Z"}
    ],
    "topupLog": [
      {"actionId": 5, "deviceId": 2, "deviceType": 9, "productId": 2001, "transAmount": 0, "transType": 2,
       "transCounter": 125, "transTimestamp": "2024-03-01T08:00:00Z"}
    ],
    "capping-trips": {"date": "%1", "zone0Id": 20, "zone0Count": 1, "zone1Id": 0, "zone1Count": 0,
                      "zone2Id": 0, "zone2Count": 0, "zone3Id": 0, "zone3Count": 0, "zone4Id": 0, "zone4Count": 0},
    "capping-epurse": {"date": "%1", "zone0Id": 20, "zone0Count": 120, "zone1Id": 0, "zone1Count": 0,
                       "zone2Id": 0, "zone2Count": 0, "zone3Id": 0, "zone3Count": 0, "zone4Id": 0, "zone4Count": 0},
    %2
  }
})");
    return text
            .arg(today, products, ePurseOnly ? QStringLiteral("false") : QStringLiteral("true"),
                 birth.toString(Qt::ISODate))
            .toUtf8();
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

// Per-document times in microseconds, each sample the mean of a batch.
template <typename Work> Figures measure(int samples, int batch, Work work)
{
    std::vector<double> times;
    times.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (int j = 0; j < batch; ++j)
            work();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0 / batch);
    }
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

// Two kinds of work measured in alternating batches, so that a busy moment
// of a shared machine weighs on both alike. Between batches, untimed, the
// main thread handles what was posted to it meanwhile (the broker's copy of
// each request), as the device does between two taps.
template <typename First, typename Second>
std::pair<Figures, Figures> measurePair(int samples, int batch, First first, Second second)
{
    std::vector<double> a, b;
    for (int i = 0; i < samples; ++i) {
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int j = 0; j < batch; ++j)
            first();
        a.push_back(double(timer.nsecsElapsed()) / 1000.0 / batch);
        timer.restart();
        for (int j = 0; j < batch; ++j)
            second();
        b.push_back(double(timer.nsecsElapsed()) / 1000.0 / batch);
    }
    return {figuresOf(a), figuresOf(b)};
}

volatile int g_sink = 0;

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Kept out of line so that a profiler can count these calls alone.
__attribute__((noinline)) void profiledValidations(int count, const std::function<void()>& validation)
{
    for (int i = 0; i < count; ++i)
        validation();
}

void waitUntil(const std::function<bool()>& ready, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    if (!ready())
        qFatal("not ready in time");
}

// Runs the work on a thread of its own while this thread's events (the
// MQTT client's among them) are handled; returns when the work is done.
void runOnValidatorThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->setObjectName(QStringLiteral("validator"));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The settings parse the command line, which takes options only: the
    // bench's own knobs come from the environment.
    const int samples = envInt("VEK_BENCH_SAMPLES", 200);
    const int batch = 20;
    const int actions = envInt("VEK_BENCH_ACTIONS", 5000);
    // "pass", "purse" or "profile": only that many validations, untimed, for a profiler
    // (e.g. valgrind --tool=callgrind --toggle-collect='*profiledValidations*');
    // "roundtrip" profiles the card round trip alone.
    const QByteArray profile = qgetenv("VEK_BENCH_PROFILE");

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vek.conf"));
    QFile(settings).open(QIODevice::WriteOnly);
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));
    const QUrl url(QStringLiteral("https://127.0.0.1:1/bo"));
    Configuration configuration;
    configuration.set(QStringLiteral("tulvan/url"), url.toString());
    configuration.set(QStringLiteral("tulvan/storagePath"), dir.filePath(QStringLiteral("tulvan")));
    const QString folder = BackOfficeFolder::folderFor(dir.filePath(QStringLiteral("tulvan")), url);
    QDir().mkpath(folder);
    writeJson(QDir(folder).filePath(QStringLiteral("routes.json")), routeTables());
    writeJson(QDir(folder).filePath(QStringLiteral("fares.json")), fareTables());
    writeJson(QDir(folder).filePath(QStringLiteral("action-list.json")), actionList(actions));

    testsupport::MosquittoBroker broker;
    if (!broker.start())
        qFatal("no mosquitto broker");
    // The database service is another process on the device: its fake runs
    // on a thread of its own, so that what it does with each request is not
    // counted in the validation.
    QThread serviceThread;
    serviceThread.start();
    QObject serviceContext;
    serviceContext.moveToThread(&serviceThread);
    std::unique_ptr<testsupport::FakeDatabaseService> fakeService;
    const auto onServiceThread = [&](const std::function<void()>& work) {
        QMetaObject::invokeMethod(&serviceContext, work, Qt::BlockingQueuedConnection);
    };
    onServiceThread([&] {
        fakeService.reset(new testsupport::FakeDatabaseService);
        fakeService->start(broker);
        fakeService->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());
    });
    const auto stopAnswering = [&] {
        onServiceThread([&] { fakeService->unscript(QStringLiteral("getBlacklistedSmartCard")); });
    };
    const auto stopService = [&] {
        onServiceThread([&] { fakeService.reset(); });
        serviceThread.quit();
        serviceThread.wait();
    };
    manager::MqttClient client;
    client.setPort(broker.port());
    client.setClientId(QStringLiteral("vek-bench"));
    client.connect();
    DBManager db(&client);
    db.initialize();
    waitUntil(
            [&] {
                onServiceThread([&] {
                    fakeService->publishStatus(true, 1,
                                               QJsonObject{{"id", 44}, {"deviceTypeId", 6}, {"carrierId", 3}});
                });
                return bool(db.device());
            },
            20000);
    waitUntil([&] { return db.fareData() && db.fareData()->findFareProduct(2002); }, 30000);
    waitUntil([&] { return db.routeData() && db.routeData()->findStopGroup(20); }, 30000);
    waitUntil(
            [&] {
                return db.actionList()
                        && !db.actionList()->actionsByStatus(QStringLiteral("PENDING"), 0).isEmpty();
            },
            30000);

    // The device's default log level (info): every info and warning line is
    // formatted and handed to the message handler, which drops it here;
    // debug lines are filtered out.
    QLoggingCategory::setFilterRules(manager::Logger::filterRules(manager::Logger::Info));
    qInstallMessageHandler(dropMessages);
    const std::shared_ptr<tulvan::Route> route = busRoute();
    TicketDb tickets;
    const QByteArray passCard = cardDocument(CardKind::Pass);
    const QByteArray purseCard = cardDocument(CardKind::Purse);
    const QByteArray profileCard = cardDocument(CardKind::Profile);
    const auto cardOf = [&](const QByteArray& name) -> const QByteArray& {
        return name == "purse" ? purseCard : name == "profile" ? profileCard : passCard;
    };

    // The card round trip alone: text -> card -> write-back text.
    const auto roundTrip = [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(passCard);
        const VornDESv4::Card card(doc.object());
        g_sink = g_sink + QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact).size();
    };
    // One validation: text -> card -> validation -> verdict text and, when
    // the card is to be written, the write-back text.
    int accepted = 0;
    const auto validateWith = [&](const QByteArray& text, TicketDb& ticketStore) {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        VornDESv4::Card card(doc.object());
        VornDESValidator_v4 validator(db);
        accepted += validator.validate(&card, route, ticketStore) ? 1 : 0;
        const ValidatorResult result = validator.getResult();
        g_sink = g_sink + QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact).size()
                + (result.getShouldWriteBack()
                           ? QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact).size()
                           : 0);
    };
    const auto validation = [&](const QByteArray& text) { validateWith(text, tickets); };

    // Warm-up.
    for (int i = 0; i < 50; ++i) {
        roundTrip();
        validation(passCard);
    }
    // "pass", "purse" or "profile": one validation with its log lines (all
    // levels), verdict and write-back document printed, to compare the
    // behaviour of two builds.
    const QByteArray print = qgetenv("VEK_BENCH_PRINT");
    if (!print.isEmpty()) {
        stopAnswering();
        configuration.set(QStringLiteral("db/timeout_ms"), 0);
        // VEK_BENCH_PRINT_LEVEL: the log level (0 error ... 3 debug, the default).
        const int level = qEnvironmentVariableIsSet("VEK_BENCH_PRINT_LEVEL")
                ? qEnvironmentVariableIntValue("VEK_BENCH_PRINT_LEVEL")
                : int(manager::Logger::Debug);
        QLoggingCategory::setFilterRules(manager::Logger::filterRules(manager::Logger::Level(level)));
        qInstallMessageHandler(printMessages);
        const QJsonDocument doc = QJsonDocument::fromJson(cardOf(print));
        VornDESv4::Card card(doc.object());
        VornDESValidator_v4 validator(db);
        const bool valid = validator.validate(&card, route, tickets);
        const ValidatorResult result = validator.getResult();
        std::fprintf(stdout, "accepted %d\nverdict %s\nwrite-back %d %s\n", int(valid),
                     QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact).constData(),
                     int(result.getShouldWriteBack()),
                     QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact).constData());
        qInstallMessageHandler(nullptr);
        stopService();
        return 0;
    }
    if (!profile.isEmpty()) {
        stopAnswering();
        configuration.set(QStringLiteral("db/timeout_ms"), 0);
        if (profile == "roundtrip") {
            profiledValidations(samples, roundTrip);
        } else if (qEnvironmentVariableIsSet("VEK_BENCH_PROFILE_THREAD")) {
            // On a validator thread, as vek validates.
            const QByteArray& card = cardOf(profile);
            runOnValidatorThread([&] {
                TicketDb threadTickets;
                profiledValidations(samples, [&] { validateWith(card, threadTickets); });
            });
        } else {
            const QByteArray& card = cardOf(profile);
            profiledValidations(samples, [&] { validation(card); });
        }
        qInstallMessageHandler(nullptr);
        stopService();
        return 0;
    }

    // The blacklist answered by the scripted database service: a broker
    // round trip inside every validation.
    accepted = 0;
    const auto answeredPair = measurePair(qMax(1, samples / 4), batch, roundTrip, [&] { validation(passCard); });
    const int answeredAccepted = accepted;

    // The service no longer answers and the lookup gives up at once: what
    // is left is the validator's own work (and its other lookups).
    stopAnswering();
    configuration.set(QStringLiteral("db/timeout_ms"), 0);
    accepted = 0;
    const auto passPair = measurePair(samples, batch, roundTrip, [&] { validation(passCard); });
    const auto pursePair = measurePair(samples, batch, roundTrip, [&] { validation(purseCard); });
    const auto profilePair = measurePair(samples, batch, roundTrip, [&] { validation(profileCard); });
    // At the warning level the info lines are filtered out.
    QLoggingCategory::setFilterRules(manager::Logger::filterRules(manager::Logger::Warning));
    const auto quietPair = measurePair(samples, batch, roundTrip, [&] { validation(passCard); });
    QLoggingCategory::setFilterRules(manager::Logger::filterRules(manager::Logger::Info));

    // The same on a thread of its own, as vek validates (its validator
    // thread) while the database-service client and its MQTT connection stay
    // on the main thread: a lookup hands its request over to the main thread,
    // which makes the request's text and writes it to the broker there.
    std::pair<Figures, Figures> threadPass, threadPurse, threadProfile;
    runOnValidatorThread([&] {
        TicketDb threadTickets;
        const auto onThread = [&](const QByteArray& card) {
            return measurePair(samples, batch, roundTrip, [&] { validateWith(card, threadTickets); });
        };
        threadPass = onThread(passCard);
        threadPurse = onThread(purseCard);
        threadProfile = onThread(profileCard);
    });

    // Where the time of a pass validation goes, summed over the whole run;
    // after each validation the two database-service lookups it makes are
    // timed alone, in the same conditions.
    const QString uid = QStringLiteral("04D4E5F6A7B8C9");
    qint64 steps[5] = {0, 0, 0, 0, 0};
    const int stepRuns = samples * batch;
    for (int i = 0; i < stepRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QJsonDocument doc = QJsonDocument::fromJson(passCard);
        VornDESv4::Card card(doc.object());
        steps[0] += timer.nsecsElapsed();
        timer.restart();
        VornDESValidator_v4 validator(db);
        accepted += validator.validate(&card, route, tickets) ? 1 : 0;
        const ValidatorResult result = validator.getResult();
        steps[1] += timer.nsecsElapsed();
        timer.restart();
        g_sink = g_sink + QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact).size();
        steps[2] += timer.nsecsElapsed();
        timer.restart();
        g_sink = g_sink + QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact).size();
        steps[3] += timer.nsecsElapsed();
        timer.restart();
        g_sink = g_sink + (db.findSCTicket(uid) ? 1 : 0)
                + (db.findDeviceParam(QStringLiteral("PASSBACK_TIME")) ? 1 : 0);
        steps[4] += timer.nsecsElapsed();
    }

    // What the validation asks of its neighbours, each alone.
    const Figures actionLookup = measure(
            samples, batch, [&] { g_sink = g_sink + db.actionList()->actionsByUid(uid, 5).size(); });
    const Figures ePurseLookup = measure(
            samples, batch, [&] { g_sink = g_sink + (db.fareData()->findEpurseProduct(7, 20, 2) ? 1 : 0); });
    const Figures paramLookup = measure(samples, batch, [&] {
        g_sink = g_sink + (db.findDeviceParam(QStringLiteral("PASSBACK_TIME")) ? 1 : 0);
    });
    const Figures blacklistLookup
            = measure(samples, batch, [&] { g_sink = g_sink + (db.findSCTicket(uid) ? 1 : 0); });
    qInstallMessageHandler(nullptr);

    QTextStream out(stdout);
    out << "samples x batch, pending actions of other cards : " << samples << " x " << batch << ", "
        << actions << "\n";
    out << "Each line: the validation (text in; verdict and write-back text out) and the card round\n"
           "trip (text -> card -> write-back text) measured in alternating batches of the same run.\n";
    const auto line = [&](const char* label, const std::pair<Figures, Figures>& pair) {
        const Figures& bare = pair.first;
        const Figures& work = pair.second;
        out << label << ": median " << work.median << " us, p99 " << work.p99 << " us; round trip median "
            << bare.median << " us, p99 " << bare.p99 << " us; ratio " << work.median / bare.median
            << " (p99 " << work.p99 / bare.p99 << ")\n";
    };
    line("pass,    blacklist answered by the service, info  ", answeredPair);
    line("pass,    blacklist timed out at once,       info  ", passPair);
    line("e-purse, blacklist timed out at once,       info  ", pursePair);
    line("profile, blacklist timed out at once,       info  ", profilePair);
    line("pass,    blacklist timed out at once,       warning", quietPair);
    out << "On a validator thread, the client's MQTT connection on the main thread (as in vek):\n";
    line("pass,    blacklist timed out at once,       info  ", threadPass);
    line("e-purse, blacklist timed out at once,       info  ", threadPurse);
    line("profile, blacklist timed out at once,       info  ", threadProfile);
    out << "lookups alone (median): actionsByUid " << actionLookup.median << " us, findEpurseProduct "
        << ePurseLookup.median << " us, findDeviceParam (absent) " << paramLookup.median
        << " us, findSCTicket (timed out at once) " << blacklistLookup.median << " us\n";
    // The database service's lookups are not the validator's: its own cost
    // is the validation less them.
    const Figures& pass = passPair.second;
    const double own = pass.median - paramLookup.median - blacklistLookup.median;
    out << "pass, info, less findDeviceParam and findSCTicket: median " << own << " us, ratio "
        << own / passPair.first.median << "\n";
    const auto mean = [&](qint64 sum) { return sum / 1000.0 / stepRuns; };
    out << "pass, info, mean per step: card in " << mean(steps[0]) << " us, validator " << mean(steps[1])
        << " us (of which database-service lookups " << mean(steps[4]) << " us), verdict text "
        << mean(steps[2]) << " us, write-back text " << mean(steps[3]) << " us\n";
    const double ownMean = mean(steps[0] + steps[1] + steps[2] + steps[3] - steps[4]);
    out << "pass, info, mean of the validation less the database-service lookups: " << ownMean
        << " us, ratio to the round trip's median " << ownMean / passPair.first.median << "\n";
    out << "accepted (answered run / timed-out runs)        : " << answeredAccepted << " / " << accepted
        << "\n";
    stopService();
    return 0;
}
