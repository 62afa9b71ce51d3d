// Messages per second, publish-to-receive round trip and a QoS 1 burst
// through manager::MqttClient, against plain libmosquitto driven by its own
// poll() loop, on one mosquitto broker started for the run.
//
//   bench_mqtt [messages] [round-trips] [plain|wrapper|both] [rounds] [burst]
//
// The burst: one client subscribed with QoS 1 publishes `burst` QoS 1
// messages (default 10000) at once to its own topic and waits for all of
// them, so every message costs a PUBLISH and a PUBACK each way.
//
// The two take turns, round by round (which goes first alternates), so that
// both see the same load on the machine; besides each one's median and best
// figures the ratio is given as the median of the rounds' own ratios.

#include "runtime/Logger.h"
#include "runtime/MqttClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The throughput run starts this many publishes and each arrival sends one more, so the count in
// flight stays at Window until all are sent.
constexpr int Window = 200;       // messages in flight in the throughput run
constexpr int PayloadSize = 64;
const char* const Topic = "bench/loop";
const char* const BurstTopic = "bench/burst";

// The results of one run of one side; latencies in microseconds, the burst in milliseconds.
struct Figures {
    double messagesPerSecond = 0;
    double meanLatencyUs = 0;
    double medianLatencyUs = 0;
    double p99LatencyUs = 0;
    double burstMs = 0;
};

// --- the broker -------------------------------------------------------------

class Broker
{
public:
    // Lets the system pick a free port for a probe listener, closes it and hands that port to
    // mosquitto; then tries to connect up to 100 times, each allowing 100 ms plus a 20 ms pause,
    // before giving up.
    bool start()
    {
        QTcpServer probe;
        if (!m_dir.isValid() || !probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                          "allow_anonymous true\npersistence false\nlog_type error\n";
        // When running as root the configuration names the current user, so mosquitto keeps
        // running as that user.
        if (geteuid() == 0) {
            const passwd* entry = getpwuid(geteuid());
            text += QByteArray("user ") + (entry ? entry->pw_name : "root") + "\n";
        }
        config.write(text);
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Terminates the broker and waits up to 3 s for it to exit.
    ~Broker()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Upper middle of the sorted values, in microseconds; for 4 values it returns the one at index 2.
double median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2] / 1000.0;
}

// Index min(size-1, size*99/100): 10000 values give index 9900, a single value gives index 0.
double percentile99(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)] / 1000.0;
}

double mean(const std::vector<qint64>& values)
{
    if (values.empty())
        return 0;
    double sum = 0;
    for (qint64 value : values)
        sum += value;
    return sum / values.size() / 1000.0;
}

// --- plain libmosquitto -----------------------------------------------------

struct PlainRun {
    mosquitto* mosq = nullptr;
    QByteArray payload;
    int total = 0;
    int sent = 0;
    int received = 0;
    bool subscribed = false;
    bool connected = false;
    QElapsedTimer clock;
    // Time of the last publication; in the ping-pong phase only one message is outstanding, so
    // arrival time minus sentAt is that message's round trip.
    qint64 sentAt = 0;
    std::vector<qint64> latencies;
    bool pingPong = false;
    int burstReceived = 0;

    void publishNext()
    {
        sentAt = clock.nsecsElapsed();
        mosquitto_publish(mosq, nullptr, Topic, payload.size(), payload.constData(), 0, false);
        ++sent;
    }
};

// Drives the client by hand instead of mosquitto_loop: waits on the socket, reads what came,
// writes what is queued and runs the housekeeping, until done() holds, poll fails or a read fails.
void pumpPlain(PlainRun& run, const std::function<bool()>& done)
{
    const int socket = mosquitto_socket(run.mosq);
    while (!done()) {
        // Asks for POLLOUT only while libmosquitto has data queued; otherwise a writable socket
        // would wake poll at once every time.
        pollfd fd{socket, short(POLLIN | (mosquitto_want_write(run.mosq) ? POLLOUT : 0)), 0};
        if (poll(&fd, 1, 1000) < 0)
            break;
        if (fd.revents & (POLLIN | POLLERR | POLLHUP)) {
            // Up to 64 packets are read per wakeup; EAGAIN or EWOULDBLOCK after a read means the
            // socket is drained, so the inner loop stops there.
            for (int i = 0; i < 64; ++i) {
                // errno is reset so a value left by an earlier call is not taken for a drained
                // socket.
                errno = 0;
                if (mosquitto_loop_read(run.mosq, 1) != MOSQ_ERR_SUCCESS)
                    return;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
            }
        }
        if (mosquitto_want_write(run.mosq))
            mosquitto_loop_write(run.mosq, 1);
        mosquitto_loop_misc(run.mosq);
    }
}

