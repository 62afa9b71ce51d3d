// Both local stores written at once from a worker QThread, tasks on Qt's
// global thread pool and the main thread, each on its own connection: every
// write lands, none fails, and every device-parameter write is announced.
#include "dbservice/CustomerDB.h"
#include "dbservice/DeviceParamsDB.h"
#include "dbservice/LocalStores.h"

#include "data/backoffice/BackofficeTestSupport.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "dbservice/stores/StoreTestSupport.h"

#include <QAtomicInt>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <functional>

using backofficetest::clearLog;
using backofficetest::logLines;
using storetest::param;
using storetest::RawFile;
using tulvan::Customer;

namespace {

constexpr int kPerWriter = 150;
constexpr int kPoolTasks = 3;
// The worker thread, the pool tasks and the main thread.
constexpr int kWriters = 2 + kPoolTasks;

int errorLines()
{
    int n = 0;
    for (const QString& line : logLines())
        n += line.startsWith(QLatin1String("C ")) ? 1 : 0;
    return n;
}

// Runs write(writer) on a worker QThread, on kPoolTasks pool tasks and on
// the calling thread, all released at the same moment, and waits for all.
void writeFromEveryKindOfThread(const std::function<void(int writer)>& write)
{
    QSemaphore start;
    auto gated = [&](int writer) {
        start.acquire();
        write(writer);
    };
    QThread* worker = QThread::create(gated, 0);
    worker->start();
    for (int task = 0; task < kPoolTasks; ++task)
        QThreadPool::globalInstance()->start([&gated, task] { gated(1 + task); });
    start.release(kWriters);
    gated(kWriters - 1);
    QVERIFY(worker->wait(120000));
    delete worker;
    QVERIFY(QThreadPool::globalInstance()->waitForDone(120000));
}

} // namespace

class TestStoresConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void customersFromEveryThread();
    void deviceParamsFromEveryThread();

private:
    QTemporaryDir m_dir;
};

void TestStoresConcurrency::initTestCase()
{
    tulvan::registerRecordMetaTypes();
    qInstallMessageHandler(backofficetest::captureMessages);
    // The pool must be able to run every writer at once, plus the last-access
    // updates that the lookups start.
    QThreadPool::globalInstance()->setMaxThreadCount(qMax(QThreadPool::globalInstance()->maxThreadCount(), kPoolTasks + 2));
    QVERIFY(m_dir.isValid());
}

void TestStoresConcurrency::customersFromEveryThread()
{
    auto customers = QSharedPointer<CustomerDB>::create(m_dir.filePath("customers.sqlite"));
    auto params = QSharedPointer<DeviceParamsDB>::create(m_dir.filePath("customer-params.sqlite"));
    params->insert(param(1, "CARD_VALIDATION_HIDE_NAME", "1"));
    clearLog();
    QAtomicInt lookupsFailed;

    writeFromEveryKindOfThread([&](int writer) {
        for (int i = 0; i < kPerWriter; ++i) {
            const int id = writer * kPerWriter + i;
            auto c = Customer::Ptr::create();
            c->setId(id);
            c->setSmartCardUuid(QStringLiteral("CARD-%1").arg(id));
            c->setFirstname(QStringLiteral("Writer%1").arg(writer));
            customers->insert(c);
            // A lookup after every write: it starts a last-access update on
            // the pool, one more writer.
            const Customer::Ptr found = LocalStores::findCustomer(customers, params, id);
            if (!found || found->firstname() != QString(QStringLiteral("Writer%1").arg(writer).size(), '*'))
                lookupsFailed.ref();
        }
    });

    QCOMPARE(lookupsFailed.loadRelaxed(), 0);
    QCOMPARE(errorLines(), 0);
    RawFile raw(customers->path());
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM customers").toInt(), kWriters * kPerWriter);
    for (int writer = 0; writer < kWriters; ++writer) {
        QCOMPARE(raw.scalar("SELECT COUNT(*) FROM customers WHERE name = ?", {QStringLiteral("Writer%1").arg(writer)}).toInt(),
                 kPerWriter);
    }
}

void TestStoresConcurrency::deviceParamsFromEveryThread()
{
    DeviceParamsDB store(m_dir.filePath("deviceParams.sqlite"));
    QAtomicInt announced;
    connect(&store, &DeviceParamsDB::changed, this, [&](tulvan::KeyValue::Ptr) { announced.ref(); },
            Qt::DirectConnection);
    clearLog();

    writeFromEveryKindOfThread([&](int writer) {
        for (int i = 0; i < kPerWriter; ++i) {
            const int id = writer * kPerWriter + i;
            store.insert(param(id, QStringLiteral("KEY_%1").arg(id), QString::number(writer)));
            store.find(QStringLiteral("KEY_%1").arg(id));
            // Every writer also touches one shared key.
            store.insert(param(100000, QStringLiteral("SHARED"), QStringLiteral("%1-%2").arg(writer).arg(i)));
        }
    });

    QCOMPARE(errorLines(), 0);
    QCOMPARE(announced.loadRelaxed(), kWriters * kPerWriter * 2);
    QCOMPARE(store.findAll().size(), kWriters * kPerWriter + 1);
    DeviceParamsDB reloaded(store.path());
    QCOMPARE(reloaded.findAll().size(), kWriters * kPerWriter + 1);
    // The cache and the table agree on the key every writer changed.
    QCOMPARE(reloaded.find(QStringLiteral("SHARED"))->value(), store.find(QStringLiteral("SHARED"))->value());
}

QTEST_GUILESS_MAIN(TestStoresConcurrency)
#include "tst_stores_concurrency.moc"
