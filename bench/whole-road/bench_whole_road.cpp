// The whole program on its busiest road: a fake card reader taps cards as
// fast as vek answers, each tap going through the blacklist lookup at the
// database service, the card write and the reader's LEDs. Measured, in the
// same run, round by round (each sees the same load), against:
// - the floor of its own exchange: the null validator (bench_null_validator,
//   plain libmosquitto) in vek's place between a second set of the same
//   peers, sending the very messages vek sent in a recorded tap, each as
//   soon as the message it answers arrives. vek's tap over the floor's is
//   vek's own share of a tap;
// - a bare MQTT echo between two peers through the same device broker.
// Each tap starts after the reader's reading time, when vek, the broker and
// the peers have slept for it; the echo the ratio is taken against starts
// after the same pause, so that both pay for waking up alike (on a virtual
// machine that alone makes a round trip three to four times slower). Echoes
// back to back, with everything awake, are reported beside it.
//
//   bench_whole_road [taps-per-round] [rounds] [delay]   (default 500 x 6)
//   bench_whole_road --callgrind [taps] [warm-up taps]   (default 200, 50)
//   bench_whole_road --soak <seconds>                    (mixed traffic)
//   bench_whole_road --sync [taps-per-round] [rounds] [times-file]
//                                                        (default 200 x 6)
//   bench_whole_road --unanswered-writes [taps] [distinct|same|both]
//                                                        (default 2000, both)
//
// VEK_BENCH_BINARY in the environment names another vek executable to
// measure (another build, to compare two in alternating runs).
//
// The brokers send at once (mosquitto's set_tcp_nodelay), as the peers and
// vek do; with "delay" they keep mosquitto's default, where a message the
// broker sends right after another to the same client can wait for the
// client's delayed acknowledgement (about 40 ms on Linux): a stall that an
// exchange answered at once meets on most taps.
//
// Tap-to-verdict: from the card's content published by the reader to the
// verdict vek publishes (once the card's write is confirmed), as it reaches
// the network thread of the peer that observes it. Echoes are timed alike.
// With --callgrind, vek and then the null validator run under valgrind's
// callgrind: after the warm-up taps its counters are zeroed, and after the
// taps the instructions of each thread are reported per tap (the files stay
// in the current folder).
// With --sync, vek also talks to a back office over HTTPS whose route answer
// holds 10,000 records; rounds of taps take turns with rounds of the same
// taps while synchronisations run (the database service announces the back
// office's address again every few seconds, written once with and once
// without a final "/", so each announcement sets the connection up anew and
// the route cache reads its file and synchronises 10,000 records a second
// later). Reported: tap-to-verdict median and p99 without and with the
// synchronisations, their ratios and the slow taps of each; a times-file
// receives every tap's time, so that runs can be pooled, one line a tap:
//   quiet|syncing <ms> <ms since the last announcement, -1 in quiet rounds>
//       <start on CLOCK_MONOTONIC, s> <start on CLOCK_REALTIME, s>
// The two starts line slow taps up with `perf record -k CLOCK_MONOTONIC`
// samples and `strace -ttt` lines of vek's threads.
// With --unanswered-writes, the reader never answers a card write and
// "validator/write_timeout_ms" is 0 (no time-out): taps of distinct cards,
// each written, and one card presented again and again, each with a vek of
// its own. vek's resident memory is reported after start-up, after the
// warm-up taps (answered: what the first taps set up once is no growth), every
// few hundred taps and at the end; the run fails when the end is more than
// 2 MB above the figure after the warm-up.
// The soak run mixes card taps, bank cards, QR scans, tickets validated by
// other devices and ignition cycles, and samples vek's resident memory, the
// size of its folder and the rows of its ticket store every 10 s.

#include "scenarios/ScenarioFixture.h"
#include "support/FakeBackOffice.h"

#include "TapExchange.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace scenario;