bool runPlain(quint16 port, int messages, int roundTrips, int burst, Figures& figures)
{
    PlainRun run;
    run.payload = QByteArray(PayloadSize, 'p');
    // Clean session, with &run as userdata; run outlives the handle, which is destroyed before
    // runPlain returns.
    run.mosq = mosquitto_new(nullptr, true, &run);
    // Subscribes both topics on each connect: the loop topic at QoS 0, the burst topic at QoS 1.
    mosquitto_connect_callback_set(run.mosq, [](mosquitto* m, void* self, int rc) {
        auto* r = static_cast<PlainRun*>(self);
        r->connected = rc == 0;
        mosquitto_subscribe(m, nullptr, Topic, 0);
        mosquitto_subscribe(m, nullptr, BurstTopic, 1);
    });
    mosquitto_subscribe_callback_set(run.mosq, [](mosquitto*, void* self, int mid, int, const int*) {
        if (mid == 2) // the second SUBSCRIBE: both are in place
            static_cast<PlainRun*>(self)->subscribed = true;
    });
    // The payload is copied into a QByteArray, as the wrapper's received signal hands one over, so
    // both sides pay for that copy.
    mosquitto_message_callback_set(run.mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* r = static_cast<PlainRun*>(self);
        const QByteArray copy(static_cast<const char*>(message->payload), message->payloadlen);
        Q_UNUSED(copy)
        if (message->qos == 1) {
            ++r->burstReceived;
            return;
        }
        ++r->received;
        if (r->pingPong)
            r->latencies.push_back(r->clock.nsecsElapsed() - r->sentAt);
        // Each arrival publishes the next message until total are sent, which keeps the window
        // full in the throughput phase and one message outstanding in ping-pong.
        if (r->sent < r->total)
            r->publishNext();
    });
    if (mosquitto_connect(run.mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        return false;
    // Nothing is timed until both subscriptions are acknowledged, so no early publication is
    // missed.
    pumpPlain(run, [&] { return run.subscribed; });

    run.clock.start();
    run.total = messages;
    // With fewer messages than the window, e.g. 100, all 100 go out at once.
    for (int i = 0; i < std::min(Window, messages); ++i)
        run.publishNext();
    // The rate is counted from after the first window is queued.
    const qint64 start = run.clock.nsecsElapsed();
    pumpPlain(run, [&] { return run.received >= messages; });
    // Messages per second; for example 100000 messages in 0.5 s give 200000.
    figures.messagesPerSecond = messages * 1e9 / double(run.clock.nsecsElapsed() - start);

    // The latencies are still empty here, since pingPong was false during the throughput phase.
    run.sent = run.received = 0;
    run.total = roundTrips;
    run.pingPong = true;
    run.publishNext();
    pumpPlain(run, [&] { return run.received >= roundTrips; });
    figures.meanLatencyUs = mean(run.latencies);
    figures.medianLatencyUs = median(run.latencies);
    figures.p99LatencyUs = percentile99(run.latencies);

    // All burst messages are queued at once, then pumped until every one has come back.
    const qint64 burstStart = run.clock.nsecsElapsed();
    for (int i = 0; i < burst; ++i)
        mosquitto_publish(run.mosq, nullptr, BurstTopic, run.payload.size(), run.payload.constData(),
                          1, false);
    pumpPlain(run, [&] { return run.burstReceived >= burst; });
    figures.burstMs = (run.clock.nsecsElapsed() - burstStart) / 1e6;
    mosquitto_disconnect(run.mosq);
    mosquitto_destroy(run.mosq);
    return true;
}

// --- the wrapper ------------------------------------------------------------

bool runWrapper(quint16 port, int messages, int roundTrips, int burst, Figures& figures)
{
    // Runs the same three phases as runPlain, through the client's received signal and one
    // QEventLoop that each phase runs until its handler quits it.
    manager::MqttClient client;
    client.setPort(port);
    client.subscribe(Topic);
    client.subscribe(BurstTopic, 1);
    const QByteArray payload(PayloadSize, 'w');
    QEventLoop loop;
    QElapsedTimer clock;
    int total = 0;
    int sent = 0;
    int received = 0;
    bool pingPong = false;
    qint64 sentAt = 0;
    std::vector<qint64> latencies;
    int burstReceived = 0;
    auto publishNext = [&] {
        sentAt = clock.nsecsElapsed();
        client.publish(payload, Topic);
        ++sent;
    };
    // Burst messages are only counted, quitting once all have arrived; the others follow the same
    // publish-next chain as the plain side.
    QObject::connect(&client, &manager::MqttClient::received, &loop,
                     [&](const QByteArray& data, const QByteArray& from) {
                         Q_UNUSED(data)
                         if (from == BurstTopic) {
                             if (++burstReceived >= burst)
                                 loop.quit();
                             return;
                         }
                         ++received;
                         if (pingPong)
                             latencies.push_back(clock.nsecsElapsed() - sentAt);
                         if (sent < total)
                             publishNext();
                         else if (received >= total)
                             loop.quit();
                     });
    QObject::connect(&client, &manager::MqttClient::connected, &loop, &QEventLoop::quit);
    // Exits the loop with 1 if the connection has not been made within 10 s, which makes
    // runWrapper fail.
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });
    client.connect();
    if (loop.exec() != 0)
        return false;
    // Let the SUBACK come back before measuring.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    // A fixed 50 ms wait stands in for the subscription acknowledgement, which is not awaited
    // here.
    loop.exec();

    clock.start();
    total = messages;
    for (int i = 0; i < std::min(Window, messages); ++i)
        publishNext();
    const qint64 start = clock.nsecsElapsed();
    // Returns once received reaches total, when the last message of the window comes back.
    loop.exec();
    figures.messagesPerSecond = messages * 1e9 / double(clock.nsecsElapsed() - start);

    sent = received = 0;
    total = roundTrips;
    pingPong = true;
    publishNext();
    loop.exec();
    figures.meanLatencyUs = mean(latencies);
    figures.medianLatencyUs = median(latencies);
    figures.p99LatencyUs = percentile99(latencies);

    const qint64 burstStart = clock.nsecsElapsed();
    for (int i = 0; i < burst; ++i)
        client.publish(payload, BurstTopic, 1);
    // Without a burst nothing would quit the loop, so exec is skipped.
    if (burst > 0)
        loop.exec();
    figures.burstMs = (clock.nsecsElapsed() - burstStart) / 1e6;
    return true;
}

