// Time from a card document published by the card reader to the verdict
// emitted by the validation controller, on one mosquitto broker started for
// the run, against a bare publish-to-receive round trip through the same
// broker.
//
//   VEK_BENCH_TAPS=200 VEK_BENCH_ROUNDS=5 bench_card_road
//
// (The counts come from the environment: the program's command-line parser
// claims the arguments.)
// The card is a DESFire v4 card on a route: the road asks the database
// service for the blacklist entry, validates, has the reader write the card
// (the fake reader answers at once) and reports the verdict on the write
// confirmation, so one tap is five trips through the broker (publish to
// receive each, like the bare round trip) and six hops between the main
// thread and the controller's. Card taps, bare round trips, requests answered
// by a peer and bare thread hops take turns on the same machine load; the
// ratio is given for the medians and for the 99th percentiles, with the floor
// that the trips and hops alone set.
//
// With VEK_BENCH_TRACE=n it traces n taps instead of measuring: the time
// since the publish of every log line of the program, of the blacklist
// request reaching the database service, of the write request reaching the
// reader and of the verdict; it prints the last tap in full and the median
// time of the main steps.

#include "validation/Validator.h"

#include "dbservice/DBManager.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"

#include "support/FakeCardReader.h"
#include "support/FakeDatabaseService.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>

using testsupport::FakeCardReader;
using testsupport::FakeDatabaseService;
using testsupport::FakeObu;
using testsupport::FakePeer;
using testsupport::MosquittoBroker;

namespace {

// Log lines of a traced tap, with the time they were written.
struct TraceLine {
    qint64 ns;
    QString text;
};
QElapsedTimer* traceClock = nullptr;
QVector<TraceLine>* traceLines = nullptr;
QMutex traceMutex; // log lines come from both threads

void traceLine(const QString& text)
{
    QMutexLocker lock(&traceMutex);
    if (traceLines && traceClock)
        traceLines->append(TraceLine{traceClock->nsecsElapsed(), text});
}

void dropMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
    traceLine(text);
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(QVector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    Figures f;
    f.median = ns.at(ns.size() / 2) / 1000.0;
    f.p99 = ns.at(qMin(ns.size() - 1, ns.size() * 99 / 100)) / 1000.0;
    return f;
}

// Runs the event loop until the flag is set; false after the time-out.
bool waitUntil(const bool& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

QJsonObject fixtureCard()
{
    QFile file(QStringLiteral(VEK_BENCH_FIXTURES "/card.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// CPU time (ns) the kernel has accounted to the process's thread of that
// name; -1 when there is none.
qint64 threadCpuNs(const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        return stat.readAll().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int taps = std::max(10, qEnvironmentVariableIntValue("VEK_BENCH_TAPS") ?: 200);
    const int rounds = std::max(1, qEnvironmentVariableIntValue("VEK_BENCH_ROUNDS") ?: 5);
    qInstallMessageHandler(dropMessages);

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vek.conf"));
    QFile(settings).open(QIODevice::WriteOnly);
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));
    Configuration().set(QStringLiteral("validator/db_name"),
                        dir.filePath(QStringLiteral("tickets.sqlite")));

    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "no broker\n");
        return 1;
    }
    FakeCardReader reader;
    FakeDatabaseService service;
    if (!reader.start(broker) || !service.start(broker)) {
        std::fprintf(stderr, "fake peers not connected\n");
        return 1;
    }
    service.answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());

    manager::MqttClient obuClient;
    obuClient.setPort(broker.port());
    obuClient.setClientId(QStringLiteral("bench-obu"));
    DBManager db(&obuClient);
    manager::MqttClient device;
    device.setPort(broker.port());
    device.setClientId(QStringLiteral("bench-device"));
    Validator validator(&device, db, std::make_shared<Basket>());
    const QByteArray echoTopic = "bench/echo";
    device.subscribe(echoTopic, 0);
    // A request answered by a peer: the program publishes, the fake reader
    // answers, the program receives.
    const QByteArray pingTopic = "bench/ping";
    const QByteArray pongTopic = "bench/pong";
    device.subscribe(pongTopic, 0);
    reader.peer().answer(QString::fromLatin1(pingTopic), QString::fromLatin1(pongTopic), "{}");

    bool up = false;
    QObject::connect(&device, &manager::MqttClient::connected, [&] { up = true; });
    device.connect();
    obuClient.connect();
    if (!waitUntil(up)) {
        std::fprintf(stderr, "not connected\n");
        return 1;
    }
    bool hasDevice = false;
    QObject::connect(&db, &DBManager::onDeviceChanged, [&] { hasDevice = true; });
    for (int attempt = 0; attempt < 100 && !hasDevice; ++attempt) {
        service.publishStatus(true, 1,
                              QJsonObject{{"id", 44}, {"deviceTypeId", 6}, {"carrierId", 3}});
        bool tick = false;
        QTimer::singleShot(100, [&] { tick = true; });
        waitUntil(tick);
    }
    tulvan::Route route(FakeObu::route());
    route.setCarrierId(3);
    validator.routeStarted(route);