namespace {

struct Stats {
    double median = 0;
    double p99 = 0;
    double mean = 0;
};

Stats statsOf(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / values.size();
    return s;
}

double medianOf(std::vector<double> values)
{
    return statsOf(std::move(values)).median;
}

// Runs the event loop until `count` messages matching the filter arrived
// at the peer since `from`, or the time is up; true when they did. The last
// one's arrival at the peer's network thread goes to `arrivedNs`.
bool waitForMessages(FakePeer& peer, const QString& filter, int count, int timeoutMs,
                     qint64* arrivedNs = nullptr)
{
    int seen = 0;
    QEventLoop loop;
    const QMetaObject::Connection c =
        QObject::connect(&peer, &FakePeer::messageArrived, &loop, [&](const FakePeer::Message& m) {
            if (FakePeer::topicMatches(filter, QString::fromUtf8(m.topic)) && ++seen >= count) {
                if (arrivedNs)
                    *arrivedNs = m.arrivedNs;
                loop.quit();
            }
        });
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    const bool done = loop.exec() == 0;
    QObject::disconnect(c);
    return done;
}

QJsonObject desfireCard(int n)
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), QStringLiteral("04%1").arg(n, 12, 16, QLatin1Char('0')).toUpper());
    return card;
}

double clockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// When a tap's clock started, in seconds.
struct TapStart {
    double monotonic = 0;
    double realtime = 0;
};

// The reader's reading time before each tap's content.
constexpr int ReadingPauseMs = 50;
// Taps before any is counted, and before vek's exchange is recorded.
constexpr int WarmUpTaps = 20;

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// One tap between the peers of a fixture; its tap-to-verdict time in ms, or
// -1 on a time-out. Timed until the verdict reached the observer's network
// thread: there it would still wait its turn in the bench's one Qt thread
// behind the messages sent just before it to the other fake peers (LEDs, UI
// screen, LCD drawing), where on the device each peer is a process of its
// own.
double tapOn(Fixture& f, int n, TapStart* started = nullptr)
{
    const QJsonObject card = desfireCard(n);
    const QByteArray content = compact(card);
    f.reader->publishCardFound(card.value(QStringLiteral("uid")).toString(), 256);
    // A real reader takes this long to read the card; back to back, the
    // two small messages would also wait on each other in TCP (Nagle and
    // delayed acknowledgements), which is no part of vek's time.
    QTest::qWait(ReadingPauseMs);
    if (started)
        *started = {clockSeconds(CLOCK_MONOTONIC), clockSeconds(CLOCK_REALTIME)};
    const qint64 start = FakePeer::steadyNs();
    qint64 arrived = 0;
    f.reader->peer().publish(f.reader->topic(QStringLiteral("card/autoread")), content);
    if (!waitForMessages(*f.observer, RfidScanned, 1, Patience, &arrived))
        return -1;
    f.reader->publishCardRemoved(card.value(QStringLiteral("uid")).toString());
    return (arrived - start) / 1e6;
}

// Peers keep every message they received; long runs forget them.
void forgetMessages(Fixture& f)
{
    f.reader->clear();
    f.observer->clear();
    f.uiPeer->clear();
    f.lcd->peer().clear();
    f.scanner->peer().clear();
    f.obuWatcher->clear();
    f.dbService->clear();
}

class Bench
{
public:
    // vekWrapper: a program vek is run under (valgrind), none when empty.
    bool setUp(bool noDelay, testsupport::FakeBackOffice* backOffice = nullptr,
               const QStringList& vekWrapper = QStringList())
    {
        f.device.setTcpNoDelay(noDelay);
        f.obuBroker.setTcpNoDelay(noDelay);
        f.vek.setLogLevel(-1);
        f.vek.setKeepLog(false);
        f.vek.setWrapper(vekWrapper);
        if (qEnvironmentVariableIsSet("VEK_BENCH_BINARY"))
            f.vek.setBinary(qEnvironmentVariable("VEK_BENCH_BINARY"));
        if (!f.setUp() || (backOffice && !backOffice->configure(f.vek)) || !f.startVek() || !f.bringOnline())
            return false;
        // The echo: one peer answers every request on the same broker.
        echoServer.reset(new FakePeer(QStringLiteral("echo-server")));
        echoClient.reset(new FakePeer(QStringLiteral("echo-client")));
        if (!echoServer->connectTo(f.device) || !echoClient->connectTo(f.device)
            || !echoServer->subscribe(QStringLiteral("bench/echo/request"))
            || !echoClient->subscribe(QStringLiteral("bench/echo/response")))
            return false;
        echoServer->respond(QStringLiteral("bench/echo/request"), [](const FakePeer::Message& m) {
            return QList<FakePeer::Reply>{{QStringLiteral("bench/echo/response"), m.payload}};
        });
        return true;
    }

    double tap(int n) { return tapOn(f, n, &lastStart); }

