// A blocking lookup of the database-service client (findSCTicket) answered
// at once by a scripted database service, against a bare publish-to-receive
// round trip through the same broker, the same client connection and the
// same answering peer. The two take turns, one of each per round, so both
// see the same load on the machine.
//
//   VEK_BENCH_ROUNDS=<rounds> bench_db_lookup      (2000 by default)
//
// Log lines are dropped (their cost depends on where they go); the figures
// are the client's own work plus the broker's.

#include "dbservice/DBManager.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The plain echo, and one whose request the client also subscribes, as it
// subscribes the service's request topic: the broker then sends the client
// its own request back ahead of the answer, as it does for every lookup.
const QByteArray EchoRequest = QByteArrayLiteral("bench/echo/request");
const QByteArray EchoAnswer = QByteArrayLiteral("bench/echo/answer");
const QByteArray WatchedRequest = QByteArrayLiteral("bench/watched/request");
const QByteArray WatchedAnswer = QByteArrayLiteral("bench/watched/answer");

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * values.size()));
    return values[index] / 1000.0;
}

// Publishes and waits for the echo on the same connection.
qint64 bareRoundTrip(manager::MqttClient& client, const QByteArray& payload, const QByteArray& request,
                     const QByteArray& answer)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(&client, &manager::MqttClient::received, &loop,
                                             [&loop, &answer](const QByteArray&, const QByteArray& topic) {
                                                 if (topic == answer)
                                                     loop.quit();
                                             });
    QElapsedTimer clock;
    clock.start();
    timeout.start(5000);
    client.publish(payload, request, 0, false);
    loop.exec();
    const qint64 elapsed = clock.nsecsElapsed();
    QObject::disconnect(connection);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's start-up reads the command line: the rounds come from
    // the environment.
    QCoreApplication app(argc, argv);
    const int asked = qEnvironmentVariableIntValue("VEK_BENCH_ROUNDS");
    const int rounds = asked > 0 ? std::max(10, asked) : 2000;

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));
    Configuration configuration;
    configuration.set(QStringLiteral("db/timeout_ms"), 5000);

    // VEK_BENCH_BROKER_PORT: a broker already running on 127.0.0.1 (to try
    // its settings); otherwise one started for the run.
    testsupport::MosquittoBroker broker;
    quint16 port = quint16(qEnvironmentVariableIntValue("VEK_BENCH_BROKER_PORT"));
    if (port == 0) {
        if (!broker.start()) {
            fprintf(stderr, "broker did not start\n");
            return 1;
        }
        port = broker.port();
    }
    testsupport::FakeDatabaseService service;
    if (!service.start(QStringLiteral("127.0.0.1"), port))
        return 1;
    service.answer(QStringLiteral("getBlacklistedSmartCard"),
                   QJsonArray{QJsonObject{{"id", 7}, {"smartCardBlacklistUid", "04A1B2C3"}}});
    for (const auto& pair : {qMakePair(EchoRequest, EchoAnswer), qMakePair(WatchedRequest, WatchedAnswer)}) {
        const QString answer = QString::fromLatin1(pair.second);
        service.respond(QString::fromLatin1(pair.first), [answer](const testsupport::FakePeer::Message& message) {
            testsupport::FakePeer::Reply reply;
            reply.topic = answer;
            reply.payload = message.payload;
            return QList<testsupport::FakePeer::Reply>{reply};
        });
    }

    manager::MqttClient client;
    client.setPort(port);
    client.setClientId(QStringLiteral("bench-db-lookup"));
    DBManager db(&client);
    client.subscribe(EchoAnswer, 0);
    client.subscribe(WatchedRequest, 0);
    client.subscribe(WatchedAnswer, 0);
    QEventLoop connecting;
    QObject::connect(&client, &manager::MqttClient::connected, &connecting, &QEventLoop::quit);
    QTimer::singleShot(5000, &connecting, &QEventLoop::quit);
    client.connect();
    connecting.exec();

    // The same size of payload both ways as a lookup request.
    const QByteArray payload(420, 'x');
    qInstallMessageHandler(quiet);
    // Warm up until both paths answer (subscriptions in place).
    for (int i = 0; i < 50; ++i) {
        bareRoundTrip(client, payload, EchoRequest, EchoAnswer);
        bareRoundTrip(client, payload, WatchedRequest, WatchedAnswer);
        db.findSCTicket(QStringLiteral("04A1B2C3"));
    }

    std::vector<qint64> bare;
    std::vector<qint64> watched;
    std::vector<qint64> lookup;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        const bool lookupFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == lookupFirst) {
                QElapsedTimer clock;
                clock.start();
                failed += db.findSCTicket(QStringLiteral("04A1B2C3")) ? 0 : 1;
                lookup.push_back(clock.nsecsElapsed());
            } else {
                bare.push_back(bareRoundTrip(client, payload, EchoRequest, EchoAnswer));
                watched.push_back(bareRoundTrip(client, payload, WatchedRequest, WatchedAnswer));
            }
        }
    }
    qInstallMessageHandler(nullptr);

    const double bareMedian = percentile(bare, 0.5);
    const double lookupMedian = percentile(lookup, 0.5);
    const double bareP99 = percentile(bare, 0.99);
    const double lookupP99 = percentile(lookup, 0.99);
    const double watchedMedian = percentile(watched, 0.5);
    const double watchedP99 = percentile(watched, 0.99);
    printf("rounds %d, lookups without an answer %d\n", rounds, failed);
    printf("bare round trip                median %9.1f us  p99 %9.1f us\n", bareMedian, bareP99);
    printf("bare, own request echoed back  median %9.1f us  p99 %9.1f us\n", watchedMedian, watchedP99);
    printf("blocking lookup                median %9.1f us  p99 %9.1f us\n", lookupMedian, lookupP99);
    printf("lookup / bare                  median %9.2f     p99 %9.2f\n", lookupMedian / bareMedian,
           lookupP99 / bareP99);
    printf("lookup / bare echoed back      median %9.2f     p99 %9.2f\n", lookupMedian / watchedMedian,
           lookupP99 / watchedP99);
    return failed == 0 ? 0 : 2;
}
