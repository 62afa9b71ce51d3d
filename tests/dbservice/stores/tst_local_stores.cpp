// The lookups the database-service client makes over its local stores: the
// device-parameter read path, the customer lookup with its background
// last-access update and name masking, and the prefetch that asks the back
// office only for what is missing locally.
#include "dbservice/LocalStores.h"

#include "data/backoffice/BackofficeTestSupport.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "dbservice/stores/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QtTest>

using backofficetest::clearLog;
using backofficetest::logHas;
using backofficetest::logLines;
using storetest::param;
using tulvan::Customer;

namespace {

// The only request path that onlyRequest accepts.
const QString kCustomerPath = QStringLiteral("/web/api/customers/get_details");
// The connector logs every request at the moment it sends it.
const QString kSendLine = QStringLiteral("I [tulvan::connector] Performing POST request : ");

// Builds a customer whose uuid is "uuid-" followed by the id. The image stays empty unless one is
// given.
Customer::Ptr customer(int id, const QString& card, const QString& image = QString())
{
    auto c = Customer::Ptr::create();
    c->setId(id);
    c->setUuid(QStringLiteral("uuid-%1").arg(id));
    c->setSmartCardUuid(card);
    c->setType(QStringLiteral("PT_STUDENT"));
    c->setFirstname(QStringLiteral("Anna"));
    // Five UTF-16 code units: the emoji is a surrogate pair.
    c->setLastname(QStringLiteral("\u0141u\u00f6") + QString::fromUtf8("\xF0\x9F\x98\x80"));
    // An empty image is what prefetch treats as "no photo".
    c->setImage(image);
    return c;
}

// Counts the captured log lines that contain the text since the last clearLog.
int countLines(const QString& text)
{
    int n = 0;
    for (const QString& line : logLines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

} // namespace

// One back office runs for the whole run. Each test gets fresh customer and parameter files in its
// directory.
class TestLocalStores : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findDeviceParam();
    void findCustomerNotFound();
    void findCustomerMasksNames_data();
    void findCustomerMasksNames();
    void lastAccessTaskKeepsStoreAlive();
    void prefetchAsksOnlyForWhatIsMissing_data();
    void prefetchAsksOnlyForWhatIsMissing();
    void prefetchOfEmptyCardIdDoesNothing();

private:
    // The body of the one customer-details request the back office got.
    QJsonObject onlyRequest();

    backofficetest::BackOffice m_backOffice;
    // Shared pointers, since the lookups take the stores that way and a background task may hold
    // the customer store after the caller drops it.
    QSharedPointer<CustomerDB> m_customers;
    QSharedPointer<DeviceParamsDB> m_params;
};

void TestLocalStores::initTestCase()
{
    tulvan::registerRecordMetaTypes();
    // Started once for all tests. A failed start fails the run.
    QVERIFY(m_backOffice.start(this));
}

void TestLocalStores::init()
{
    // Opens the back office for this test and gives the directory for the store files.
    m_backOffice.begin();
    const QDir dir(m_backOffice.dir->path());
    // New files for each test, so no customer or parameter is carried over.
    m_customers.reset(new CustomerDB(dir.filePath("customers.sqlite")));
    m_params.reset(new DeviceParamsDB(dir.filePath("deviceParams.sqlite")));
    clearLog();
}

void TestLocalStores::cleanup()
{
    // Waits for the background last-access tasks, so none is still running when the stores and the
    // back office are released.
    QThreadPool::globalInstance()->waitForDone();
    m_customers.reset();
    m_params.reset();
    m_backOffice.end();
}

QJsonObject TestLocalStores::onlyRequest()
{
    // Waits up to twenty seconds. A timeout, another request count or another path gives an empty
    // object, so field checks on it fail.
    if (!m_backOffice.server->waitForRequests(1, 20000))
        return QJsonObject();
    const auto requests = m_backOffice.server->requests();
    if (requests.size() != 1 || requests.first().path() != kCustomerPath)
        return QJsonObject();
    return requests.first().jsonObject();
}


void TestLocalStores::findDeviceParam()
{
    // A null store answers null without logging anything.
    QVERIFY(!LocalStores::findDeviceParam({}, "PASSBACK_TIME"));
    QVERIFY(logLines().isEmpty());

    m_params->insert(param(3, "PASSBACK_TIME", "120"));
    clearLog();
    const auto found = LocalStores::findDeviceParam(m_params, "PASSBACK_TIME");
    QVERIFY(found);
    QCOMPARE(found->value(), QStringLiteral("120"));
    QVERIFY(logHas("I [DBManager] Looking up device parameter with key : PASSBACK_TIME"));
    QVERIFY(logHas("I [DBManager] Result : (3) PASSBACK_TIME = 120"));
    // Each lookup logs exactly one timing line.
    QCOMPARE(countLines("I [DBManager] Operation completed in "), 1);

    QVERIFY(!LocalStores::findDeviceParam(m_params, "MISSING"));
    QVERIFY(logHas("I [DBManager] Result : not found"));
}

void TestLocalStores::findCustomerNotFound()
{
    // A null customer store answers null and logs nothing.
    QVERIFY(!LocalStores::findCustomer({}, m_params, 1));
    QVERIFY(logLines().isEmpty());
    QVERIFY(!LocalStores::findCustomer(m_customers, m_params, 1));
    // Waits for any queued task before checking that no last-access update ran for a customer that
    // was not found.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(logHas("I [DBManager] Looking up customer with id : 1"));
    QVERIFY(logHas("I [DBManager] Result : not found"));
    QCOMPARE(countLines("Updating last access time"), 0);
}

void TestLocalStores::findCustomerMasksNames_data()
{
    QTest::addColumn<bool>("parameterStored");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("masked");
    QTest::newRow("1") << true << "1" << true;
    QTest::newRow("TRUE") << true << "TRUE" << true;
    // Any text other than the listed false forms masks; an empty value or an absent parameter
    // leaves names shown.
    QTest::newRow("other text") << true << "yes" << true;
    QTest::newRow("0") << true << "0" << false;
    QTest::newRow("false") << true << "false" << false;
    QTest::newRow("FALSE") << true << "FALSE" << false;
    QTest::newRow("empty") << true << "" << false;
    QTest::newRow("no parameter") << false << "" << false;
}

void TestLocalStores::findCustomerMasksNames()
{
    QFETCH(bool, parameterStored);
    QFETCH(QString, value);
    QFETCH(bool, masked);
    if (parameterStored)
        m_params->insert(param(1, "CARD_VALIDATION_HIDE_NAME", value));
    m_customers->insert(customer(12, "CARD-12"));
    const QDateTime old(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    // Sets an old access time so a later update can be detected.
    m_customers->updateLastAccessTime(12, old);
    clearLog();

    const Customer::Ptr found = LocalStores::findCustomer(m_customers, m_params, 12);
    QVERIFY(found);
    // Each UTF-16 code unit becomes one star: "Anna" gives four, and the five-unit last name gives
    // five.
    QCOMPARE(found->firstname(), masked ? QStringLiteral("****") : QStringLiteral("Anna"));
    QCOMPARE(found->lastname(), masked ? QStringLiteral("*****") : customer(12, "")->lastname());
    QCOMPARE(logHas("I [DBManager] Hiding customer name due to Tulvan configuration"), masked);
    QVERIFY(logHas("I [DBManager] Result : 12 / uuid-12 / PT_STUDENT"));
    // The parameter is looked up even when it is not stored.
    QVERIFY(logHas("I [DBManager] Looking up device parameter with key : CARD_VALIDATION_HIDE_NAME"));

    // The stored row keeps its names and gets a new last access.
    QThreadPool::globalInstance()->waitForDone();
    // Masking applies only to the returned copy. The stored row keeps its names.
    const Customer::Ptr stored = m_customers->find(12);
    QCOMPARE(stored->firstname(), QStringLiteral("Anna"));
    QVERIFY(stored->lastAccessTime() > old);
    // The lookup queues exactly one last-access update.
    QCOMPARE(countLines("I [DBManager] Updating last access time to : "), 1);
    QCOMPARE(countLines("I [DBManager] Update completed in "), 1);
}

void TestLocalStores::lastAccessTaskKeepsStoreAlive()
{
    // Kept so the file can be reopened after every reference to the store is gone.
    const QString path = m_customers->path();
    m_customers->insert(customer(3, "CARD-3"));
    const QDateTime old(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    m_customers->updateLastAccessTime(3, old);
    // The caller lets go of the store at once, as a new set-up would.
    {
        QSharedPointer<CustomerDB> store;
        // The swap leaves m_customers null, which the later reset in cleanup tolerates.
        store.swap(m_customers);
        QVERIFY(LocalStores::findCustomer(store, m_params, 3));
    }
    // The update still lands after the caller let go, so the background task keeps its own
    // reference to the store.
    QThreadPool::globalInstance()->waitForDone();
    CustomerDB reopened(path);
    // Reading through a new store shows the update reached the file.
    QVERIFY(reopened.find(3)->lastAccessTime() > old);
}

void TestLocalStores::prefetchAsksOnlyForWhatIsMissing_data()
{
    QTest::addColumn<bool>("byCard");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message"); // empty: no request expected
    // Each of the four states is run once by id and once by card id.
    for (const bool byCard : {false, true}) {
        const char* form = byCard ? "card id" : "id";
        QTest::addRow("%s, not stored", form) << byCard << "none" << "Customer not found in database. Fetching online.";
        QTest::addRow("%s, no photo", form) << byCard << "noImage" << "Customer image is empty. Fetching online.";
        QTest::addRow("%s, photo gone", form) << byCard << "imageGone"
                                               << "Customer image does not exist locally. Fetching online.";
        QTest::addRow("%s, all present", form) << byCard << "imagePresent" << "";
    }
}

void TestLocalStores::prefetchAsksOnlyForWhatIsMissing()
{
    QFETCH(bool, byCard);
    QFETCH(QString, state);
    QFETCH(QString, message);
    const QDir dir(m_backOffice.dir->path());
    // Creates an empty photo file. Its existence is what the "all present" state needs.
    QVERIFY(dir.mkpath(".cache"));
    const QString photo = dir.filePath(".cache/uuid-21.png");
    QFile file(photo);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // "none" stores nothing. "imageGone" points to a file that was never created. The card id
    // contains a quote that must match exactly.
    if (state == QLatin1String("noImage"))
        m_customers->insert(customer(21, "CARD'21"));
    else if (state == QLatin1String("imageGone"))
        m_customers->insert(customer(21, "CARD'21", dir.filePath(".cache/gone.png")));
    else if (state == QLatin1String("imagePresent"))
        m_customers->insert(customer(21, "CARD'21", photo));
    clearLog();

    if (byCard)
        LocalStores::prefetchCustomer(m_customers, *m_backOffice.connector, QStringLiteral("CARD'21"));
    else
        LocalStores::prefetchCustomer(m_customers, *m_backOffice.connector, 21);

    QVERIFY(logHas(byCard ? "I [DBManager] Prefetching customer assigned to cardId : CARD'21"
                          : "I [DBManager] Prefetching customer with id : 21"));
    // No request expected: nothing is sent and no fetching reason is logged.
    if (message.isEmpty()) {
        QCOMPARE(countLines(kSendLine), 0);
        QCOMPARE(countLines("Fetching online."), 0);
        return;
    }
    // Exactly one request is sent for each missing state.
    QCOMPARE(countLines(kSendLine), 1);
    const QJsonObject first = onlyRequest();
    QVERIFY(logHas("I [DBManager] " + message));
    if (byCard) {
        // The card form sends only smartCardUuid and leaves id null.
        QCOMPARE(first.value("smartCardUuid").toString(), QStringLiteral("CARD'21"));
        QVERIFY(first.value("id").isNull());
    } else {
        QCOMPARE(first.value("id").toInt(), 21);
    }
}

void TestLocalStores::prefetchOfEmptyCardIdDoesNothing()
{
    // An empty card id, or a null store in either form, returns without logging or sending
    // anything.
    LocalStores::prefetchCustomer(m_customers, *m_backOffice.connector, QString());
    LocalStores::prefetchCustomer({}, *m_backOffice.connector, QStringLiteral("CARD"));
    LocalStores::prefetchCustomer({}, *m_backOffice.connector, 5);
    QVERIFY(logLines().isEmpty());
}

// No GUI is needed; the back office and stores run on a core event loop.
QTEST_GUILESS_MAIN(TestLocalStores)
#include "tst_local_stores.moc"