    // One bare round trip, timed as a tap is; after the reader's pause, or
    // straight after the last one.
    double echo(const QByteArray& payload, bool paused)
    {
        if (paused)
            QTest::qWait(ReadingPauseMs);
        const qint64 start = FakePeer::steadyNs();
        qint64 arrived = 0;
        echoClient->publish(QStringLiteral("bench/echo/request"), payload);
        if (!waitForMessages(*echoClient, QStringLiteral("bench/echo/response"), 1, Patience, &arrived))
            return -1;
        return (arrived - start) / 1e6;
    }

    // Records what vek sends in one tap (numbered n), for the floor.
    bool recordExchange(int n, TapExchange* exchange)
    {
        if (!exchange->startRecording(f.device, f.obuBroker) || tap(n) < 0)
            return false;
        if (!exchange->finishRecording()) {
            std::fprintf(stderr, "vek's tap no longer fits the null validator's steps: %s\n",
                         qPrintable(exchange->error()));
            return false;
        }
        return true;
    }

    void forget()
    {
        forgetMessages(f);
        echoServer->clear();
        echoClient->clear();
    }

    Fixture f;
    TapStart lastStart;
    std::unique_ptr<FakePeer> echoServer;
    std::unique_ptr<FakePeer> echoClient;
};

// The floor of a tap: the null validator in vek's place, between a second
// set of the same peers on brokers of their own (idle while vek taps).
class Floor
{
public:
    ~Floor()
    {
        if (validator.state() == QProcess::NotRunning)
            return;
        validator.closeWriteChannel(); // its end
        if (!validator.waitForFinished(30000)) {
            validator.kill();
            validator.waitForFinished(5000);
        }
    }

    bool setUp(bool noDelay, const TapExchange& exchange, const QStringList& wrapper = QStringList())
    {
        peers.device.setTcpNoDelay(noDelay);
        peers.obuBroker.setTcpNoDelay(noDelay);
        if (!peers.setUp())
            return false;
        const QString scriptFile = peers.vek.filePath(QStringLiteral("null-validator.script"));
        QFile script(scriptFile);
        const QByteArray text = exchange.script(peers.device.port(), peers.obuBroker.port());
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(text) != text.size())
            return false;
        script.close();
        validator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString program = QStringLiteral(NULL_VALIDATOR_PATH);
        if (wrapper.isEmpty())
            validator.start(program, {scriptFile});
        else
            validator.start(wrapper.first(), wrapper.mid(1) + QStringList{program, scriptFile});
        QElapsedTimer clock;
        clock.start();
        while (!validator.canReadLine()) {
            if (validator.state() == QProcess::NotRunning || clock.elapsed() > 5 * Patience)
                return false;
            validator.waitForReadyRead(100);
        }
        return validator.readLine().trimmed() == "ready";
    }

    double tap(int n) { return tapOn(peers, n); }

    Fixture peers;
    QProcess validator;
};

// A process under valgrind's callgrind, one output file per thread; its
// counters are zeroed and dumped on request (callgrind_control).
class Callgrind
{
public:
    explicit Callgrind(const QString& name) : m_name(name) {}

    QStringList wrapper() const
    {
        return {QStringLiteral("valgrind"), QStringLiteral("-q"), QStringLiteral("--tool=callgrind"),
                QStringLiteral("--separate-threads=yes"),
                QStringLiteral("--callgrind-out-file=") + QDir::current().filePath(m_name + QStringLiteral(".callgrind.%p"))};
    }

    static bool control(const char* option, qint64 pid)
    {
        QProcess tool;
        tool.start(QStringLiteral("callgrind_control"), {QLatin1String(option), QString::number(pid)});
        return tool.waitForFinished(5 * Patience) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // The instructions of each thread in the first dump of the process, by
    // thread number (1: the main thread), with a name told by the code it ran.
    void report(qint64 pid, int taps) const
    {
        const QStringList files = QDir::current().entryList(
            {m_name + QStringLiteral(".callgrind.%1.1-*").arg(pid)}, QDir::Files, QDir::Name);
        qint64 total = 0;
        std::printf("%s, instructions per tap (callgrind, %d taps):\n", qPrintable(m_name), taps);
        for (const QString& name : files) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            qint64 count = 0;
            for (const QByteArray& line : text.split('\n')) {
                if (line.startsWith("summary:") || line.startsWith("totals:")) {
                    count = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
                    break;
                }
            }
            if (count == 0)
                continue;
            total += count;
            const int thread = name.section(QLatin1Char('-'), -1).toInt();
            std::printf("  thread %-3d %-14s %8.3f M\n", thread, threadKind(thread, text), count / 1e6 / taps);
        }
        std::printf("  all threads           %8.3f M\n", total / 1e6 / taps);
    }

private:
    static const char* threadKind(int thread, const QByteArray& dump)
    {
        if (thread == 1)
            return "(main)";
        if (dump.contains("BackgroundWriter"))
            return "(logger)";
        if (dump.contains("ValidatorPrivate::onCardAutoread"))
            return "(validator)";
        if (dump.contains("mosquitto_loop_forever"))
            return "(network)";
        return "";
    }

