#pragma once

// The whole program between its peers, for the scenario tests: two real
// brokers (device and OBU), vek as a process with its files in a temporary
// folder, and the scripted peers: card reader, QR scanner, touch UI, LCD
// board, OBU, database service and an observer of vek's own topics.

#include "support/FakeCardReader.h"
#include "support/FakeDatabaseService.h"
#include "support/FakeLcdBoard.h"
#include "support/FakeObu.h"
#include "support/FakePeer.h"
#include "support/FakeScanner.h"
#include "support/FakeUi.h"
#include "support/MosquittoBroker.h"
#include "support/VekProcess.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace scenario {

using namespace testsupport;

// Waits on a loaded 2-core machine stay far from these.
constexpr int Patience = 30000;
// vek's wait for a database-service answer: the answers scripted here come
// well within the long one, however loaded the machine; a test of a lookup
// left unanswered sets the short one (and then waits for no answer).
constexpr int LookupTimeoutMs = 10000;
constexpr int ShortLookupTimeoutMs = 500;

const QString StatusTopic = QStringLiteral("vorn/vek/status");
const QString RfidScanned = QStringLiteral("vorn/vek/rfid/scanned");
const QString RfidDetected = QStringLiteral("vorn/vek/rfid/detected");
const QString RfidRetry = QStringLiteral("vorn/vek/rfid/retry");
const QString BarcodeScanned = QStringLiteral("vorn/vek/barcode/scanned");
const QString EmvScanned = QStringLiteral("vorn/vek/emv/scanned");
const QString LpcEventTopic = QStringLiteral("vorn/ferrix-lpc/event");
const QString ClockTopic = QStringLiteral("vorn/device/clock");

