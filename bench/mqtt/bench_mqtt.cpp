// Messages per second and publish-to-receive round trip through
// manager::MqttClient, against plain libmosquitto driven by its own poll()
// loop, on one mosquitto broker started for the run.
//
//   bench_mqtt [messages] [round-trips] [plain|wrapper]   (both by default)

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
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Window = 200;       // messages in flight in the throughput run
constexpr int PayloadSize = 64;
const char* const Topic = "bench/loop";

struct Figures {
    double messagesPerSecond = 0;
    double meanLatencyUs = 0;
    double medianLatencyUs = 0;
};

// --- the broker -------------------------------------------------------------

class Broker
{
public:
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

double median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2] / 1000.0;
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
    qint64 sentAt = 0;
    std::vector<qint64> latencies;
    bool pingPong = false;

    void publishNext()
    {
        sentAt = clock.nsecsElapsed();
        mosquitto_publish(mosq, nullptr, Topic, payload.size(), payload.constData(), 0, false);
        ++sent;
    }
};

void pumpPlain(PlainRun& run, const std::function<bool()>& done)
{
    const int socket = mosquitto_socket(run.mosq);
    while (!done()) {
        pollfd fd{socket, short(POLLIN | (mosquitto_want_write(run.mosq) ? POLLOUT : 0)), 0};
        if (poll(&fd, 1, 1000) < 0)
            break;
        if (fd.revents & (POLLIN | POLLERR | POLLHUP)) {
            for (int i = 0; i < 64; ++i) {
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

bool runPlain(quint16 port, int messages, int roundTrips, Figures& figures)
{
    PlainRun run;
    run.payload = QByteArray(PayloadSize, 'p');
    run.mosq = mosquitto_new(nullptr, true, &run);
    mosquitto_connect_callback_set(run.mosq, [](mosquitto* m, void* self, int rc) {
        auto* r = static_cast<PlainRun*>(self);
        r->connected = rc == 0;
        mosquitto_subscribe(m, nullptr, Topic, 0);
    });
    mosquitto_subscribe_callback_set(run.mosq, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<PlainRun*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(run.mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* r = static_cast<PlainRun*>(self);
        const QByteArray copy(static_cast<const char*>(message->payload), message->payloadlen);
        Q_UNUSED(copy)
        ++r->received;
        if (r->pingPong)
            r->latencies.push_back(r->clock.nsecsElapsed() - r->sentAt);
        if (r->sent < r->total)
            r->publishNext();
    });
    if (mosquitto_connect(run.mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        return false;
    pumpPlain(run, [&] { return run.subscribed; });

    run.clock.start();
    run.total = messages;
    for (int i = 0; i < Window; ++i)
        run.publishNext();
    const qint64 start = run.clock.nsecsElapsed();
    pumpPlain(run, [&] { return run.received >= messages; });
    figures.messagesPerSecond = messages * 1e9 / double(run.clock.nsecsElapsed() - start);

    run.sent = run.received = 0;
    run.total = roundTrips;
    run.pingPong = true;
    run.publishNext();
    pumpPlain(run, [&] { return run.received >= roundTrips; });
    figures.meanLatencyUs = mean(run.latencies);
    figures.medianLatencyUs = median(run.latencies);
    mosquitto_disconnect(run.mosq);
    mosquitto_destroy(run.mosq);
    return true;
}

// --- the wrapper ------------------------------------------------------------

bool runWrapper(quint16 port, int messages, int roundTrips, Figures& figures)
{
    manager::MqttClient client;
    client.setPort(port);
    client.subscribe(Topic);
    const QByteArray payload(PayloadSize, 'w');
    QEventLoop loop;
    QElapsedTimer clock;
    int total = 0;
    int sent = 0;
    int received = 0;
    bool pingPong = false;
    qint64 sentAt = 0;
    std::vector<qint64> latencies;
    auto publishNext = [&] {
        sentAt = clock.nsecsElapsed();
        client.publish(payload, Topic);
        ++sent;
    };
    QObject::connect(&client, &manager::MqttClient::received, &loop,
                     [&](const QByteArray& data, const QByteArray&) {
                         Q_UNUSED(data)
                         ++received;
                         if (pingPong)
                             latencies.push_back(clock.nsecsElapsed() - sentAt);
                         if (sent < total)
                             publishNext();
                         else if (received >= total)
                             loop.quit();
                     });
    QObject::connect(&client, &manager::MqttClient::connected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });
    client.connect();
    if (loop.exec() != 0)
        return false;
    // Let the SUBACK come back before measuring.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();

    clock.start();
    total = messages;
    for (int i = 0; i < Window; ++i)
        publishNext();
    const qint64 start = clock.nsecsElapsed();
    loop.exec();
    figures.messagesPerSecond = messages * 1e9 / double(clock.nsecsElapsed() - start);

    sent = received = 0;
    total = roundTrips;
    pingPong = true;
    publishNext();
    loop.exec();
    figures.meanLatencyUs = mean(latencies);
    figures.medianLatencyUs = median(latencies);
    return true;
}

void print(const char* name, const Figures& figures)
{
    std::printf("%-9s %10.0f msg/s   round trip mean %7.1f us   median %7.1f us\n", name,
                figures.messagesPerSecond, figures.meanLatencyUs, figures.medianLatencyUs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // As on the device: information level, so the message path logs nothing.
    manager::Logger::instance()->setSyslog(false);
    manager::Logger::instance()->setStderr(true);
    manager::Logger::instance()->setLevel(manager::Logger::Info);
    const QStringList args = app.arguments();
    const int messages = args.size() > 1 ? args.at(1).toInt() : 200000;
    const int roundTrips = args.size() > 2 ? args.at(2).toInt() : 20000;
    const QString only = args.size() > 3 ? args.at(3) : QString();
    mosquitto_lib_init();

    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "could not start mosquitto\n");
        return 1;
    }
    std::printf("%d messages of %d bytes (QoS 0, %d in flight), %d round trips, broker port %u\n",
                messages, PayloadSize, Window, roundTrips, unsigned(broker.port()));

    // Alternate the two, three rounds each; keep each one's best figures.
    Figures bestPlain, bestWrapper;
    bestPlain.meanLatencyUs = bestPlain.medianLatencyUs = 1e18;
    bestWrapper.meanLatencyUs = bestWrapper.medianLatencyUs = 1e18;
    for (int round = 0; round < 3; ++round) {
        Figures plain, wrapper;
        if ((only != QLatin1String("wrapper") && !runPlain(broker.port(), messages, roundTrips, plain))
            || (only != QLatin1String("plain") && !runWrapper(broker.port(), messages, roundTrips, wrapper))) {
            std::fprintf(stderr, "run failed\n");
            return 1;
        }
        print("plain", plain);
        print("wrapper", wrapper);
        for (auto pair : {std::make_pair(&bestPlain, &plain), std::make_pair(&bestWrapper, &wrapper)}) {
            pair.first->messagesPerSecond = std::max(pair.first->messagesPerSecond, pair.second->messagesPerSecond);
            pair.first->meanLatencyUs = std::min(pair.first->meanLatencyUs, pair.second->meanLatencyUs);
            pair.first->medianLatencyUs = std::min(pair.first->medianLatencyUs, pair.second->medianLatencyUs);
        }
    }
    std::printf("best of each:\n");
    print("plain", bestPlain);
    print("wrapper", bestWrapper);
    std::printf("wrapper/plain: throughput %.3f, mean round trip %.3f, median round trip %.3f\n",
                bestWrapper.messagesPerSecond / bestPlain.messagesPerSecond,
                bestWrapper.meanLatencyUs / bestPlain.meanLatencyUs,
                bestWrapper.medianLatencyUs / bestPlain.medianLatencyUs);
    return 0;
}