    QString m_name;
};

struct Round {
    std::vector<double> taps, floor, echoes, hotEchoes;
};

int runBench(int tapsPerRound, int rounds, bool noDelay)
{
    Bench bench;
    if (!bench.setUp(noDelay)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    int n = 0;
    for (int i = 0; i < WarmUpTaps; ++i) {
        if (bench.tap(++n) < 0) {
            std::fprintf(stderr, "warm-up tap %d: no verdict\n", n);
            return 1;
        }
    }
    TapExchange exchange;
    Floor floor;
    if (!bench.recordExchange(++n, &exchange) || !floor.setUp(noDelay, exchange)) {
        std::fprintf(stderr, "floor set-up failed\n");
        return 1;
    }
    for (int i = 0; i < WarmUpTaps; ++i) {
        if (floor.tap(i) < 0) {
            std::fprintf(stderr, "warm-up tap %d of the floor: no verdict\n", i);
            return 1;
        }
    }
    const QByteArray card = compact(desfireCard(0));
    std::printf("vek whole road: %d rounds of %d taps, %d taps of the null validator, %d echoes after a pause "
                "and %d back to back (card document %d bytes), broker tcp nodelay %s\n",
                rounds, tapsPerRound, tapsPerRound, tapsPerRound, tapsPerRound, int(card.size()),
                noDelay ? "on" : "off");
    std::printf("a tap's exchange: %d messages, %d of them vek's\n", exchange.messagesPerTap(),
                exchange.vekMessagesPerTap());
    std::printf("resident memory after start: %lld kB\n", bench.f.vek.residentKb());

    Round all;
    std::vector<double> floorRatios, roundRatios, hotRoundRatios;
    double tapSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        Round r;
        const auto runTaps = [&] {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < tapsPerRound; ++i) {
                const double ms = bench.tap(++n);
                if (ms < 0) {
                    std::fprintf(stderr, "tap %d: no verdict\n", n);
                    return false;
                }
                r.taps.push_back(ms);
            }
            tapSeconds += clock.elapsed() / 1000.0;
            return true;
        };
        const auto runFloor = [&] {
            for (int i = 0; i < tapsPerRound; ++i) {
                const double ms = floor.tap(++n);
                if (ms < 0) {
                    std::fprintf(stderr, "tap %d of the floor: no verdict\n", n);
                    return false;
                }
                r.floor.push_back(ms);
            }
            return true;
        };
        const auto runEchoes = [&] {
            for (bool paused : {true, false}) {
                for (int i = 0; i < tapsPerRound; ++i) {
                    const double ms = bench.echo(card, paused);
                    if (ms < 0)
                        return false;
                    (paused ? r.echoes : r.hotEchoes).push_back(ms);
                }
            }
            return true;
        };
        // Each round in the other order: what comes first sees the same load.
        const bool ok = round % 2 ? (runEchoes() && runFloor() && runTaps())
                                  : (runTaps() && runFloor() && runEchoes());
        if (!ok || !bench.f.vek.isRunning()) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        floorRatios.push_back(medianOf(r.taps) / medianOf(r.floor));
        roundRatios.push_back(medianOf(r.taps) / medianOf(r.echoes));
        hotRoundRatios.push_back(medianOf(r.taps) / medianOf(r.hotEchoes));
        for (auto part : {&Round::taps, &Round::floor, &Round::echoes, &Round::hotEchoes})
            (all.*part).insert((all.*part).end(), (r.*part).begin(), (r.*part).end());
        bench.forget();
        forgetMessages(floor.peers);
        std::printf("round %d: tap median %.2f ms, floor %.2f ms, echo median %.3f ms after a pause, %.3f ms back "
                    "to back, rss %lld kB\n",
                    round, medianOf(r.taps), medianOf(r.floor), medianOf(r.echoes), medianOf(r.hotEchoes),
                    bench.f.vek.residentKb());
        std::fflush(stdout);
    }
    const Stats t = statsOf(all.taps);
    const Stats fl = statsOf(all.floor);
    const Stats e = statsOf(all.echoes);
    const Stats h = statsOf(all.hotEchoes);
    std::printf("\n%-34s %10s %10s %10s\n", "", "median ms", "p99 ms", "mean ms");
    std::printf("%-34s %10.2f %10.2f %10.2f\n", "tap-to-verdict", t.median, t.p99, t.mean);
    std::printf("%-34s %10.2f %10.2f %10.2f\n", "floor: the null validator's tap", fl.median, fl.p99, fl.mean);
    std::printf("%-34s %10.3f %10.3f %10.3f\n", "bare MQTT echo, after the pause", e.median, e.p99, e.mean);
    std::printf("%-34s %10.3f %10.3f %10.3f\n", "bare MQTT echo, back to back", h.median, h.p99, h.mean);
    std::printf("taps per second: %.1f (with the reader's %d ms each); vek alone: %.1f\n",
                all.taps.size() / tapSeconds, ReadingPauseMs, 1000.0 / t.mean);
    std::printf("ratio tap/floor: median %.2f (median of rounds %.2f), p99 %.2f\n", t.median / fl.median,
                medianOf(floorRatios), t.p99 / fl.p99);
    std::printf("ratio tap/echo after the pause (median of rounds): %.2f\n", medianOf(roundRatios));
    std::printf("ratio tap/echo back to back (median of rounds): %.1f\n", medianOf(hotRoundRatios));
    std::printf("ratio p99/median (taps): %.2f\n", t.p99 / t.median);
    std::printf("resident memory after %zu taps: %lld kB\n", all.taps.size(), bench.f.vek.residentKb());
    return bench.f.vek.stop() ? 0 : 1;
}