    const QJsonObject card = fixtureCard();
    if (card.isEmpty()) {
        std::fprintf(stderr, "card fixture missing\n");
        return 1;
    }

    bool verdict = false;
    bool failed = false;
    QObject::connect(&validator, &Validator::validatedCard, [&] { verdict = true; });
    QObject::connect(&validator, &Validator::cardTransactionError, [&] {
        failed = true;
        verdict = true;
    });
    bool echoed = false;
    bool answered = false;
    QObject::connect(&device, &manager::MqttClient::received,
                     [&](const QByteArray&, const QByteArray& topic) {
                         if (topic == echoTopic)
                             echoed = true;
                         else if (topic == pongTopic)
                             answered = true;
                     });

    // Two thread hops, main thread to a worker thread and back, as queued
    // calls like those between the controller and the reader client.
    QThread hopThread;
    hopThread.setObjectName(QStringLiteral("bench-hop"));
    QObject hopTarget;
    hopTarget.moveToThread(&hopThread);
    hopThread.start();
    // Stopped on every way out, before the objects above go.
    struct StopAtExit {
        QThread& thread;
        ~StopAtExit()
        {
            thread.quit();
            thread.wait();
        }
    } stopHopThread{hopThread};
    QObject hopHome;
    bool hopped = false;

    // Warm-up: the subscriptions are in place once a tap and an echo come back.
    for (int i = 0; i < 20; ++i) {
        verdict = false;
        reader.publishCardAutoread(card);
        waitUntil(verdict, 3000);
        echoed = false;
        reader.peer().publish(QString::fromLatin1(echoTopic), "{}");
        waitUntil(echoed, 3000);
    }
    answered = false;
    device.publish("{}", pingTopic);
    waitUntil(answered, 3000);
    if (!verdict || failed || !echoed || !answered) {
        std::fprintf(stderr, "warm-up failed (verdict %d, error %d, echo %d, answer %d)\n",
                     verdict, failed, echoed, answered);
        return 1;
    }

    // Where a tap spends its time: the program's log lines, the arrival of
    // the blacklist request at the database service and of the write request
    // at the reader, and the verdict, each with its time since the publish.
    if (qEnvironmentVariableIsSet("VEK_BENCH_TRACE")) {
        QElapsedTimer trace;
        QVector<TraceLine> lines;
        traceClock = &trace;
        const auto mark = [](const QString& what) { traceLine(QStringLiteral("** ") + what); };
        QObject::connect(&service, &FakePeer::messageArrived,
                         [&](const FakePeer::Message&) { mark(QStringLiteral("lookup at the service")); });
        QObject::connect(&reader.peer(), &FakePeer::messageArrived,
                         [&](const FakePeer::Message& m) {
                             if (m.topic.contains("write"))
                                 mark(QStringLiteral("write request at the reader"));
                         });
        QObject::connect(&validator, &Validator::validatedCard,
                         [&] { mark(QStringLiteral("validatedCard on the facade")); });
        // Steps of a tap, each the first line of the tap that holds the text.
        const QStringList steps = {
            QStringLiteral("Received on topic: vorn/rfid/card/autoread"),
            QStringLiteral("Card autoread received"),
            QStringLiteral("[validator] Parsing done in"),
            QStringLiteral("Requesting to find card in blacklist"),
            QStringLiteral("** lookup at the service"),
            QStringLiteral("Received on topic: vorn/db/response"),
            QStringLiteral("Operation completed in"),
            QStringLiteral("[validator] VEK overall"),
            QStringLiteral("Write card request"),
            QStringLiteral("** write request at the reader"),
            QStringLiteral("Received on topic: vorn/rfid/card/write/response"),
            QStringLiteral("Card write response received"),
            QStringLiteral("Transaction <<<<<<<< [with-write]"),
            QStringLiteral("** validatedCard on the facade")};
        QVector<QVector<qint64>> atStep(steps.size());
        const int tracedTaps = std::max(1, qEnvironmentVariableIntValue("VEK_BENCH_TRACE"));
        for (int i = 0; i < tracedTaps; ++i) {
            {
                QMutexLocker lock(&traceMutex);
                lines.clear();
                traceLines = &lines;
            }
            verdict = false;
            trace.start();
            reader.publishCardAutoread(card);
            waitUntil(verdict);
            {
                QMutexLocker lock(&traceMutex);
                traceLines = nullptr;
            }
            std::sort(lines.begin(), lines.end(),
                      [](const TraceLine& a, const TraceLine& b) { return a.ns < b.ns; });
            for (int step = 0; step < steps.size(); ++step) {
                const auto found =
                    std::find_if(lines.cbegin(), lines.cend(), [&](const TraceLine& line) {
                        return line.text.contains(steps.at(step));
                    });
                if (found != lines.cend())
                    atStep[step] << found->ns;
            }
        }
        // The last tap in full, then the median time of each step.
        for (const TraceLine& line : lines)
            std::printf("%8.1f us  %s\n", line.ns / 1e3, qPrintable(line.text.left(100)));
        std::printf("\nmedian over %d taps (us since the publish, and since the step before)\n",
                    tracedTaps);
        double before = 0;
        for (int step = 0; step < steps.size(); ++step) {
            if (atStep.at(step).isEmpty())
                continue;
            const double at = figures(atStep.at(step)).median;
            std::printf("%8.1f  %+8.1f  %s\n", at, at - before, qPrintable(steps.at(step)));
            before = at;
        }
        return 0;
    }

