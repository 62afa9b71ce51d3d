// How long vek's main thread keeps an info request waiting while a huge
// message comes in on the other broker: vek as a process between two
// brokers, an observer asking for the info again and again. Measured against
// the same requests with no such message, in the same run, round by round.
// The message is over the OBU connection's limit, so vek drops it unread;
// what remains is libmosquitto reading the whole packet (MQTT 3.1.1 has no
// way to refuse it earlier) and copying its payload before vek sees its size.
//
//   bench_huge_message [megabytes] [rounds]   (default 64 x 5)
//
// Answer time: from the request's publication to the answer's arrival at the
// observer's network thread.

#include "../BenchSupport.h"

#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"
#include "support/VekProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace testsupport;

namespace {

const QString InfoTopic = QStringLiteral("vorn/vek/info");

using bench::Figures;
using bench::figures;

// One info request and its answer, in ms; negative when none came.
double ask(FakePeer& observer)
{
    const qint64 ns = observer.timeToAnswer(QStringLiteral("vorn/vek/info/get"), QByteArray(), InfoTopic, 60000);
    return ns < 0 ? -1 : ns / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int size = megabytes * 1024 * 1024;

    MosquittoBroker device;
    MosquittoBroker obu;
    if (!device.start() || !obu.start())
        return 1;
    VekProcess vek(QStringLiteral(VEK_BINARY_PATH));
    vek.setLogLevel(2);
    if (!vek.start(device, obu)
        || !FakeObu::waitForSubscriptions(obu, QStringLiteral("validator-") + vek.serial(),
                                          QStringLiteral("vorn/validator/get"), 60000)
        || !FakeObu::waitForSubscriptions(device, QStringLiteral("vek-") + vek.serial(),
                                          QStringLiteral("vorn/device/clock"), 60000))
        return 1;
    FakePeer observer(QStringLiteral("observer"));
    FakePeer sender(QStringLiteral("obu"));
    if (!observer.connectTo(device) || !observer.subscribe(InfoTopic) || !sender.connectTo(obu))
        return 1;

    const QByteArray huge = QByteArrayLiteral("[") + QByteArrayLiteral("1,").repeated(size / 2 - 2) + "10]";
    const QString dropped = QStringLiteral("Dropping message of %1 bytes").arg(size);
    const QString taken = QStringLiteral("[obu] Route received");
    std::vector<double> quiet;
    std::vector<double> during;
    std::vector<double> stalls;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 200; ++i) {
            const double ms = ask(observer);
            if (ms < 0)
                return 1;
            quiet.push_back(ms);
        }
        const int seen = vek.log().count(dropped);
        const int seenTaken = vek.log().count(taken);
        if (!sender.publish(QStringLiteral("vorn/obu/services/route"), huge))
            return 1;
        double slowest = 0;
        int asked = 0;
        QElapsedTimer clock;
        clock.start();
        for (bool arrived = false, done = false; !done;) {
            done = arrived;
            // A vek without a limit takes it: the OBU link reads it.
            const QString log = vek.log();
            arrived = log.count(dropped) > seen || log.count(taken) > seenTaken
                      || clock.elapsed() > 120000;
            const double ms = ask(observer);
            if (ms < 0)
                return 1;
            during.push_back(ms);
            ++asked;
            slowest = std::max(slowest, ms);
        }
        stalls.push_back(slowest);
        std::printf("round %d: %d requests while %d MB came in, the slowest %.1f ms (vek %lld kB resident)\n",
                    round + 1, asked, megabytes, slowest, vek.residentKb());
    }
    const Figures base = figures(quiet);
    const Figures huge_ = figures(during);
    std::printf("no message:        median %7.2f ms  p99 %7.2f ms  max %7.1f ms\n", base.median, base.p99,
                base.max);
    std::printf("%3d MB coming in:   median %7.2f ms  p99 %7.2f ms  max %7.1f ms\n", megabytes,
                huge_.median, huge_.p99, huge_.max);
    std::printf("ratio:             median %7.1f     p99 %7.1f\n", huge_.median / base.median,
                huge_.p99 / base.p99);
    std::printf("slowest answer per message: median %.1f ms, max %.1f ms\n", figures(stalls).median,
                figures(stalls).max);
    return 0;
}