// Instructions per tap of vek's threads, then of the null validator's.
int runCallgrind(int taps, int warmUp)
{
    const auto measure = [&](const Callgrind& profile, qint64 pid, const std::function<double(int)>& tap) {
        for (int i = 0; i < warmUp; ++i) {
            if (tap(i) < 0)
                return false;
        }
        if (!Callgrind::control("-z", pid))
            return false;
        for (int i = 0; i < taps; ++i) {
            if (tap(warmUp + i) < 0)
                return false;
        }
        if (!Callgrind::control("-d", pid))
            return false;
        profile.report(pid, taps);
        return true;
    };
    Bench bench;
    const Callgrind vekProfile(QStringLiteral("vek"));
    if (!bench.setUp(true, nullptr, vekProfile.wrapper())) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    std::printf("%d taps after %d warm-up taps, broker tcp nodelay on\n", taps, warmUp);
    if (!measure(vekProfile, bench.f.vek.pid(), [&](int n) { return bench.tap(n); })) {
        std::fprintf(stderr, "vek's taps failed\n");
        return 1;
    }
    TapExchange exchange;
    Floor floor;
    const Callgrind floorProfile(QStringLiteral("null-validator"));
    if (!bench.recordExchange(taps + warmUp, &exchange) || !floor.setUp(true, exchange, floorProfile.wrapper())
        || !measure(floorProfile, floor.validator.processId(), [&](int n) { return floor.tap(n); })) {
        std::fprintf(stderr, "the floor's taps failed\n");
        return 1;
    }
    return bench.f.vek.stop(5 * Patience) ? 0 : 1;
}