    QVector<qint64> road;
    QVector<qint64> bare;
    QVector<qint64> request;
    QVector<qint64> hops;
    QVector<double> medianRatios;
    const QByteArray payload = QJsonDocument(card).toJson(QJsonDocument::Compact);
    QElapsedTimer timer;
    const qint64 workerCpuBefore = threadCpuNs("validator");
    for (int round = 0; round < rounds; ++round) {
        QVector<qint64> roadRound;
        QVector<qint64> bareRound;
        for (int i = 0; i < taps; ++i) {
            // The four kinds take turns, starting with another one each time.
            for (int turn = 0; turn < 4; ++turn) {
                switch ((round + i + turn) % 4) {
                case 0:
                    verdict = false;
                    timer.start();
                    reader.peer().publish(reader.topic(QStringLiteral("card/autoread")), payload);
                    if (!waitUntil(verdict) || failed) {
                        std::fprintf(stderr, "tap without verdict\n");
                        return 1;
                    }
                    roadRound << timer.nsecsElapsed();
                    break;
                case 1:
                    echoed = false;
                    timer.start();
                    reader.peer().publish(QString::fromLatin1(echoTopic), "{}");
                    if (!waitUntil(echoed)) {
                        std::fprintf(stderr, "echo lost\n");
                        return 1;
                    }
                    bareRound << timer.nsecsElapsed();
                    break;
                case 2:
                    answered = false;
                    timer.start();
                    device.publish("{}", pingTopic);
                    if (!waitUntil(answered)) {
                        std::fprintf(stderr, "request not answered\n");
                        return 1;
                    }
                    request << timer.nsecsElapsed();
                    break;
                default:
                    hopped = false;
                    timer.start();
                    QMetaObject::invokeMethod(
                        &hopTarget,
                        [&] {
                            QMetaObject::invokeMethod(
                                &hopHome, [&] { hopped = true; }, Qt::QueuedConnection);
                        },
                        Qt::QueuedConnection);
                    waitUntil(hopped);
                    hops << timer.nsecsElapsed();
                    break;
                }
            }
        }
        const Figures r = figures(roadRound);
        const Figures b = figures(bareRound);
        medianRatios << r.median / b.median;
        std::printf("round %d: card road median %.0f us p99 %.0f us | round trip median %.0f us "
                    "p99 %.0f us | ratio %.2f\n",
                    round + 1, r.median, r.p99, b.median, b.p99, r.median / b.median);
        road += roadRound;
        bare += bareRound;
    }
    const qint64 workerCpu = threadCpuNs("validator") - workerCpuBefore;

    const Figures r = figures(road);
    const Figures b = figures(bare);
    const Figures q = figures(request);
    const Figures h = figures(hops);
    std::sort(medianRatios.begin(), medianRatios.end());
    std::printf("\n%d taps x %d rounds\n", taps, rounds);
    std::printf("card road : median %.0f us, p99 %.0f us\n", r.median, r.p99);
    std::printf("round trip: median %.0f us, p99 %.0f us (publish to receive)\n", b.median, b.p99);
    std::printf("ratio     : median %.2f (median of rounds %.2f), p99 %.2f\n", r.median / b.median,
                medianRatios.at(medianRatios.size() / 2), r.p99 / b.p99);
    // What a tap cannot do without: five trips through the broker (card
    // document in, blacklist request and answer, write request and answer)
    // and six thread hops (document, lookup out and back, write, write
    // answer, verdict), with no work at all.
    const double floor = 5 * b.median + 3 * h.median;
    std::printf("request   : median %.0f us, p99 %.0f us (publish, answer, receive); card road "
                "ratio %.2f\n",
                q.median, q.p99, r.median / q.median);
    std::printf("two hops  : median %.0f us, p99 %.0f us (queued call to a thread and back)\n",
                h.median, h.p99);
    std::printf("floor     : %.0f us = 5 trips + 6 hops; ratio %.2f\n", floor, floor / b.median);
    if (workerCpu >= 0)
        std::printf("worker CPU: %.0f us per tap (the controller's thread)\n",
                    workerCpu / 1e3 / (taps * rounds));
    return 0;
}
