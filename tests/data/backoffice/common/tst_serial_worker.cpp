// The background worker of the caches, the connector's answers and the
// settings writer: jobs in order, every job run before the worker goes, and
// its going never waits for the thread's own end.
#include "data/backoffice/common/SerialWorker.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using tulvan::SerialWorker;

namespace {

// Made on the worker's thread by a job; its destructor runs when that thread
// ends, after every job, and takes its time there.
struct SlowThreadEnd {
    std::shared_ptr<std::atomic<bool>> ended;
    ~SlowThreadEnd()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        *ended = true;
    }
};

} // namespace

class TestSerialWorker : public QObject
{
    Q_OBJECT
private slots:
    void jobsRunInOrderAndAllBeforeTheWorkerGoes();
    void goingDoesNotWaitForTheThreadsEnd();
};

void TestSerialWorker::jobsRunInOrderAndAllBeforeTheWorkerGoes()
{
    std::vector<int> ran;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watched = held;
    {
        SerialWorker worker;
        for (int i = 0; i < 5; ++i) {
            worker.post([&ran, i, held] {
                // Slow jobs: the worker goes while they still wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                ran.push_back(i);
            });
        }
        held.reset();
        worker.waitUntilIdle();
        QCOMPARE(ran.size(), size_t(5));
        worker.post([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ran.push_back(5);
        });
    }
    // Every job ran, in order, and what the jobs held is let go.
    QCOMPARE(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(watched.expired());
}

void TestSerialWorker::goingDoesNotWaitForTheThreadsEnd()
{
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ran{false};
    QElapsedTimer clock;
    {
        SerialWorker worker;
        worker.post([&ran, ended] {
            thread_local SlowThreadEnd slow{ended};
            ran = true;
        });
        worker.waitUntilIdle();
        clock.start();
    }
    const qint64 ms = clock.elapsed();
    QVERIFY(ran);
    QVERIFY2(ms < 1500, qPrintable(QStringLiteral("the worker went after %1 ms").arg(ms)));
    QVERIFY(!*ended);
    // The thread still ends on its own.
    QTRY_VERIFY_WITH_TIMEOUT(*ended, 10000);
}

QTEST_GUILESS_MAIN(TestSerialWorker)
#include "tst_serial_worker.moc"
