/*
 * Checks the QR client when its master key file does not exist. A broker, a fake scanner and a
 * connected client are set up, then three encrypted ticket scans and one maintenance command are
 * published. The test expects one critical line naming the key file, one malformed-payload warning
 * per ticket scan, no ticketScanned signal, and the maintenance code still reported.
 */
#include "QrClientFixture.h"

#include "support/MqttTestLog.h"

#include <QtTest>

using testsupport::FakeScanner;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

// Without its master key file the client decrypts nothing: one critical
// line when the first scan needs the key, and no ticket from any scan.
class TestQrManagerNoKey : public QObject
{
    Q_OBJECT
private slots:
    void missingKeyFile();
};

void TestQrManagerNoKey::missingKeyFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Settings go to a file in the temporary directory, so the key path set below stays out of any
    // shared configuration.
    QVERIFY(qrtest::useSettingsFile(dir));
    const QString keyFile = dir.filePath(QStringLiteral("missing.key"));
    Configuration().set(QStringLiteral("qr/master_key_file"), keyFile);

    MosquittoBroker broker;
    QVERIFY(broker.start());
    FakeScanner scanner;
    QVERIFY(scanner.connectTo(broker));
    const auto client = qrtest::connectedClient(broker);
    QVERIFY(client);
    MqttTestLog log;
    QRManager manager(client.get());
    QVERIFY(qrtest::waitUntilSubscribed(manager, scanner));

    QSignalSpy tickets(&manager, &QRManager::ticketScanned);
    QSignalSpy codes(&manager, &QRManager::maintenanceQrScanned);
    // Any key serves here: the client has none to decrypt with, so each ticket fails the same way
    // whatever it was encrypted under.
    const QByteArray anyKey = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Only lines logged after this point count, which leaves out whatever connecting and
    // subscribing wrote.
    const int from = log.size();
    for (int i = 0; i < 3; ++i)
        QVERIFY(scanner.publishScan(FakeScanner::ticketText(anyKey, "PASSENGER|1")));
    QVERIFY(scanner.publishScan(QStringLiteral("{\"command\":\"reboot\"}")));
    // The maintenance scan goes out last on the scanner's connection, so its signal means the
    // three ticket scans before it have been handled.
    QVERIFY(codes.wait(10000));

    const QString critical = "[qr] Cannot read the QR master key file " + keyFile
                             + ": no QR ticket can be decrypted.";
    int criticals = 0;
    QStringList warnings;
    const QList<MqttTestLog::Entry> entries = log.entries();
    for (int i = from; i < entries.size(); ++i) {
        if (entries.at(i).type == QtCriticalMsg) {
            QCOMPARE(entries.at(i).text, critical);
            ++criticals;
        } else if (entries.at(i).type == QtWarningMsg) {
            warnings.append(entries.at(i).text);
        }
    }
    QCOMPARE(criticals, 1);
    // The critical line comes once, at the first scan, while every ticket scan adds its own
    // warning.
    QCOMPARE(warnings, (QStringList{"[qr] Malformed Payload", "[qr] Malformed Payload",
                                    "[qr] Malformed Payload"}));
    QVERIFY(tickets.isEmpty());
    // Maintenance codes need no key.
    QCOMPARE(codes.size(), 1);
}

QTEST_GUILESS_MAIN(TestQrManagerNoKey)
#include "tst_qr_manager_nokey.moc"
