// How long deleting or disconnecting a manager::MqttClient holds up the
// thread that owns it while 256 kB messages flood in, against the same with
// no message coming (the bare figure), round by round in the same run. The
// client reads on a network thread of its own, as the OBU connection does;
// the same client without one is given for reference.
//
//   bench_mqtt_stop [rounds]      (default 100)
//
// Each round connects a fresh client, has a sender publish a burst of
// messages to it and, once a few have arrived (the socket is full then),
// deletes it or calls disconnect(), timing that call alone.

#include "../BenchSupport.h"

#include "runtime/Logger.h"
#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int MessageSize = 256 * 1024;
constexpr int Burst = 240;        // 60 MB per round: the broker queues them all (its limit is 1000)
constexpr int ArrivedBeforeStop = 16;
const char* const Topic = "bench/flood";

// Looks every millisecond: a stop is timed as soon as the flood is in.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return bench::waitFor(condition, timeoutMs, 1);
}

// Plain libmosquitto on its own thread: publishes bursts and counts what it
// has written.
class Sender
{
public:
    bool connect(quint16 port)
    {
        m_handle = mosquitto_new("flood-sender", true, this);
        mosquitto_publish_callback_set(m_handle, [](mosquitto*, void* self, int) {
            ++static_cast<Sender*>(self)->m_written;
        });
        return m_handle && mosquitto_connect(m_handle, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS
            && mosquitto_loop_start(m_handle) == MOSQ_ERR_SUCCESS;
    }
    ~Sender()
    {
        if (!m_handle)
            return;
        mosquitto_disconnect(m_handle);
        mosquitto_loop_stop(m_handle, false);
        mosquitto_destroy(m_handle);
    }
    void publish(int count)
    {
        const QByteArray payload(MessageSize, 'f');
        for (int i = 0; i < count; ++i) {
            if (mosquitto_publish(m_handle, nullptr, Topic, payload.size(), payload.constData(), 0, false)
                == MOSQ_ERR_SUCCESS)
                ++m_published;
        }
    }
    bool allWritten() const { return m_written == m_published; }

private:
    mosquitto* m_handle = nullptr;
    std::atomic<int> m_written{0};
    int m_published = 0;
};

enum class Stop { Delete, Disconnect };

// One round: the time the stop call took, in ms; negative when it failed.
double stopOnce(testsupport::MosquittoBroker& broker, Sender& sender, Stop stop, bool ownThread,
                bool flood)
{
    auto* client = new manager::MqttClient;
    client->setPort(broker.port());
    client->setClientId(QStringLiteral("flooded"));
    client->setOwnNetworkThread(ownThread);
    client->setMaxPayloadSize(0);
    client->subscribe(Topic);
    int received = 0;
    bool connected = false;
    QObject::connect(client, &manager::MqttClient::received, [&received] { ++received; });
    QObject::connect(client, &manager::MqttClient::connected, [&connected] { connected = true; });
    client->connect();
    if (!waitFor([&] { return connected && broker.log().contains("flooded 0 bench/flood"); }, 10000)) {
        delete client;
        return -1;
    }
    if (flood) {
        sender.publish(Burst);
        if (!waitFor([&] { return received >= ArrivedBeforeStop; }, 10000)) {
            delete client;
            return -1;
        }
    }
    QElapsedTimer clock;
    clock.start();
    if (stop == Stop::Delete)
        delete client;
    else
        client->disconnect();
    const double ms = clock.nsecsElapsed() / 1e6;
    if (stop == Stop::Disconnect)
        delete client;
    // The rest of the burst goes nowhere now; the next round starts once it has.
    if (!waitFor([&] { return sender.allWritten(); }, 30000))
        return -1;
    QThread::msleep(20);
    return ms;
}

using bench::Figures;
using bench::figures;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    manager::Logger::instance()->setSyslog(false);
    manager::Logger::instance()->setStderr(false);
    manager::Logger::instance()->setLevel(manager::Logger::Warning);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 100;
    mosquitto_lib_init();

    testsupport::MosquittoBroker broker;
    Sender sender;
    if (!broker.start() || !sender.connect(broker.port())) {
        std::fprintf(stderr, "could not start mosquitto or the sender\n");
        return 1;
    }
    struct Case {
        const char* name;
        Stop stop;
        bool ownThread;
        bool flood;
        std::vector<double> ms;
    };
    std::vector<Case> cases = {
        {"delete, network thread, flood", Stop::Delete, true, true, {}},
        {"delete, network thread, quiet", Stop::Delete, true, false, {}},
        {"disconnect, network thread, flood", Stop::Disconnect, true, true, {}},
        {"disconnect, network thread, quiet", Stop::Disconnect, true, false, {}},
        {"delete, no network thread, flood", Stop::Delete, false, true, {}},
        {"disconnect, no network thread, flood", Stop::Disconnect, false, true, {}},
    };
    std::printf("%d rounds of %d messages of %d kB; the stop comes after %d have arrived\n", rounds,
                Burst, MessageSize / 1024, ArrivedBeforeStop);
    for (int round = 0; round < rounds; ++round) {
        // The cases take turns within each round, so that all see the same load.
        for (Case& c : cases) {
            const double ms = stopOnce(broker, sender, c.stop, c.ownThread, c.flood);
            if (ms < 0) {
                std::fprintf(stderr, "round %d, %s: failed\n", round + 1, c.name);
                return 1;
            }
            c.ms.push_back(ms);
        }
    }
    std::printf("%-38s %9s %9s %9s\n", "stop call (ms)", "median", "p99", "max");
    for (const Case& c : cases) {
        const Figures f = figures(c.ms);
        std::printf("%-38s %9.3f %9.3f %9.3f\n", c.name, f.median, f.p99, f.max);
    }
    for (int i = 0; i < 4; i += 2) {
        const Figures flood = figures(cases[size_t(i)].ms);
        const Figures quiet = figures(cases[size_t(i) + 1].ms);
        std::printf("%-10s flood/quiet, network thread: median %.1f, p99 %.1f\n",
                    i == 0 ? "delete" : "disconnect", flood.median / quiet.median, flood.p99 / quiet.p99);
    }
    return 0;
}