void print(const char* name, const Figures& figures)
{
    std::printf("%-9s %10.0f msg/s   round trip mean %7.1f us   median %7.1f us   p99 %7.1f us"
                "   QoS 1 burst %8.1f ms\n",
                name, figures.messagesPerSecond, figures.meanLatencyUs, figures.medianLatencyUs,
                figures.p99LatencyUs, figures.burstMs);
}

// True median: for an even count the mean of the two middle values, so {1, 2, 3, 4} gives 2.5.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Collects each round's figures for one side, to report the median and the best round.
struct Series {
    std::vector<double> rate, mean, median, p99, burst;
    void add(const Figures& figures)
    {
        rate.push_back(figures.messagesPerSecond);
        mean.push_back(figures.meanLatencyUs);
        median.push_back(figures.medianLatencyUs);
        p99.push_back(figures.p99LatencyUs);
        burst.push_back(figures.burstMs);
    }
    Figures medians() const
    {
        return {medianOf(rate), medianOf(mean), medianOf(median), medianOf(p99), medianOf(burst)};
    }
    // Best means the highest rate and the lowest of every time; only called for a side that ran,
    // so each vector holds at least one entry because rounds is at least 1.
    Figures best() const
    {
        return {*std::max_element(rate.begin(), rate.end()), *std::min_element(mean.begin(), mean.end()),
                *std::min_element(median.begin(), median.end()),
                *std::min_element(p99.begin(), p99.end()),
                *std::min_element(burst.begin(), burst.end())};
    }
    // The slowest burst of the rounds: with few rounds, their p99.
    double worstBurst() const { return *std::max_element(burst.begin(), burst.end()); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // As on the device: information level, so the message path logs nothing.
    manager::Logger::instance()->setSyslog(false);
    manager::Logger::instance()->setStderr(true);
    manager::Logger::instance()->setLevel(manager::Logger::Info);
    const QStringList args = app.arguments();
    const int messages = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int roundTrips = args.size() > 2 ? args.at(2).toInt() : 10000;
    const QString only = args.size() > 3 ? args.at(3) : QString();
    // Rounds are at least 1 and the burst at least 0; the other counts take toInt's value as
    // given.
    const int rounds = args.size() > 4 ? qMax(1, args.at(4).toInt()) : 10;
    const int burst = args.size() > 5 ? qMax(0, args.at(5).toInt()) : 10000;
    // Any value other than "wrapper" or "plain" runs both sides.
    const bool runPlainToo = only != QLatin1String("wrapper");
    const bool runWrapperToo = only != QLatin1String("plain");
    // libmosquitto is initialised once, before any client is created.
    mosquitto_lib_init();

    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "could not start mosquitto\n");
        return 1;
    }
    std::printf("%d messages of %d bytes (QoS 0, %d in flight), %d round trips, QoS 1 burst of %d, "
                "%d rounds, broker port %u\n",
                messages, PayloadSize, Window, roundTrips, burst, rounds, unsigned(broker.port()));

    Series plainSeries, wrapperSeries;
    std::vector<double> rateRatios, meanRatios, medianRatios, p99Ratios, burstRatios;
    for (int round = 0; round < rounds; ++round) {
        Figures plain, wrapper;
        bool ok = true;
        // Alternate which one goes first, so neither always follows the other.
        for (int turn = 0; turn < 2 && ok; ++turn) {
            // Round 0 starts with plain, round 1 with the wrapper, and so on; a turn whose side is
            // not selected does nothing.
            const bool plainTurn = (turn == 0) == (round % 2 == 0);
            if (plainTurn && runPlainToo)
                ok = runPlain(broker.port(), messages, roundTrips, burst, plain);
            else if (!plainTurn && runWrapperToo)
                ok = runWrapper(broker.port(), messages, roundTrips, burst, wrapper);
        }
        if (!ok) {
            std::fprintf(stderr, "run failed\n");
            return 1;
        }
        if (runPlainToo) {
            print("plain", plain);
            plainSeries.add(plain);
        }
        if (runWrapperToo) {
            print("wrapper", wrapper);
            wrapperSeries.add(wrapper);
        }
        // Ratios are wrapper over plain per round: above 1 means a higher rate, or a longer time,
        // for the wrapper.
        if (runPlainToo && runWrapperToo) {
            rateRatios.push_back(wrapper.messagesPerSecond / plain.messagesPerSecond);
            meanRatios.push_back(wrapper.meanLatencyUs / plain.meanLatencyUs);
            medianRatios.push_back(wrapper.medianLatencyUs / plain.medianLatencyUs);
            p99Ratios.push_back(wrapper.p99LatencyUs / plain.p99LatencyUs);
            // Without a burst both times would be near zero, so no burst ratio is taken.
            if (burst > 0)
                burstRatios.push_back(wrapper.burstMs / plain.burstMs);
        }
    }
    std::printf("median of the rounds:\n");
    if (runPlainToo)
        print("plain", plainSeries.medians());
    if (runWrapperToo)
        print("wrapper", wrapperSeries.medians());
    std::printf("best of the rounds:\n");
    if (runPlainToo)
        print("plain", plainSeries.best());
    if (runWrapperToo)
        print("wrapper", wrapperSeries.best());
    if (burst > 0) {
        std::printf("QoS 1 burst of %d over the rounds (ms):\n", burst);
        if (runPlainToo)
            std::printf("plain     median %8.1f   p99 %8.1f\n", plainSeries.medians().burstMs,
                        plainSeries.worstBurst());
        if (runWrapperToo)
            std::printf("wrapper   median %8.1f   p99 %8.1f\n", wrapperSeries.medians().burstMs,
                        wrapperSeries.worstBurst());
    }
    if (runPlainToo && runWrapperToo) {
        const Figures plainBest = plainSeries.best();
        const Figures wrapperBest = wrapperSeries.best();
        // Ratios of the best figures, beside the median of the per-round ratios printed next.
        std::printf("wrapper/plain, best figures: throughput %.3f, mean round trip %.3f, "
                    "median round trip %.3f\n",
                    wrapperBest.messagesPerSecond / plainBest.messagesPerSecond,
                    wrapperBest.meanLatencyUs / plainBest.meanLatencyUs,
                    wrapperBest.medianLatencyUs / plainBest.medianLatencyUs);
        std::printf("wrapper/plain, median of the rounds' ratios: throughput %.3f, "
                    "mean round trip %.3f, median round trip %.3f, p99 round trip %.3f, "
                    "QoS 1 burst %.3f\n",
                    medianOf(rateRatios), medianOf(meanRatios), medianOf(medianRatios),
                    medianOf(p99Ratios), medianOf(burstRatios));
    }
    return 0;
}