inline QJsonObject loadFixture(const QString& name)
{
    QFile file(QStringLiteral(VEK_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray lpcEvent(const char* name, const char* data)
{
    return compact(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                               {QStringLiteral("data"), QLatin1String(data)}});
}

inline QByteArray clockStatus(bool synced)
{
    return compact(QJsonObject{{QStringLiteral("synced"), synced},
                               {QStringLiteral("source"), QStringLiteral("ntp")}});
}

// A dynamic QR ticket valid for an hour from ten minutes ago.
inline QByteArray dynamicTicket(const QString& id)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return QStringList{QStringLiteral("DYNAMIC"), QStringLiteral("42"), QStringLiteral("5"),
                       QString::number(now - 3600), id, QStringLiteral("1"),
                       QStringLiteral("1"), QString::number(now - 600), QStringLiteral("3600"),
                       QStringLiteral("3"), QStringLiteral("30"), QStringLiteral("20")}
        .join(QLatin1Char('|'))
        .toLatin1();
}

inline QJsonObject bankCard(const QString& uid = QStringLiteral("08123456"))
{
    return QJsonObject{{"uid", uid},
                       {"type", 512},
                       {"template", "EMV"},
                       {"data", QJsonObject{{"EMVtoken", "7F2C9A01D4"},
                                            {"PAN", "411111******1111"},
                                            {"cardBrand", "VISA"}}}};
}

// The rows of a table in an SQLite file, -1 when it cannot be read; also
// runs SQLite's own integrity check. Opened for writing, as vek opens it at
// its next start: a hot journal left by a killed process is rolled back
// first (a read-only connection could not do that and would fail).
inline int countRows(const QString& path, const QString& table, bool* intact = nullptr)
{
    int count = -1;
    const QString name = QStringLiteral("scenario-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && query.next())
                count = query.value(0).toInt();
            if (intact) {
                QSqlQuery check(db);
                *intact = check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next()
                          && check.value(0).toString() == QLatin1String("ok");
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

class Fixture
{
public:
    Fixture() : vek(QStringLiteral(VEK_BINARY_PATH))
    {
        for (int i = 0; i < 4; ++i) {
            const quint32 word = QRandomGenerator::global()->generate() | 1u;
            masterKey.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }

    // Brokers and peers up; vek not started yet. Without serveUi the touch
    // UI answers nothing (its status is published by hand).
    bool setUp(bool serveUi = true)
    {
        if (!device.start() || !obuBroker.start())
            return false;
        observer.reset(new FakePeer(QStringLiteral("observer")));
        if (!observer->connectTo(device) || !observer->subscribe(QStringLiteral("vorn/vek/#"))
            || !observer->subscribe(QStringLiteral("vorn/ferrix-lpc/#")))
            return false;
        uiPeer.reset(new FakePeer(QStringLiteral("fake-ui")));
        if (!uiPeer->connectTo(device) || !uiPeer->subscribe(QStringLiteral("vorn/ui/screen/request/+")))
            return false;
        ui.reset(new FakeUi(*uiPeer));
        if (serveUi)
            ui->serve();
        reader.reset(new FakeCardReader);
        scanner.reset(new FakeScanner);
        lcd.reset(new FakeLcdBoard);
        obu.reset(new FakeObu);
        obuWatcher.reset(new FakePeer(QStringLiteral("obu-watcher")));
        dbService.reset(new FakeDatabaseService);
        if (!reader->start(device) || !scanner->connectTo(device) || !lcd->connectTo(device)
            || !obu->connectTo(obuBroker) || !dbService->start(obuBroker)
            || !obuWatcher->connectTo(obuBroker)
            || !obuWatcher->subscribe(QStringLiteral("vorn/validator/#")))
            return false;
        dbService->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray());
        dbService->answer(QStringLiteral("getValidatedTicket"), QJsonArray());
        vek.set(QStringLiteral("vek/card_login_enabled"), false);
        vek.set(QStringLiteral("db/timeout_ms"), LookupTimeoutMs);
        return FakeScanner::writeMasterKeyFile(vek.filePath(QStringLiteral("qr_master.key")), masterKey);
    }

    bool startVek() { return vek.start(device, obuBroker); }

    // The published state of the last status document.
    QJsonObject lastState() const
    {
        const QList<FakePeer::Message> statuses = observer->received(StatusTopic);
        if (statuses.isEmpty())
            return QJsonObject();
        return statuses.last().json().value(QStringLiteral("state")).toObject();
    }

    bool waitForState(const QString& verdict, const QJsonValue& reason = QJsonValue::Null,
                      int timeoutMs = Patience)
    {
        const bool reached = QTest::qWaitFor(
            [&] {
                const QJsonObject state = lastState();
                return state.value(QStringLiteral("verdict")).toString() == verdict
                       && state.value(QStringLiteral("reason")) == reason;
            },
            timeoutMs);
        if (!reached)
            qWarning().noquote() << "last state:" << compact(lastState());
        return reached;
    }

    // Reader, scanner and clock up: start-up ends, waiting for the OBU.
    bool bringUpDevices()
    {
        return waitForState(QStringLiteral("init"))
               && FakeObu::waitForSubscriptions(obuBroker, QStringLiteral("validator-") + vek.serial(),
                                                QStringLiteral("vorn/validator/get"), Patience)
               && reader->publishStatus(true, 1) && scanner->publishStatus(true, true, false)
               && lcd->publishStatus(true)
               && observer->publish(ClockTopic, clockStatus(true))
               && waitForState(QStringLiteral("offline"), QStringLiteral("Disconnected from OBU"));
    }

    // The sample fare, its product 1 sold to passenger type 1 (adults).
    static QJsonObject adultFare()
    {
        QJsonObject fare = FakeObu::fare();
        QJsonArray products = fare.value(QStringLiteral("products")).toArray();
        QJsonObject first = products.at(0).toObject();
        first.insert(QStringLiteral("passengerTypes"),
                     QJsonArray{QJsonObject{{"id", 1}, {"description", "Adult"}}});
        products.replace(0, first);
        fare.insert(QStringLiteral("products"), products);
        return fare;
    }

    // OBU in service and a route held, the readers switched on.
    bool startRoute()
    {
        return obu->sendObuStatus(QJsonObject{{QStringLiteral("service"), true}})
               && obu->sendRoute(FakeObu::route()) && obu->sendFare(adultFare())
               && obu->sendDbStatus(FakeObu::dbStatus()) && waitForState(QStringLiteral("online"))
               && reader->waitForRequests(FakeCardReader::Enable, 1, Patience);
    }

    bool bringOnline() { return bringUpDevices() && startRoute(); }

    // After a broker restart the peers connect again (subscriptions and
    // answers kept); vek reconnects on its own.
    bool reconnectDevicePeers()
    {
        for (FakePeer* peer : {observer.get(), uiPeer.get(), &reader->peer(), &scanner->peer(), &lcd->peer()}) {
            if (!peer->connectTo(device, Patience))
                return false;
        }
        return true;
    }
    bool reconnectObuPeers()
    {
        for (FakePeer* peer : {&obu->peer(), obuWatcher.get(), static_cast<FakePeer*>(dbService.get())}) {
            if (!peer->connectTo(obuBroker, Patience))
                return false;
        }
        return true;
    }

    // A card held to the reader: found, then its content.
    bool tap(const QJsonObject& card)
    {
        const QString uid = card.value(QStringLiteral("uid")).toString();
        const int type = card.value(QStringLiteral("type")).toInt();
        return reader->publishCardFound(uid, type) && reader->publishCardAutoread(card);
    }

    bool scan(const QByteArray& plaintext)
    {
        return scanner->publishScan(FakeScanner::ticketText(masterKey, plaintext));
    }

    // The screen requests the UI received, oldest first.
    QList<QJsonObject> screenRequests() const
    {
        QList<QJsonObject> screens;
        for (const FakePeer::Message& m : uiPeer->received(QStringLiteral("vorn/ui/screen/request/+")))
            screens << m.json();
        return screens;
    }

    void dumpOnFailure()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << vek.log().right(8000);
    }

    MosquittoBroker device;
    MosquittoBroker obuBroker;
    VekProcess vek;
    QByteArray masterKey;
    std::unique_ptr<FakePeer> observer;
    std::unique_ptr<FakePeer> uiPeer;
    std::unique_ptr<FakeUi> ui;
    std::unique_ptr<FakeCardReader> reader;
    std::unique_ptr<FakeScanner> scanner;
    std::unique_ptr<FakeLcdBoard> lcd;
    std::unique_ptr<FakeObu> obu;
    std::unique_ptr<FakePeer> obuWatcher;
    std::unique_ptr<FakeDatabaseService> dbService;
};

} // namespace scenario