int runSoak(int seconds)
{
    Bench bench;
    if (!bench.setUp(true)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    Fixture& f = bench.f;
    QElapsedTimer clock;
    clock.start();
    qint64 nextSample = 0;
    long long taps = 0, lost = 0, bankCards = 0, scans = 0, remote = 0, ignitions = 0;
    qint64 firstRss = -1, peakRss = 0;
    std::printf("%8s %10s %10s %12s %10s %8s\n", "seconds", "taps", "rss kB", "folder B", "ticket rows", "lost");
    int n = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        if (!f.vek.isRunning()) {
            std::printf("vek is gone after %lld s\n", clock.elapsed() / 1000);
            return 1;
        }
        ++n;
        if (bench.tap(n) < 0)
            ++lost;
        ++taps;
        if (n % 10 == 0) {
            // A bank card: its write ends the tap.
            const int writes = f.reader->count(FakeCardReader::Write);
            f.tap(bankCard(QStringLiteral("08%1").arg(n, 6, 10, QLatin1Char('0'))));
            if (!QTest::qWaitFor([&] { return f.reader->count(FakeCardReader::Write) > writes; }, Patience))
                ++lost;
            ++bankCards;
        }
        if (n % 5 == 0) {
            f.scan(dynamicTicket(QString::number(n)));
            ++scans;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            f.obu->send(QStringLiteral("vorn/validator/other-7/services/validated/barcode"),
                        compact(QJsonObject{{"ticketId", QStringLiteral("R%1").arg(n)}, {"validationTime", now}}));
            ++remote;
        }
        if (n % 500 == 0) {
            // The ignition off and on again: readers off, then back online.
            f.observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "0"));
            QTest::qWait(500);
            f.observer->publish(LpcEventTopic, lpcEvent("IgnitionChanged", "1"));
            if (!QTest::qWaitFor([&] { return f.lastState().value(QStringLiteral("ignition")).toBool()
                                              && f.lastState().value(QStringLiteral("verdict")).toString()
                                                     == QLatin1String("online"); },
                                 Patience))
                std::printf("not online again after the ignition\n");
            ++ignitions;
        }
        if (clock.elapsed() >= nextSample) {
            const qint64 rss = f.vek.residentKb();
            if (firstRss < 0)
                firstRss = rss;
            peakRss = std::max(peakRss, rss);
            std::printf("%8lld %10lld %10lld %12lld %10d %8lld\n", clock.elapsed() / 1000, taps, rss,
                        folderBytes(f.vek.folder()), countRows(f.vek.ticketsDb(), QStringLiteral("barcodetickets")),
                        lost);
            std::fflush(stdout);
            bench.forget();
            nextSample += 10000;
        }
    }
    std::printf("\nsoak %d s: %lld taps, %lld bank cards, %lld scans, %lld remote tickets, %lld ignition cycles\n",
                seconds, taps, bankCards, scans, remote, ignitions);
    std::printf("taps without verdict: %lld; rss first %lld kB, peak %lld kB, last %lld kB\n", lost, firstRss,
                peakRss, f.vek.residentKb());
    const bool clean = f.vek.stop();
    std::printf("clean stop: %s\n", clean ? "yes" : "no");
    return clean && lost == 0 ? 0 : 1;
}

