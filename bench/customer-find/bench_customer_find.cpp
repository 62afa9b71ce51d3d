// Speed of a customer lookup by card id in the local customer store, at
// 100 and at 100,000 stored customers in the same run. The card lookup is
// indexed, so the large table should cost little more than the small one.
// A bare prepared SELECT on the same file is measured beside it, to show
// what the store adds (connection look-up, logging, building the record).
#include "dbservice/CustomerDB.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(QVector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    Figures f;
    f.median = ns.at(ns.size() / 2) / 1000.0;
    f.p99 = ns.at(qMin(ns.size() - 1, ns.size() * 99 / 100)) / 1000.0;
    return f;
}

QString cardOf(int id)
{
    return QStringLiteral("04%1-CARD").arg(id, 12, 16, QLatin1Char('0'));
}

// Writes rows through a connection of its own, in one transaction.
void fill(const QString& path, int rows)
{
    const QString name = QStringLiteral("bench-fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
                "INSERT INTO customers (id, uuid, smartCardUuid, type, name, surname, email, mobile, image, "
                "accountCreationDate, lastAccessTime) VALUES (?, ?, ?, 'PT_ADULT', 'Anna', 'Berg', "
                "'anna@example.org', '+30 600', '/opt/vorn/data/tulvan/.cache/photo.png', 1700000000, 1700000000)"));
        for (int id = 1; id <= rows; ++id) {
            insert.addBindValue(id);
            insert.addBindValue(QStringLiteral("uuid-%1").arg(id));
            insert.addBindValue(cardOf(id));
            insert.exec();
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase(name);
}

struct Result {
    Figures store;
    Figures bare;
};

Result measure(int rows, int calls)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("customers.sqlite"));
    CustomerDB store(path);
    fill(path, rows);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(1, rows);
    QVector<QString> cards(calls);
    for (QString& card : cards)
        card = cardOf(pick(random));

    Result result;
    QVector<qint64> ns(calls);
    int misses = 0;
    QElapsedTimer timer;
    for (int i = 0; i < calls; ++i) {
        timer.start();
        const tulvan::Customer::Ptr found = store.find(cards.at(i));
        ns[i] = timer.nsecsElapsed();
        misses += found ? 0 : 1;
    }
    result.store = figures(ns);

    // The same lookups as one prepared statement on the store's connection.
    QSqlQuery bare(store.database());
    bare.prepare(QStringLiteral("SELECT * FROM customers WHERE smartCardUuid = ?"));
    for (int i = 0; i < calls; ++i) {
        timer.start();
        bare.addBindValue(cards.at(i));
        bare.exec();
        misses += bare.next() ? 0 : 1;
        ns[i] = timer.nsecsElapsed();
    }
    result.bare = figures(ns);
    if (misses)
        std::printf("  (%d lookups missed!)\n", misses);
    return result;
}

void print(const char* label, const Figures& f)
{
    std::printf("%-40s median %8.1f us   p99 %8.1f us\n", label, f.median, f.p99);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropMessages);
    const int calls = 20000;

    std::printf("Customer store: find by card id\n");
    measure(100, calls / 10); // warm-up
    const Result small = measure(100, calls);
    const Result large = measure(100000, calls);
    print("CustomerDB::find(card),     100 rows", small.store);
    print("CustomerDB::find(card), 100,000 rows", large.store);
    print("bare SELECT by card,        100 rows", small.bare);
    print("bare SELECT by card,    100,000 rows", large.bare);
    std::printf("ratio 100,000 / 100 rows (median)      : %6.2f   (p99 %.2f)\n",
                large.store.median / small.store.median, large.store.p99 / small.store.p99);
    std::printf("store / bare SELECT at 100,000 (median): %6.2f\n", large.store.median / large.bare.median);
    return 0;
}
