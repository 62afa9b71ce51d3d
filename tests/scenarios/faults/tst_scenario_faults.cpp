// vek killed outright (SIGKILL) in the middle of its work, then started
// again on the same files: nothing written twice, no store corrupted, and
// the program takes the next card as before.
#include "../ScenarioFixture.h"

#include <QDirIterator>

using namespace scenario;

namespace {

QJsonObject desfireCard(const QString& uid)
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    return card;
}

// Every SQLite file under the folder passes SQLite's integrity check.
bool storesIntact(const QString& folder, QStringList* checked)
{
    QDirIterator it(folder, {QStringLiteral("*.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        bool intact = false;
        countRows(path, QStringLiteral("sqlite_master"), &intact);
        if (!intact) {
            qWarning().noquote() << "corrupted store:" << path;
            return false;
        }
        *checked << QFileInfo(path).fileName();
    }
    return true;
}

} // namespace

class TestScenarioFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void killedDuringCardWrite();
    void killedUnderTraffic();

private:
    // After a restart: the devices report again and the route comes back.
    bool bringBackOnline();

    std::unique_ptr<Fixture> f;
};

void TestScenarioFaults::init()
{
    f.reset(new Fixture);
    QVERIFY(f->setUp());
}

void TestScenarioFaults::cleanup()
{
    f->dumpOnFailure();
    f.reset();
}

bool TestScenarioFaults::bringBackOnline()
{
    f->observer->clear();
    return f->vek.restart() && f->bringOnline();
}

void TestScenarioFaults::killedDuringCardWrite()
{
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());

    // The reader takes the write and never answers: vek dies meanwhile.
    f->reader->silence(FakeCardReader::Write);
    QVERIFY(f->tap(desfireCard(QStringLiteral("04F00000000001"))));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1, Patience));
    f->vek.kill();
    QVERIFY(!f->vek.isRunning());
    QStringList checked;
    QVERIFY(storesIntact(f->vek.folder(), &checked));

    // Started again, vek does not write the card of the unfinished tap a
    // second time (it would charge it twice), and takes the next card.
    f->reader->succeed(FakeCardReader::Write);
    const int enables = f->reader->count(FakeCardReader::Enable);
    QVERIFY(bringBackOnline());
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Enable, enables + 1, Patience));
    QTest::qWait(1000);
    QCOMPARE(f->reader->count(FakeCardReader::Write), 1);
    QVERIFY(f->tap(desfireCard(QStringLiteral("04F00000000002"))));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 2, Patience));
    QVERIFY(f->reader->waitForRequests(FakeCardReader::Led, 1, Patience));
    QTest::qWait(500);
    QCOMPARE(f->reader->count(FakeCardReader::Write), 2);
    const QJsonObject written = f->reader->lastRequest(FakeCardReader::Write).json();
    QCOMPARE(written.value(QStringLiteral("template")).toString(), QStringLiteral("VornDESv4"));

    checked.clear();
    QVERIFY(f->vek.stop());
    QVERIFY(storesIntact(f->vek.folder(), &checked));
    QVERIFY2(checked.contains(QStringLiteral("tickets.sqlite")), qPrintable(checked.join(',')));
}

void TestScenarioFaults::killedUnderTraffic()
{
    // Taps, scans and remote validations in flight when vek is killed; each
    // restart finds its stores sound and comes back online.
    QVERIFY(f->startVek());
    QVERIFY(f->bringOnline());
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) {
            QVERIFY(f->tap(desfireCard(QStringLiteral("04E0%1%2").arg(round).arg(i, 9, 10, QLatin1Char('0')))));
            QVERIFY(f->scan(dynamicTicket(QString::number(1000 * round + i))));
            // Another device's validated ticket, stored by vek for pass-back.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            QVERIFY(f->obu->send(QStringLiteral("vorn/validator/other-7/services/validated/barcode"),
                                 compact(QJsonObject{{"ticketId", QStringLiteral("R%1-%2").arg(round).arg(i)},
                                                     {"validationTime", now}})));
        }
        QVERIFY(f->reader->waitForRequests(FakeCardReader::Write, 1 + 20 * round, Patience));
        f->vek.kill();
        QStringList checked;
        QVERIFY(storesIntact(f->vek.folder(), &checked));
        QVERIFY(bringBackOnline());
    }
    QVERIFY(f->vek.stop());
    QStringList checked;
    QVERIFY(storesIntact(f->vek.folder(), &checked));
}

QTEST_GUILESS_MAIN(TestScenarioFaults)
#include "tst_scenario_faults.moc"