// Taps with and without back-office synchronisations running, in the same
// run, round by round.
int runSyncBench(int tapsPerRound, int rounds, const QString& timesFile)
{
    using testsupport::FakeBackOffice;
    constexpr int SyncRecords = 10000;
    constexpr int AnnounceEveryMs = 3500; // leaves room for each set-up's starts at 1, 2 and 3 s
    FakeBackOffice backOffice;
    const QJsonObject routes = FakeBackOffice::routeData(SyncRecords);
    int records = 0;
    for (const QString& key : routes.keys())
        records += routes.value(key).toArray().size();
    backOffice.setRouteData(routes);
    if (!backOffice.start()) {
        std::fprintf(stderr, "back office did not start\n");
        return 1;
    }
    Bench bench;
    if (!bench.setUp(true, &backOffice)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    Fixture& f = bench.f;
    const QString folder = backOffice.folderOf(f.vek);
    // The first synchronisation saved: the files exist before the first round.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("routes.json")))
                                      && backOffice.syncCount(FakeBackOffice::Sync::Fares) > 0; },
                         2 * Patience)) {
        std::fprintf(stderr, "no first synchronisation\n");
        return 1;
    }
    QTest::qWait(2000);
    const QByteArray routeAnswer = QJsonDocument(routes).toJson(QJsonDocument::Compact);
    std::printf("vek whole road during back-office synchronisations: %d rounds of %d taps, "
                "route answer %d records (%d bytes), announced every %d ms in sync rounds\n",
                rounds, tapsPerRound, records, int(routeAnswer.size()), AnnounceEveryMs);
    std::printf("resident memory after the first synchronisation: %lld kB\n", f.vek.residentKb());

    const QString urls[] = {backOffice.url() + QLatin1Char('/'), backOffice.url()};
    int announced = 0;
    double lastAnnouncement = 0; // CLOCK_MONOTONIC, s
    const auto announce = [&] {
        lastAnnouncement = clockSeconds(CLOCK_MONOTONIC);
        f.dbService->publish(QStringLiteral("vorn/db/config"),
                             compact(QJsonObject{{"bo_url", urls[announced++ % 2]}}));
    };
    QTimer announcer;
    announcer.setInterval(AnnounceEveryMs);
    QObject::connect(&announcer, &QTimer::timeout, announce);

    std::vector<double> quiet, syncing;
    // Per tap: ms since the last announcement (-1 in quiet rounds), start.
    std::vector<std::pair<double, TapStart>> quietStarts, syncingStarts;
    int n = 0;
    int syncs = 0;
    for (int round = 0; round < 2 * rounds; ++round) {
        // Quiet and syncing rounds take turns, each pair in the other order.
        const bool withSync = (round % 2) != ((round / 2) % 2);
        const int routeSyncsBefore = backOffice.syncCount(FakeBackOffice::Sync::Routes);
        if (withSync) {
            announcer.start();
            announce();
        }
        std::vector<double> times;
        std::vector<std::pair<double, TapStart>> starts;
        for (int i = 0; i < tapsPerRound; ++i) {
            const double ms = bench.tap(++n);
            const TapStart& start = bench.lastStart;
            starts.emplace_back(withSync ? (start.monotonic - lastAnnouncement) * 1000 : -1, start);
            if (ms < 0) {
                std::fprintf(stderr, "tap %d: no verdict\n", n);
                return 1;
            }
            times.push_back(ms);
        }
        if (withSync) {
            announcer.stop();
            // The last set-up's synchronisations finish before a quiet round.
            QTest::qWait(AnnounceEveryMs + 1000);
        }
        const int roundSyncs = backOffice.syncCount(FakeBackOffice::Sync::Routes) - routeSyncsBefore;
        if (!f.vek.isRunning()) {
            std::fprintf(stderr, "vek is gone in round %d\n", round);
            return 1;
        }
        (withSync ? syncing : quiet).insert((withSync ? syncing : quiet).end(), times.begin(), times.end());
        (withSync ? syncingStarts : quietStarts)
                .insert((withSync ? syncingStarts : quietStarts).end(), starts.begin(), starts.end());
        if (withSync)
            syncs += roundSyncs;
        bench.forget();
        std::printf("round %d (%s): tap median %.2f ms, p99 %.2f ms, route syncs %d, rss %lld kB\n", round,
                    withSync ? "syncing" : "quiet", statsOf(times).median, statsOf(times).p99, roundSyncs,
                    f.vek.residentKb());
        std::fflush(stdout);
    }
    const Stats q = statsOf(quiet);
    const Stats s = statsOf(syncing);
    std::printf("\n%-30s %10s %10s %10s\n", "", "median ms", "p99 ms", "mean ms");
    std::printf("%-30s %10.2f %10.2f %10.2f\n", "tap-to-verdict, no sync", q.median, q.p99, q.mean);
    std::printf("%-30s %10.2f %10.2f %10.2f\n", "tap-to-verdict, syncing", s.median, s.p99, s.mean);
    std::printf("route syncs of %d records during the syncing rounds: %d\n", records, syncs);
    std::printf("ratio syncing/no sync: median %.2f, p99 %.2f\n", s.median / q.median, s.p99 / q.p99);
    const auto above = [](const std::vector<double>& times, double ms) {
        return std::count_if(times.begin(), times.end(), [ms](double t) { return t > ms; });
    };
    std::printf("taps above 10 / 20 ms: no sync %ld / %ld, syncing %ld / %ld\n", long(above(quiet, 10)),
                long(above(quiet, 20)), long(above(syncing, 10)), long(above(syncing, 20)));
    if (!timesFile.isEmpty()) {
        QFile out(timesFile);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            QTextStream stream(&out);
            stream.setRealNumberNotation(QTextStream::FixedNotation);
            const auto write = [&](const char* kind, const std::vector<double>& times,
                                   const std::vector<std::pair<double, TapStart>>& starts) {
                for (size_t i = 0; i < times.size(); ++i) {
                    stream.setRealNumberPrecision(3);
                    stream << kind << ' ' << times[i] << ' ' << starts[i].first << ' ';
                    stream.setRealNumberPrecision(6);
                    stream << starts[i].second.monotonic << ' ' << starts[i].second.realtime << '\n';
                }
            };
            write("quiet", quiet, quietStarts);
            write("syncing", syncing, syncingStarts);
        }
    }
    std::printf("resident memory after %d taps: %lld kB\n", n, f.vek.residentKb());
    return f.vek.stop() ? 0 : 1;
}

// vek's resident memory may grow this much over the unanswered writes.
constexpr qint64 UnansweredGrowthLimitKb = 2048;
constexpr int UnansweredSampleEvery = 250;

