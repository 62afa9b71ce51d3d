// A process killed (SIGKILL) right after setActionComplete returned: the
// record is in the file at the next start and is sent then.
#include "../ActionTestSupport.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/connector/Connector.h"
#include "support/HttpsTestServer.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvan;
using actiontest::RecordFile;
using actiontest::waitUntil;
using testsupport::HttpsTestServer;
using testsupport::ScriptedAnswer;

class TestActionKilled : public QObject
{
    Q_OBJECT
private slots:
    void recordSurvivesKill();
};

void TestActionKilled::recordSurvivesKill()
{
    // The temporary folder is both the helper's storage path and the folder the restarted manager
    // reads later, so the record file outlives the helper process.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess helper;
    // Separate channels keep anything the helper writes to standard error out of the readLine
    // below, which must see only the STORED line.
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.start(QStringLiteral(ACTION_KILLED_HELPER), {dir.path()});
    QVERIFY(helper.waitForStarted());
    // Polls in 50 ms slices for up to 10 s; canReadLine also covers a line that arrived before the
    // first wait.
    QVERIFY(waitUntil([&] { return helper.canReadLine() || helper.waitForReadyRead(50); }, 10000));
    QCOMPARE(helper.readLine().trimmed(), QByteArray("STORED"));
    helper.kill(); // SIGKILL: no clean-up of any kind
    QVERIFY(helper.waitForFinished());
    // CrashExit confirms the helper never returned normally, so nothing after its STORED line ran.
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

    {
        // The file is read from outside before any new manager opens it; column 2 is sendCode, and
        // QUEUED shows the row was stored but not yet sent.
        RecordFile file(dir.filePath(QStringLiteral("actionRecordList.db")));
        const QList<QVariantList> rows = file.rows(QStringLiteral("accountToken, sendStatus, sendCode"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(0).toString(), QStringLiteral("killed-token"));
        QCOMPARE(rows.first().at(2).toString(), QStringLiteral("QUEUED"));
    }

    HttpsTestServer server;
    QVERIFY(server.start());
    server.trustCaInThisProcess();
    // An empty list answer keeps the sync from adding actions, so the completion report is the
    // only traffic of interest.
    server.setAnswer(QStringLiteral("/web/abt/client/action"), ScriptedAnswer::json(QJsonArray()));
    server.setAnswer(QStringLiteral("/web/abt/client/action/complete"), ScriptedAnswer::json(QJsonObject{{"code", "OK"}}));
    Connector connector;
    connector.setUrl(server.baseUrl());
    ActionListManager manager(connector, QStringLiteral("dev"), dir.path());
    manager.start(10);
    QVERIFY(waitUntil([&] { return manager.actionRecords().successfull().size() == 1; }, 10000));
    QJsonObject body;
    // If several completion requests arrived, the body of the last one is kept.
    for (const testsupport::RecordedRequest& request : server.requests()) {
        if (request.path() == QStringLiteral("/web/abt/client/action/complete"))
            body = request.jsonObject();
    }
    QCOMPARE(body.value(QStringLiteral("accountToken")).toString(), QStringLiteral("killed-token"));
    QCOMPARE(body.value(QStringLiteral("smartCardUuid")).toString(), QStringLiteral("04DEAD"));
    QCOMPARE(body.value(QStringLiteral("counter")).toInt(), 9);
    QCOMPARE(body.value(QStringLiteral("journeysAfter")).toInt(), 11);
    QCOMPARE(body.value(QStringLiteral("snapshot")).toString(), QStringLiteral("after-kill"));
    // A count of 1 shows the restarted manager delivered the stored row on its first try.
    QCOMPARE(manager.actionRecords().successfull().first()->sendAttempts(), 1);
}

QTEST_GUILESS_MAIN(TestActionKilled)
#include "tst_action_killed.moc"
