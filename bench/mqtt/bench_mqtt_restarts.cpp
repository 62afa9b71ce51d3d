// Descriptors and resident memory of a process whose manager::MqttClient
// lives through many broker restarts: both must stay flat.
//
//   bench_mqtt_restarts [restarts]      (default 200; about 3.5 s each)
//
// Each round restarts the broker, waits for the client to connect again
// (the retry interval is 3000 ms), then publishes a few QoS 1 messages to
// its own subscription and waits for them, so that every path of a
// connection (subscriptions, unacknowledged messages, the wake-up pair of
// each libmosquitto handle) is exercised once per round.

#include "../BenchSupport.h"

#include "runtime/Logger.h"
#include "runtime/MqttClient.h"
#include "support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

using bench::waitFor;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    manager::Logger::instance()->setSyslog(false);
    manager::Logger::instance()->setStderr(false);
    manager::Logger::instance()->setLevel(manager::Logger::Info);
    const int restarts = argc > 1 ? QByteArray(argv[1]).toInt() : 200;

    testsupport::MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "could not start mosquitto\n");
        return 1;
    }
    manager::MqttClient client;
    client.setPort(broker.port());
    client.setKeepAlive(10);
    client.subscribe("restarts/echo", 1);
    int connects = 0;
    int received = 0;
    QObject::connect(&client, &manager::MqttClient::connected, [&] { ++connects; });
    QObject::connect(&client, &manager::MqttClient::received, [&] { ++received; });
    client.connect();
    if (!waitFor([&] { return connects == 1; }, 10000)) {
        std::fprintf(stderr, "no first connection\n");
        return 1;
    }

    std::printf("%8s %12s %12s\n", "restarts", "descriptors", "RSS KiB");
    std::printf("%8d %12d %12ld\n", 0, openDescriptors(), residentKiB());
    for (int round = 1; round <= restarts; ++round) {
        if (!broker.restart() || !waitFor([&] { return connects == round + 1; }, 15000)) {
            std::fprintf(stderr, "round %d: no reconnect\n", round);
            return 1;
        }
        const int expected = received + 5;
        waitFor([] { return false; }, 50); // the SUBACK
        for (int i = 0; i < 5; ++i)
            client.publish("r" + QByteArray::number(round), "restarts/echo", 1);
        if (!waitFor([&] { return received >= expected; }, 10000)) {
            std::fprintf(stderr, "round %d: messages missing\n", round);
            return 1;
        }
        if (round % 20 == 0 || round == 1 || round == 10)
            std::printf("%8d %12d %12ld\n", round, openDescriptors(), residentKiB());
        std::fflush(stdout);
    }
    return 0;
}
