// Speed of the back-office caches on a synthetic network: lookups by id at
// two table sizes, the apply-and-link of a full synchronisation, an
// incremental synchronisation carrying thousands of deletions, the lookups
// a validation makes, and what durable saves cost against plain ones.
#include "data/backoffice/cache/CacheFiles.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/backoffice/connector/Connector.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <QFileInfo>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QTextStream>

#include <cstdio>
#include <random>

using namespace tulvan;

namespace {

// Set to false by the word "once" after "--memory"; applyMemory then stops after the first apply
// and prints only that apply's time.
bool g_again = true;

// Installed as the message handler in main, so the caches' log output does not mix with the
// printed figures; every message is discarded, whatever its type.
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Counts of the synthetic network; the defaults are the network main syncs, and applyMemory and
// readingCost raise them for their large answers.
struct Sizes {
    int stops = 5000;
    int axes = 300;
    int stopsPerAxis = 30;
    int stopGroups = 100;
    int fareProducts = 2000;
    int passengerTypes = 20;
    int cappingRules = 50;
};

// Builds a multiLanguageFieldsMap value: the same text under both language keys, wrapped under
// "name".
QJsonObject names(const QString& en)
{
    return QJsonObject{{"name", QJsonObject{{"en", en}, {"el", en}}}};
}

// A full-sync route answer in the shape parseSyncBoResponse takes: "resp" OK, a sync date and the
// five route tables, every id counted from 1.
QJsonObject routeAnswer(const Sizes& s)
{
    QJsonArray stops, groups, groupStops, axes, axisStops;
    // Every stop sits at the same coordinates; only ids and names differ.
    for (int i = 1; i <= s.stops; ++i)
        stops.append(QJsonObject{{"id", i}, {"name", QStringLiteral("Stop %1").arg(i)},
                                 {"latitude", 37.9}, {"longitude", 23.7},
                                 {"multiLanguageFieldsMap", names(QStringLiteral("Stop %1").arg(i))}});
    for (int g = 1; g <= s.stopGroups; ++g)
        groups.append(QJsonObject{{"id", g}, {"userIdentifier", QStringLiteral("Z%1").arg(g)},
                                  {"multiLanguageFieldsMap", names(QStringLiteral("Zone %1").arg(g))}});
    // Stops fall into groups in runs of perGroup; with the defaults 5000 / 100 = 50, so stops
    // 1..50 go to group 1, 51..100 to group 2 and stop 5000 to group 100.
    const int perGroup = s.stops / s.stopGroups;
    // One link per stop, and the link's id equals the stop's id; the fare deletion answers rely on
    // ids being laid out this way.
    for (int i = 1; i <= s.stops; ++i)
        groupStops.append(QJsonObject{{"id", i}, {"stopGroupId", (i - 1) / perGroup + 1}, {"stopId", i}});
    int linkId = 0;
    for (int a = 1; a <= s.axes; ++a) {
        // Axes are paired as opposites, odd with the next even: axis 1 with 2, axis 3 with 4.
        axes.append(QJsonObject{{"id", a}, {"name", QStringLiteral("Line %1").arg(a)},
                                {"oppositeAxisId", a % 2 ? a + 1 : a - 1}, {"useAxisProducts", false},
                                {"multiLanguageFieldsMap", names(QStringLiteral("Line %1").arg(a))}});
        for (int k = 0; k < s.stopsPerAxis; ++k) {
            // A fixed spread of stops over each axis, always in 1..stops; for axis 1, k = 0 gives
            // 17 % 5000 + 1 = 18 and k = 1 gives 31. Stops can repeat across axes.
            const int stop = (a * 17 + k * 13) % s.stops + 1;
            // linkId runs on across all axes, so axis-stop ids are 1..axes*stopsPerAxis; with the
            // defaults that is 1..9000.
            axisStops.append(QJsonObject{{"id", ++linkId}, {"axisId", a}, {"stopId", stop}, {"ordinal", k + 1}});
        }
    }
    return QJsonObject{{"resp", "OK"}, {"newsyncdate", "02/04/2024 10:00:00"},
                       {"Stops", stops}, {"StopGroups", groups}, {"StopGroupStops", groupStops},
                       {"Axis", axes}, {"AxisStops", axisStops}};
}

// A full-sync fare answer for the same network. Each product gets a base fare with its own id and
// one record in each of the five link tables.
QJsonObject fareAnswer(const Sizes& s)
{
    QJsonArray types, materials, channels, methods, baseFares, products, rules, ruleGroups;
    QJsonArray fpBase, fpType, fpMaterial, fpMethod, fpChannel;
    // Only type 1 is the default; every third type has category 1; ages run from i to i + 2.
    for (int i = 1; i <= s.passengerTypes; ++i)
        types.append(QJsonObject{{"id", i}, {"code", QStringLiteral("PT_%1").arg(i)}, {"active", true},
                                 {"default", i == 1}, {"category", i % 3 == 0 ? 1 : 0},
                                 {"ageFrom", i}, {"ageTo", i + 2}});
    // Materials, channels and methods are fixed tables of two entries each, so the links below can
    // only point to id 1 or 2.
    materials = QJsonArray{QJsonObject{{"id", 1}, {"code", "TM_PAPER_TICKET"}}, QJsonObject{{"id", 2}, {"code", "TM_CARD"}}};
    channels = QJsonArray{QJsonObject{{"id", 1}, {"code", "PC_DRIVER"}}, QJsonObject{{"id", 2}, {"code", "PC_WEB"}}};
    methods = QJsonArray{QJsonObject{{"id", 1}, {"code", "PM_CARRIER_CARD_MONEY"}}, QJsonObject{{"id", 2}, {"code", "PM_CASH"}}};
    int link = 0;
    for (int p = 1; p <= s.fareProducts; ++p) {
        // Axes are reused in turn: with 300 axes, product 301 fares on axis 1 again.
        const int axis = (p - 1) % s.axes + 1;
        // p % 3 makes each base fare exactly one kind: 0 an axis fare, 1 a zone fare, 2 a
        // city-zone fare. Zones stay in 1..stopGroups.
        baseFares.append(QJsonObject{{"id", p}, {"code", QStringLiteral("BF%1").arg(p)},
                                     {"isAxisFare", p % 3 == 0}, {"axisId", axis},
                                     {"isZoneFare", p % 3 == 1}, {"zoneFrom", p % s.stopGroups + 1},
                                     {"zoneTo", (p + 1) % s.stopGroups + 1},
                                     {"isCityZoneFare", p % 3 == 2},
                                     {"cityZoneFareStopGroups", QJsonArray{p % s.stopGroups + 1}},
                                     {"fareAmount", 1.2}});
        products.append(QJsonObject{{"id", p}, {"code", QStringLiteral("FP%1").arg(p)},
                                    {"validityUnit", p % 2 ? "minutes" : "DAYS"},
                                    {"validityDuration", 30 + p % 90}, {"calculatedPrice", 120},
                                    {"multiLanguageFieldsMap", names(QStringLiteral("Product %1").arg(p))}});
        // The five link tables share one counter, so product p owns ids 5p-4..5p in the order base
        // fare, passenger type, material, method, channel; product 1 gets 1..5 and product 2 gets
        // 6..10.
        fpBase.append(QJsonObject{{"id", ++link}, {"fareProductId", p}, {"baseFareId", p}});
        // Passenger type p % types + 1; with 20 types, product 20 gets type 1.
        fpType.append(QJsonObject{{"id", ++link}, {"fareProductId", p}, {"passengerTypeId", p % s.passengerTypes + 1}});
        fpMaterial.append(QJsonObject{{"id", ++link}, {"fareProductId", p}, {"ticketMaterialId", p % 2 + 1}});
        fpMethod.append(QJsonObject{{"id", ++link}, {"fareProductId", p}, {"paymentMethodId", p % 2 ? 1 : 2}});
        fpChannel.append(QJsonObject{{"id", ++link}, {"fareProductId", p}, {"paymentChannelId", 1}});
    }
    // Rules alternate E_PURSE (odd ids) and STORED_JOURNEYS (even ids), thresholds rise by 100,
    // and each rule is tied to one stop group.
    for (int r = 1; r <= s.cappingRules; ++r) {
        rules.append(QJsonObject{{"id", r}, {"productType", r % 2 ? "E_PURSE" : "STORED_JOURNEYS"},
                                 {"thresholdAmount", 100 * r}});
        ruleGroups.append(QJsonObject{{"id", r}, {"ruleId", r}, {"stopGroupId", r % s.stopGroups + 1}});
    }
    return QJsonObject{{"resp", "OK"}, {"newsyncdate", "02/04/2024 10:00:00"},
                       {"PassengerTypes", types}, {"TicketMaterials", materials},
                       {"PaymentChannels", channels}, {"PaymentMethods", methods},
                       {"BaseFares", baseFares}, {"FareProducts", products},
                       {"FareProductBaseFares", fpBase}, {"FareProductPassengerTypes", fpType},
                       {"FareProductTicketMaterials", fpMaterial}, {"FareProductPaymentMethods", fpMethod},
                       {"FareProductPaymentChannels", fpChannel}, {"CappingRules", rules},
                       {"CappingRuleStopGroups", ruleGroups}};
}

// An incremental route answer: one changed axis and `count` deletions spread
// over stops, stop-group links and axis links.
QJsonObject routeDeletions(const Sizes& s, int count)
{
    // The kind cycles with i % 3. With count 2000, axis-stop ids 1, 4, .. 1999 (667 of them) and
    // group-stop ids 2, 5, .. 2000 (667) are deleted. Stops are deleted from the top down: 4998,
    // 4995, .. 3003 (666).
    QJsonArray deleted;
    for (int i = 0; i < count; ++i) {
        QString table;
        int id = 0;
        switch (i % 3) {
        case 0: table = QStringLiteral("AXIS_STOPS"); id = i + 1; break;
        case 1: table = QStringLiteral("STOPS_GROUPS_STOPS"); id = i + 1; break;
        default: table = QStringLiteral("STOPS"); id = s.stops - i; break;
        }
        deleted.append(QJsonObject{{"tableName", table}, {"tableId", id}, {"carriersId", 1}});
    }
    // One changed record travels with the deletions, so the answer also carries a change to apply
    // as well as removals.
    const QJsonArray axes{QJsonObject{{"id", 1}, {"name", "Line 1 (changed)"}, {"oppositeAxisId", 2},
                                      {"multiLanguageFieldsMap", names(QStringLiteral("Line 1"))}}};
    return QJsonObject{{"resp", "OK"}, {"newsyncdate", "03/04/2024 10:00:00"},
                       {"DeletedEntities", deleted}, {"Axis", axes}};
}

// An incremental fare answer: one changed product and `count` deletions of
// products, base fares and the products' links.
QJsonObject fareDeletions(const Sizes& s, int count)
{
    // The first five names follow the link order of fareAnswer, so kind k < 5 maps straight to the
    // id of that link.
    static const char* const tables[] = {"FARE_PRODUCT_BASE_FARE", "FARE_PRODUCT_PASSENGER_TYPE",
                                         "FARE_PRODUCT_TICKET_MATERIAL", "FARE_PRODUCT_PAYMENT_METHOD",
                                         "FARE_PRODUCT_PAYMENT_CHANNEL", "FARE_PRODUCTS", "BASE_FARES"};
    QJsonArray deleted;
    for (int i = 0; i < count; ++i) {
        const int kind = i % 7;
        // Link ids run 1..5*products, five per product in table order.
        const int id = kind < 5 ? 5 * (i / 7) + kind + 1 : s.fareProducts - i / 7;
        deleted.append(QJsonObject{{"tableName", tables[kind]}, {"tableId", id}, {"carriersId", 1}});
    }
    const QJsonArray products{QJsonObject{{"id", 1}, {"code", "FP1"}, {"validityUnit", "minutes"},
                                          {"validityDuration", 45}, {"calculatedPrice", 130}}};
    return QJsonObject{{"resp", "OK"}, {"newsyncdate", "03/04/2024 10:00:00"},
                       {"DeletedEntities", deleted}, {"FareProducts", products}};
}

// Nanoseconds per findStop of a random existing id, with n stops held.
double lookupCost(int n, int calls)
{
    // The cache is filled from a routes.json holding only a Stops table, loaded straight from the
    // file without a sync; the directory and file go away on return.
    QTemporaryDir dir;
    QJsonArray stops;
    for (int i = 1; i <= n; ++i)
        stops.append(QJsonObject{{"id", i}, {"name", QStringLiteral("Stop %1").arg(i)}});
    QFile file(dir.filePath("routes.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{"Stops", stops}}).toJson());
    file.close();
    Connector connector;
    RouteManager routes(connector, "BENCH", dir.path());
    routes.loadFromFile();

    // The seed is fixed, so every run draws the same ids. They are drawn before the timer starts,
    // so only findStop is timed.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(1, n);
    QVector<int> ids(calls);
    for (int& id : ids)
        id = pick(random);
    qint64 found = 0;
    QElapsedTimer timer;
    timer.start();
    // Counting the hits keeps each result in use. A miss means a stop the file holds was not
    // found, which would make the figure meaningless.
    for (int id : qAsConst(ids))
        found += routes.findStop(id) ? 1 : 0;
    const qint64 ns = timer.nsecsElapsed();
    if (found != calls)
        std::printf("  (lookup miss!)\n");
    return double(ns) / calls;
}

// Resident and peak resident memory of this process, in bytes.
qint64 statusBytes(const char* field)
{
    // Only Linux has this file; elsewhere every figure is -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Given the field with its colon, a line such as "VmRSS:   12345 kB" gives 12345 * 1024
        // bytes. Only the first matching line counts.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Restarts the count that statusBytes("VmHWM:") reports, so each peak covers one apply only. If
// the file cannot be opened, the old peak stays.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Heap in use (glibc's count; -1 elsewhere), without what the allocator
// keeps free.
qint64 heapInUse()
{
#ifdef __GLIBC__
    // Bytes in allocated chunks plus bytes in separately mapped blocks; free space the allocator
    // keeps is in neither.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// Peak memory while a large answer is parsed and applied the way the
// connector does it (each record made as its element is read, the text
// dropped once read, the rest before linking and saving) or, for
// comparison, read as a whole document first (the text dropped once parsed,
// each list of the tree once its records are made), and what
// stays afterwards; then the same answer again, whose tables replace the
// first ones. The first time, the heap in use is shown after each step.
void applyMemory(const char* what, QByteArray bytes, bool wholeDocument, const QString& keepIn)
{
    const double mb = 1048576.0;
    const double size = bytes.size();
    // The second apply's text, a copy of its own: sharing the first would
    // keep that alive through the first apply, which lets it go once read.
    QByteArray again(bytes.constData(), bytes.size());
    // Each measurement gets its own storage folder and caches, so files and tables left by an
    // earlier answer do not count.
    QTemporaryDir dir;
    Connector connector;
    connector.setStoragePath(dir.path());
    RouteManager routes(connector, "BENCH", dir.path());
    FareManager fares(connector, routes, "BENCH", dir.path());
    routes.start(0);
    fares.start(0);
    // The fares link to a network of the default size.
    connector.parseSyncBoResponse(routeAnswer(Sizes()));
#ifdef __GLIBC__
    // Hands freed memory back to the system, so leftovers of the default network do not raise the
    // baseline.
    malloc_trim(0);
#endif

    // Only the first apply prints its steps; it is cleared after that apply.
    bool showSteps = true;
    qint64 heapBefore = 0;
    qint64 before = 0;
    // Prints heap and peak growth as multiples of the answer's size; a 20 MB answer with the heap
    // 30 MB above the start shows 1.50 x.
    auto step = [&](const char* where) {
        if (showSteps)
            std::printf("  %-34s heap in use %+7.1f MB (%5.2f x the answer), resident peak so far %5.2f x\n",
                        where, (heapInUse() - heapBefore) / mb, (heapInUse() - heapBefore) / size,
                        (statusBytes("VmHWM:") - before) / size);
    };
    // Kept so each connection can be removed when this measurement ends; the lambdas refer to this
    // function's locals.
    QList<QMetaObject::Connection> steps;
    steps << QObject::connect(&connector, &Connector::stopsReceived, [&] { step("stops made, their list dropped"); })
          << QObject::connect(&connector, &Connector::axisStopsReceived, [&] { step("axis stops made"); })
          << QObject::connect(&connector, &Connector::axisReceived, [&] { step("all route records made"); })
          << QObject::connect(&connector, &Connector::fareProductsReceived, [&] { step("fare products made"); })
          << QObject::connect(&connector, &Connector::cappingRuleStopGroupsReceived, [&] { step("all fare records made"); });
    // The text is taken by value. Moving it in hands over its buffer, so the branches below can
    // drop it: cleared once parsed, or moved on to the connector.
    auto apply = [&](QByteArray text) {
        step("answer text received");
        if (wholeDocument) {
            QJsonObject parsed = QJsonDocument::fromJson(text).object();
            step("parsed (text and JSON tree)");
            // Frees the text before the records are made, so the peak holds the tree but not both
            // the tree and the text.
            text = QByteArray();
            connector.parseSyncBoResponse(std::move(parsed));
        } else {
            connector.parseSyncBoText(std::move(text));
        }
        step("linked, swapped in and saved");
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    };
    auto report = [&](const char* which, qint64 base, qint64 heapBase, qint64 peak, qint64 after, qint64 heapAfter) {
        std::printf("  %s: peak %.1f MB above before (%.2f x the answer), %.1f MB held after (%.2f x; heap %.2f x)\n",
                    which, (peak - base) / mb, (peak - base) / size, (after - base) / mb, (after - base) / size,
                    (heapAfter - heapBase) / size);
    };

    std::printf("apply a %.1f MB %s answer, %s (heap in use above the level before the answer came):\n",
                size / mb, what, wholeDocument ? "read as a whole document" : "read element by element");
    // The answer's text is counted: it is what the connector receives. The
    // second apply's copy lies under both levels.
    heapBefore = heapInUse() - qint64(size);
    before = statusBytes("VmRSS:") - qint64(size);
    // Called after the baselines are read, so the peak counts from the start of this apply.
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    apply(std::move(bytes));
    // The first time includes the step reports, which read /proc and print; the second apply has
    // none.
    const qint64 firstMs = timer.elapsed();
    showSteps = false;
    report("resident", before, heapBefore, statusBytes("VmHWM:"), statusBytes("VmRSS:"), heapInUse());
    // The files the first apply saved, to compare them across builds.
    if (!keepIn.isEmpty()) {
        for (const char* name : {"routes.json", "fares.json"}) {
            // Files are named like "route-routes.json". Any old file is removed first, because
            // QFile::copy does not overwrite an existing one.
            const QString target = QDir(keepIn).filePath(QStringLiteral("%1-%2").arg(what, name));
            QFile::remove(target);
            QFile::copy(dir.filePath(name), target);
        }
    }
    if (!g_again) {
        std::printf("  time    : %lld ms (read, linked, swapped in and saved)\n", firstMs);
    } else {
        resetPeak();
        timer.restart();
        // The same answer again, through the copy made at the start; its tables replace those of
        // the first apply.
        apply(std::move(again));
        const qint64 againMs = timer.elapsed();
        // From here the second text counts as received.
        report("again   ", before - qint64(size), heapBefore - qint64(size), statusBytes("VmHWM:"),
               statusBytes("VmRSS:"), heapInUse());
        std::printf("  time    : %lld ms, again %lld ms (read, linked, swapped in and saved)\n", firstMs, againMs);
    }
    // Removes the step reports from the connector once both applies are done.
    for (const QMetaObject::Connection& c : qAsConst(steps))
        QObject::disconnect(c);
}

// Runs applyMemory on a large route answer (40,000 stops, 80,000 axis stops, 400 groups of 100)
// and on a fare answer of 20,000 products. An empty only runs both; "route" or "fare" runs just
// that one.
void applyMemory(bool wholeDocument, const QString& only, const QString& keepIn)
{
    Sizes route;
    route.stops = 40000;
    route.axes = 2000;
    route.stopsPerAxis = 40;
    route.stopGroups = 400;
    // Each text made on its own, so the answer's tree is gone before it
    // is applied.
    if (only.isEmpty() || only == QLatin1String("route")) {
        QByteArray text = QJsonDocument(routeAnswer(route)).toJson(QJsonDocument::Compact);
        applyMemory("route", std::move(text), wholeDocument, keepIn);
    }
    Sizes fare;
    fare.fareProducts = 20000;
    // The fare answer points to axes and groups of the default network, which applyMemory syncs
    // first.
    fare.axes = 300;
    fare.stopGroups = 100;
    if (only.isEmpty() || only == QLatin1String("fare")) {
        QByteArray text = QJsonDocument(fareAnswer(fare)).toJson(QJsonDocument::Compact);
        applyMemory("fare", std::move(text), wholeDocument, keepIn);
    }
}

struct Spread {
    double median = 0;
    double p99 = 0;
};

// The samples must not be empty. Both figures come from the sorted copy by index: 40 samples give
// the median at index 20 and the p99 at min(39, 39) = 39, which is the largest. 160 samples give
// the p99 at index 158.
Spread spread(QVector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Spread s;
    s.median = samples.at(samples.size() / 2);
    s.p99 = samples.at(qMin(samples.size() - 1, int(samples.size() * 0.99)));
    return s;
}

// Ratios above 1 show what the durable variant adds; both spreads are in milliseconds.
void printPair(const char* what, const QVector<double>& bare, const QVector<double>& durable)
{
    const Spread b = spread(bare);
    const Spread d = spread(durable);
    std::printf("%s\n  bare    : median %8.3f ms, p99 %8.3f ms\n  durable : median %8.3f ms, p99 %8.3f ms\n"
                "  ratio (durable / bare): median %.2f, p99 %.2f\n",
                what, b.median, b.p99, d.median, d.p99, d.median / b.median, d.p99 / b.p99);
}

// Nanoseconds to milliseconds, keeping fractions, since many of the saves timed here take well
// under a millisecond.
double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Time to read a large route answer into its records (no cache listening):
// the whole document first, against element by element, in paired rounds.
void readingCost()
{
    // The same large route answer as applyMemory, but with no managers attached, so only the
    // reading into records is timed.
    Sizes route;
    route.stops = 40000;
    route.axes = 2000;
    route.stopsPerAxis = 40;
    route.stopGroups = 400;
    const QByteArray text = QJsonDocument(routeAnswer(route)).toJson(QJsonDocument::Compact);
    QTemporaryDir dir;
    Connector connector;
    connector.setStoragePath(dir.path());
    QVector<double> whole;
    QVector<double> streamed;
    // Both ways run once in each round, in the same order, so both see the same machine load.
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        // This time includes QJsonDocument's parse of the text as well as the connector's work.
        connector.parseSyncBoResponse(QJsonDocument::fromJson(text).object());
        whole << msSince(timer);
        timer.restart();
        connector.parseSyncBoText(text);
        streamed << msSince(timer);
    }
    const Spread w = spread(whole);
    const Spread e = spread(streamed);
    std::printf("read a %.1f MB route answer into its records, 15 rounds\n"
                "  whole document     : median %8.1f ms, p99 %8.1f ms\n"
                "  element by element : median %8.1f ms, p99 %8.1f ms\n"
                "  ratio (element by element / whole): median %.2f, p99 %.2f\n",
                text.size() / 1048576.0, w.median, w.p99, e.median, e.p99, e.median / w.median, e.p99 / w.p99);
}

// What syncing each replaced file and its folder, and a full-sync SQLite
// store, cost against the same writes without, in paired rounds on the
// folder given (the disk the device stores its data on).
void durabilityCost(const QString& folder, const QJsonObject& routeData, int rounds)
{
    // The folder is created on the disk being measured and removed on return. The template's X's
    // are filled in to give a unique name.
    QTemporaryDir dir(folder + QStringLiteral("/bench-durable-XXXXXX"));
    const QString dataPath = dir.filePath(QStringLiteral("routes.json"));
    const QString syncPath = dir.filePath(QStringLiteral(".sync"));
    // Used only for the printed size; each round serialises the data again inside its timed span.
    const QByteArray bytes = QJsonDocument(routeData).toJson(QJsonDocument::Indented);
    std::printf("durable saves in %s (routes.json of %.1f MB, %d paired rounds)\n",
                qPrintable(dir.path()), bytes.size() / 1048576.0, rounds);

    QVector<double> bareData, durableData, bareDate, durableDate;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        {
            // The replace alone, as QSaveFile does it (the file's content synced, not its folder).
            QSaveFile file(dataPath);
            file.open(QIODevice::WriteOnly);
            file.write(QJsonDocument(routeData).toJson(QJsonDocument::Indented));
            file.commit();
        }
        bareData << msSince(timer);
        timer.restart();
        // The same data to the same path, through the cache's own writer, timed against the bare
        // replace above.
        CacheFiles::writeJsonAtomically(dataPath, routeData, QString());
        durableData << msSince(timer);

        // A different date each round, one second apart, so every store writes a new value.
        const QDateTime date = QDateTime(QDate(2024, 4, 2), QTime(10, 0)).addSecs(i);
        timer.restart();
        {
            // Inside a block, so the settings object is destroyed within the timed span; sync()
            // writes the file before that.
            QSettings settings(syncPath, QSettings::IniFormat);
            settings.setValue(QStringLiteral("routesLastSyncDate"), date.toString(CacheFiles::dateFormat()));
            settings.sync();
        }
        bareDate << msSince(timer);
        timer.restart();
        CacheFiles::writeSyncDate(dir.path(), QStringLiteral("routesLastSyncDate"), date, QString());
        durableDate << msSince(timer);
    }
    printPair("save routes.json (write, replace; durable: + folder sync)", bareData, durableData);
    printPair("store .sync date (durable: + folder sync)", bareDate, durableDate);

    // One executed-action report stored, WAL mode: NORMAL may lose the last
    // commits at a power cut, FULL does not.
    QVector<double> normal, full;
    // Each mode gets its own connection name and database file, so the two do not share settings.
    for (const char* mode : {"NORMAL", "FULL"}) {
        const QString name = QStringLiteral("bench-%1").arg(QLatin1String(mode));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(dir.filePath(name + QStringLiteral(".db")));
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            q.exec(QStringLiteral("PRAGMA synchronous=%1").arg(QLatin1String(mode)));
            q.exec(QStringLiteral("CREATE TABLE r (id INTEGER PRIMARY KEY, body TEXT)"));
            // The samples go to the list for this mode.
            QVector<double>& samples = qstrcmp(mode, "FULL") == 0 ? full : normal;
            // Four times as many inserts as save rounds (160 for 40), each timed with its prepare
            // and bind.
            for (int i = 0; i < rounds * 4; ++i) {
                QElapsedTimer timer;
                timer.start();
                QSqlQuery insert(db);
                insert.prepare(QStringLiteral("INSERT INTO r (body) VALUES (?)"));
                insert.addBindValue(QStringLiteral("report %1").arg(i));
                insert.exec();
                samples << msSince(timer);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    printPair("store one executed-action record (bare: synchronous NORMAL; durable: FULL)", normal, full);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Installed before any cache is made, so their messages are dropped from the start.
    qInstallMessageHandler(dropMessages);
    const Sizes sizes;

    std::printf("Back-office cache benchmark\n");
    // "--memory": only the memory of applying large answers, from their
    // text as the connector does. Words after it: "whole" reads them as
    // whole documents first, for comparison; "route" or "fare" applies only
    // that answer; "untimed" leaves the reading time out; "keep=FOLDER"
    // copies the files the first apply saved there.
    if (argc > 1 && qstrcmp(argv[1], "--memory") == 0) {
        bool whole = false;
        bool timed = true;
        QString only;
        QString keepIn;
        // Words are read in order. Any word not recognised becomes only, so a later one wins. For
        // example "--memory whole fare keep=/tmp/x" reads whole documents, applies only the fare
        // answer and copies its files to /tmp/x. "once" skips the second apply.
        for (int i = 2; i < argc; ++i) {
            const QString word = QString::fromLocal8Bit(argv[i]);
            if (word == QLatin1String("whole"))
                whole = true;
            else if (word == QLatin1String("untimed"))
                timed = false;
            else if (word == QLatin1String("once"))
                g_again = false;
            else if (word.startsWith(QLatin1String("keep=")))
                keepIn = word.mid(5);
            else
                only = word;
        }
        applyMemory(whole, only, keepIn);
        if (timed)
            readingCost();
        return 0;
    }
    const int calls = 1000000;
    // Warm-up, then measure.
    lookupCost(100, calls / 10);
    // Same call count at both sizes, so the ratio at 585 shows how the lookup cost grows with
    // table size.
    const double small = lookupCost(100, calls);
    const double large = lookupCost(10000, calls);
    std::printf("findStop by id, 100 records    : %8.1f ns/lookup\n", small);
    std::printf("findStop by id, 10,000 records : %8.1f ns/lookup\n", large);
    std::printf("ratio (10,000 / 100)           : %8.2f\n", large / small);

    // The caches of the main measurements; dir also keeps the routes.json they save, which the
    // durability test reads at the end.
    QTemporaryDir dir;
    Connector connector;
    connector.setStoragePath(dir.path());
    RouteManager routes(connector, "BENCH", dir.path());
    FareManager fares(connector, routes, "BENCH", dir.path());
    routes.start(0);
    fares.start(0);

    const QJsonObject route = routeAnswer(sizes);
    const QJsonObject fare = fareAnswer(sizes);
    std::printf("network: %d stops, %d axes, %d axis stops, %d stop groups, %d fare products\n",
                sizes.stops, sizes.axes, sizes.axes * sizes.stopsPerAxis, sizes.stopGroups,
                sizes.fareProducts);

    // Two full syncs of the same answers: the second replaces tables already filled with equal
    // ones.
    for (int round = 1; round <= 2; ++round) {
        QElapsedTimer timer;
        timer.start();
        connector.parseSyncBoResponse(route); // received, saved, linked, fares re-linked
        const qint64 routeMs = timer.elapsed();
        timer.restart();
        connector.parseSyncBoResponse(fare);
        const qint64 fareMs = timer.elapsed();
        std::printf("full sync %d: route data applied+saved+linked (with fare re-link) %lld ms, "
                    "fare data applied+saved+linked %lld ms\n",
                    round, static_cast<long long>(routeMs), static_cast<long long>(fareMs));
    }
    {
        QElapsedTimer timer;
        timer.start();
        // Linking again with no new data, to see the link cost apart from reading and saving.
        routes.associate();
        const qint64 routeLink = timer.elapsed();
        timer.restart();
        fares.associate();
        std::printf("link only: route %lld ms, fare %lld ms\n", static_cast<long long>(routeLink),
                    static_cast<long long>(timer.elapsed()));
    }
    // The answers hold 300 axes, 9,000 axis stops, 5,000 stops, 100 groups, 5,000 group stops and
    // 2,000 products and links. Equal counts here mean the second sync replaced the tables rather
    // than adding to them.
    const auto r = routes.snapshot();
    const auto f = fares.snapshot();
    std::printf("tables after two full syncs: axes %d, axis stops %d, stops %d, groups %d, group stops %d, "
                "products %d, product/base-fare links %d\n",
                r->axes.size(), r->axisStops.size(), r->stops.size(), r->stopGroups.size(),
                r->stopGroupStops.size(), f->fareProducts.size(), f->fareProductBaseFares.size());

    {
        // A full sync of the network, then an incremental one deleting
        // 2,000 records of each cache.
        const int deletions = 2000;
        // Fresh caches and a fresh folder each round, so every incremental sync starts from the
        // same full state.
        for (int round = 1; round <= 2; ++round) {
            QTemporaryDir deletionDir;
            Connector deletionConnector;
            deletionConnector.setStoragePath(deletionDir.path());
            RouteManager deletionRoutes(deletionConnector, "BENCH", deletionDir.path());
            FareManager deletionFares(deletionConnector, deletionRoutes, "BENCH", deletionDir.path());
            deletionRoutes.start(0);
            deletionFares.start(0);
            deletionConnector.parseSyncBoResponse(route);
            deletionConnector.parseSyncBoResponse(fare);
            QElapsedTimer timer;
            timer.start();
            // Removes 667 axis stops, 667 group stops and 666 stops, and renames axis 1.
            deletionConnector.parseSyncBoResponse(routeDeletions(sizes, deletions));
            const qint64 routeMs = timer.elapsed();
            timer.restart();
            // Removes 1,430 product links, 285 products and 285 base fares, and changes product 1.
            deletionConnector.parseSyncBoResponse(fareDeletions(sizes, deletions));
            const qint64 fareMs = timer.elapsed();
            const auto rd = deletionRoutes.snapshot();
            const auto fd = deletionFares.snapshot();
            std::printf("incremental sync %d with %d deletions: route %lld ms (axis stops %d, group stops %d, "
                        "stops %d left), fare %lld ms (products %d, base fares %d, product links %d left)\n",
                        round, deletions, static_cast<long long>(routeMs), rd->axisStops.size(),
                        rd->stopGroupStops.size(), rd->stops.size(), static_cast<long long>(fareMs),
                        fd->fareProducts.size(), fd->baseFares.size(),
                        fd->fareProductBaseFares.size() + fd->fareProductPassengerTypes.size()
                                + fd->fareProductTicketMaterials.size() + fd->fareProductPaymentMethods.size()
                                + fd->fareProductPaymentChannels.size());
        }
    }

    // Arguments cycle through the network: axis i % 300 + 1, group i % 100 + 1, type i % 20 + 1.
    const int validations = 200;
    QElapsedTimer timer;
    timer.start();
    // hits adds up over all three loops, but only the first loop's count is printed.
    int hits = 0;
    for (int i = 0; i < validations; ++i)
        hits += fares.findEpurseProduct(i % sizes.axes + 1, i % sizes.stopGroups + 1, i % sizes.passengerTypes + 1) ? 1 : 0;
    std::printf("findEpurseProduct (2,000 products): %.3f ms/lookup (%d found)\n",
                double(timer.nsecsElapsed()) / validations / 1e6, hits);
    timer.restart();
    for (int i = 0; i < validations; ++i)
        hits += fares.findCappingRules(i % sizes.stopGroups + 1, QStringLiteral("E_PURSE")).size();
    std::printf("findCappingRules: %.3f ms/lookup\n", double(timer.nsecsElapsed()) / validations / 1e6);
    timer.restart();
    for (int i = 0; i < validations; ++i)
        hits += fares.findFareProduct(QStringLiteral("FP%1").arg(1 + i * 7 % sizes.fareProducts)) ? 1 : 0;
    std::printf("findFareProduct by code: %.3f ms/lookup\n", double(timer.nsecsElapsed()) / validations / 1e6);

    // The data folder's disk: the working folder unless one is given.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Both large answers read element by element, each applied twice unless "once" cleared
    // g_again; it has no effect here, because that word is only read in memory mode.
    applyMemory(false, QString(), QString());

    // The routes.json the main caches saved after their syncs (the default 5,000-stop network)
    // becomes the data for the save timings.
    QFile saved(dir.filePath(QStringLiteral("routes.json")));
    saved.open(QIODevice::ReadOnly);
    durabilityCost(folder, QJsonDocument::fromJson(saved.readAll()).object(), 40);
    return 0;
}