// Taps whose writes nobody answers, of distinct cards or of one card; true
// when vek's memory stayed within the limit.
bool unansweredWrites(int taps, bool sameCard)
{
    Fixture f;
    f.vek.setLogLevel(-1);
    f.vek.setKeepLog(false);
    if (qEnvironmentVariableIsSet("VEK_BENCH_BINARY"))
        f.vek.setBinary(qEnvironmentVariable("VEK_BENCH_BINARY"));
    f.vek.set(QStringLiteral("validator/write_timeout_ms"), 0);
    if (!f.setUp() || !f.startVek() || !f.bringOnline()) {
        std::fprintf(stderr, "set-up failed\n");
        return false;
    }
    const qint64 afterStart = f.vek.residentKb();
    int n = 0;
    for (int i = 0; i < WarmUpTaps; ++i) {
        if (tapOn(f, ++n) < 0) {
            std::fprintf(stderr, "warm-up tap %d: no verdict\n", n);
            return false;
        }
    }
    f.reader->silence(FakeCardReader::Write);
    forgetMessages(f);
    const qint64 start = f.vek.residentKb();
    std::printf("%d taps of %s, writes never answered, no write time-out\n", taps,
                sameCard ? "one card" : "distinct cards");
    std::printf("rss after start-up %lld kB, after %d answered taps %lld kB\n", afterStart, WarmUpTaps, start);
    std::printf("%8s %10s %10s %8s\n", "taps", "rss kB", "growth kB", "writes");
    std::fflush(stdout);
    const QJsonObject same = desfireCard(++n);
    // Write requests before the last sample (the peers forget theirs there).
    int writesBefore = 0;
    for (int i = 1; i <= taps; ++i) {
        const int writes = f.reader->count(FakeCardReader::Write);
        f.tap(sameCard ? same : desfireCard(++n));
        // A write for each distinct card; the same card's presentations
        // are paced as a reader reads them.
        if (!f.reader->waitForRequests(FakeCardReader::Write, writes + 1, sameCard ? ReadingPauseMs : Patience)
            && !sameCard) {
            std::fprintf(stderr, "tap %d: no write request\n", i);
            return false;
        }
        if (i % UnansweredSampleEvery != 0 && i != taps)
            continue;
        if (sameCard) {
            // Every presentation has been through the card road once a
            // distinct card tapped behind them has reached its write.
            const QJsonObject behind = desfireCard(++n);
            f.tap(behind);
            if (!QTest::qWaitFor([&] { return f.reader->lastRequest(FakeCardReader::Write).json().value(
                                                  QStringLiteral("uid")) == behind.value(QStringLiteral("uid")); },
                                 Patience)) {
                std::fprintf(stderr, "tap %d: the card tapped behind them was not written\n", i);
                return false;
            }
        }
        writesBefore += f.reader->count(FakeCardReader::Write);
        const qint64 rss = f.vek.residentKb();
        std::printf("%8d %10lld %10lld %8d\n", i, rss, rss - start, writesBefore);
        std::fflush(stdout);
        forgetMessages(f);
    }
    const qint64 end = f.vek.residentKb();
    const bool within = end - start <= UnansweredGrowthLimitKb;
    std::printf("rss start %lld kB, end %lld kB, growth %lld kB (limit %lld kB): %s\n\n", start, end, end - start,
                UnansweredGrowthLimitKb, within ? "within" : "ABOVE");
    return f.vek.stop() && within;
}

int runUnansweredWrites(int taps, const QString& cards)
{
    bool ok = true;
    if (cards != QLatin1String("same"))
        ok = unansweredWrites(taps, false) && ok;
    if (cards != QLatin1String("distinct"))
        ok = unansweredWrites(taps, true) && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The fixture's peers log every wait; only the figures are wanted here.
    qSetMessagePattern(QStringLiteral("%{message}"));
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--soak"))
        return runSoak(args.value(1, QStringLiteral("60")).toInt());
    if (args.value(0) == QLatin1String("--sync"))
        return runSyncBench(args.value(1, QStringLiteral("200")).toInt(), args.value(2, QStringLiteral("6")).toInt(),
                            args.value(3));
    if (args.value(0) == QLatin1String("--unanswered-writes"))
        return runUnansweredWrites(args.value(1, QStringLiteral("2000")).toInt(), args.value(2, QStringLiteral("both")));
    if (args.value(0) == QLatin1String("--callgrind"))
        return runCallgrind(args.value(1, QStringLiteral("200")).toInt(), args.value(2, QStringLiteral("50")).toInt());
    return runBench(args.value(0, QStringLiteral("500")).toInt(), args.value(1, QStringLiteral("6")).toInt(),
                    args.value(2) != QLatin1String("delay"));
}
