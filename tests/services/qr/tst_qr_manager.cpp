/*
 * Tests QRManager against a real broker and a FakeScanner. It covers the requests the manager
 * publishes, its handling of status, info, config and error documents, and each path a scanned
 * barcode payload can take: ECI-header removal, maintenance JSON, decryption and ticket layouts.
 * initTestCase writes a random master key file, names it in the qr/master_key_file setting, and
 * runs one warm-up scan so the key is loaded, then checks that no log line holds the key in hex.
 * Each test gets a fresh log, client and manager, and makeManager waits until the manager's
 * subscriptions are in place before it clears the scanner's recorded messages. Expected behaviour
 * is written as the ordered "[qr] " log lines, which qrLines returns without their tag.
 */
#include "QrClientFixture.h"

#include "media/qr/QrCrypto.h"
#include "media/qr/QrCryptoFactory.h"
#include "support/MqttTestLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

using testsupport::FakeScanner;
using testsupport::MosquittoBroker;
using testsupport::MqttTestLog;

Q_DECLARE_METATYPE(QtMsgType)

namespace {

// The prefix of every manager log line; qrLines strips it.
const QString Tag = QStringLiteral("[qr] ");

// The scanner's barcode message: {"data": text} in compact JSON.
QByteArray scanPayload(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), text}}).toJson(QJsonDocument::Compact);
}

QString rawLine(const QString& text)
{
    // The count is half the text length, by integer division: 10 characters give "(5)" and 9 give
    // "(4)".
    return QStringLiteral("Raw QR Data : (%1) %2").arg(text.size() / 2).arg(text);
}

QString decryptedLine(const QByteArray& plain)
{
    // The count is the hex length, twice the byte count: "AB" becomes "4142", logged as "(4)
    // 4142"; an empty plaintext gives "(0) ".
    const QByteArray hex = plain.toHex();
    return QStringLiteral("Decrypted   : (%1) %2").arg(hex.size()).arg(QString::fromLatin1(hex));
}

// A plaintext of `size` bytes; with a byte of 0x80 or more when binary.
QByteArray layoutBytes(int size, bool binary)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('0' + i % 10);
    if (binary)
        bytes[1] = static_cast<char>(0x81);
    return bytes;
}

// The crypto converters take a vector of unsigned bytes.
QVector<unsigned char> toVector(const QByteArray& bytes)
{
    QVector<unsigned char> vector(bytes.size());
    std::copy(bytes.cbegin(), bytes.cend(), vector.begin());
    return vector;
}

} // namespace

// The QR scanner client against a real broker and a fake scanner service:
// its requests, the service's documents, and every road of a scanned code.
class TestQrManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requests();
    void status_data();
    void status();
    void infoAndConfigPassThrough();
    void errorReport_data();
    void errorReport();
    void malformedAndForeignPayloads();
    void scan_data();
    void scan();
    void unknownCryptoDecryptsNothing();

private:
    void makeManager();
    // The "[qr] " lines logged since `from`, without their tag.
    QStringList qrLines(int from, QtMsgType type) const;
    QStringList qrLines(int from) const;

    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    QByteArray m_master;
    QString m_keyFile;
    FakeScanner m_scanner;
    std::unique_ptr<MqttTestLog> m_log;
    std::unique_ptr<manager::MqttClient> m_client;
    // Members are destroyed in reverse order, so the manager goes before the client whose pointer
    // it was given.
    std::unique_ptr<QRManager> m_manager;
};

void TestQrManager::initTestCase()
{
    qRegisterMetaType<QtMsgType>();
    QVERIFY(m_dir.isValid());
    QVERIFY(qrtest::useSettingsFile(m_dir));
    QVERIFY(m_broker.start());
    QVERIFY(m_scanner.connectTo(m_broker));

    // A throw-away master key in a key file that only the setting names.
    for (int i = 0; i < 4; ++i) {
        // Setting the low bit of each 32-bit word keeps every word non-zero.
        const quint32 word = QRandomGenerator::global()->generate() | 1u;
        // Four words of four bytes each make a 16-byte key.
        m_master.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    m_keyFile = m_dir.filePath(QStringLiteral("scanner.key"));
    QVERIFY(FakeScanner::writeMasterKeyFile(m_keyFile, m_master));
    Configuration().set(QStringLiteral("qr/master_key_file"), m_keyFile);

    // The first decryption of the process loads the key from that file.
    init();
    QSignalSpy tickets(m_manager.get(), &QRManager::ticketScanned);
    QVERIFY(m_scanner.publishScan(FakeScanner::ticketText(m_master, "WARM|UP")));
    QVERIFY(tickets.wait(10000));
    QCOMPARE(tickets.at(0).at(0).toString(), QStringLiteral("WARM|UP"));
    // Exactly one info line mentions the master key, and it names the file.
    QCOMPARE(qrLines(0, QtInfoMsg).filter(QStringLiteral("master key")),
             QStringList{"QR master key loaded from " + m_keyFile});
    // The key's hex must not appear in any log line, in either letter case.
    for (const MqttTestLog::Entry& entry : m_log->entries())
        QVERIFY(!entry.text.contains(QString::fromLatin1(m_master.toHex()), Qt::CaseInsensitive));
    cleanup();
}

void TestQrManager::init()
{
    m_log = std::make_unique<MqttTestLog>();
    // connectedClient returns null when no connection is made within 10 s.
    m_client = qrtest::connectedClient(m_broker);
    QVERIFY(m_client);
    makeManager();
}

void TestQrManager::makeManager()
{
    m_manager = std::make_unique<QRManager>(m_client.get());
    // Subscription is confirmed by ping error reports, and these leave records at the scanner.
    QVERIFY(qrtest::waitUntilSubscribed(*m_manager, m_scanner));
    // Clears what the scanner has recorded, so the request checks in the tests start empty.
    m_scanner.peer().clear();
    m_scanner.setState(true, true, false);
}

void TestQrManager::cleanup()
{
    m_manager.reset();
    m_client.reset();
    m_log.reset();
    // unknownCryptoDecryptsNothing changes qr/crypto in the shared settings file, so each test
    // restores it for the next.
    Configuration().set(QStringLiteral("qr/crypto"), QStringLiteral("crypto_v1"));
}

QStringList TestQrManager::qrLines(int from, QtMsgType type) const
{
    QStringList lines;
    const QList<MqttTestLog::Entry> entries = m_log->entries();
    // Keeps only the lines of the given type that carry the tag.
    for (int i = from; i < entries.size(); ++i) {
        if (entries.at(i).type == type && entries.at(i).text.startsWith(Tag))
            lines.append(entries.at(i).text.mid(Tag.size()));
    }
    return lines;
}

// Same as above, but for lines of any type.
QStringList TestQrManager::qrLines(int from) const
{
    QStringList lines;
    for (const QString& text : m_log->texts(Tag, from))
        lines.append(text.mid(Tag.size()));
    return lines;
}

// disable on a manager that is off logs nothing, and enable logs one request; once the service's
// status has turned it on, enable logs nothing and disable logs one request.
void TestQrManager::requests()
{
    // Off at first: enable asks for it, and the service's answer turns it on.
    QSignalSpy statuses(m_manager.get(), &QRManager::status);
    int from = m_log->size();
    m_manager->disable();
    m_manager->enable();
    QCOMPARE(qrLines(from), QStringList{"Enable request"});
    QVERIFY(m_scanner.waitForRequests(QStringLiteral("enable")));
    QCOMPARE(m_scanner.requests(QStringLiteral("enable")).at(0).payload, QByteArrayLiteral("{}"));
    QVERIFY(statuses.wait(10000));

    from = m_log->size();
    m_manager->enable();
    m_manager->disable();
    QCOMPARE(qrLines(from), QStringList{"Disable request"});
    QVERIFY(m_scanner.waitForRequests(QStringLiteral("disable")));
    QCOMPARE(m_scanner.requests(QStringLiteral("disable")).at(0).payload, QByteArrayLiteral("{}"));
    QVERIFY(statuses.wait(10000));

    // Reset and the configuration requests go out whatever the state.
    QSignalSpy configs(m_manager.get(), &QRManager::config);
    from = m_log->size();
    m_manager->reset();
    m_manager->getConfig();
    const QVariantMap change{{QStringLiteral("beep"), false},
                             {QStringLiteral("timeoutMs"), 1500},
                             {QStringLiteral("symbologies"), QStringList{"QR", "EAN13"}}};
    m_manager->setConfig(change);
    // The set request carries the map as indented JSON; the next line confirms the four-space
    // indentation.
    const QByteArray indented =
        QJsonDocument(QJsonObject::fromVariantMap(change)).toJson(QJsonDocument::Indented);
    QVERIFY(indented.contains("\n    \"beep\": false"));
    QCOMPARE(qrLines(from),
             (QStringList{"Reset request", "Get configuration request",
                          "Set configuration request:\n" + QString::fromUtf8(indented)}));

    // Each request has its own topic, so the order of these waits does not matter.
    QVERIFY(m_scanner.waitForRequests(QStringLiteral("config/set")));
    QVERIFY(m_scanner.waitForRequests(QStringLiteral("reset")));
    QVERIFY(m_scanner.waitForRequests(QStringLiteral("config/get")));
    QCOMPARE(m_scanner.requests(QStringLiteral("reset")).at(0).payload, QByteArrayLiteral("{}"));
    QCOMPARE(m_scanner.requests(QStringLiteral("config/get")).at(0).payload, QByteArrayLiteral("{}"));
    QCOMPARE(m_scanner.requests(QStringLiteral("config/set")).at(0).payload, indented);

    // The answers to get and set: the configuration document, passed on whole.
    QTRY_COMPARE_WITH_TIMEOUT(configs.size(), 2, 10000);
    // A third status arrives after the reset, get and set requests.
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, 10000);
    // Both sides go through the same JSON round trip, so the number and list types match.
    QCOMPARE(configs.at(1).at(0).toMap(), QJsonObject::fromVariantMap(change).toVariantMap());
}

// Rows show that service must be JSON true or the health is CRITICAL. A device object with active
// true gives GOOD, and anything else gives WARNING. The enabled column is true only when active
// and enabled are both true, and texts or 1 never count as true.
void TestQrManager::status_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("health");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("on") << QByteArray(R"({"service":true,"device":{"active":true,"enabled":true}})")
                        << "GOOD" << true;
    QTest::newRow("switched off")
        << QByteArray(R"({"service":true,"device":{"active":true,"enabled":false},"extra":[1]})")
        << "GOOD" << false;
    QTest::newRow("device inactive")
        << QByteArray(R"({"service":true,"device":{"active":false,"enabled":true}})") << "WARNING"
        << false;
    QTest::newRow("no device") << QByteArray(R"({"service":true})") << "WARNING" << false;
    QTest::newRow("service down")
        << QByteArray(R"({"service":false,"device":{"active":true,"enabled":true}})")
        << "CRITICAL" << false;
    QTest::newRow("texts are not true")
        << QByteArray(R"({"service":"true","device":{"active":"true","enabled":1}})")
        << "CRITICAL" << false;
    QTest::newRow("device not an object")
        << QByteArray(R"({"service":true,"device":[true,true]})") << "WARNING" << false;
    QTest::newRow("empty payload") << QByteArray() << "CRITICAL" << false;
    QTest::newRow("array") << QByteArray("[true,true,true]") << "CRITICAL" << false;
}

void TestQrManager::status()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, health);
    QFETCH(bool, enabled);

    // Before any status the health text is empty, not CRITICAL.
    QCOMPARE(m_manager->serviceStatus(), QString());
    QSignalSpy statuses(m_manager.get(), &QRManager::status);
    const int from = m_log->size();
    QVERIFY(m_scanner.publishRaw(QStringLiteral("status"), payload));
    QVERIFY(statuses.wait(10000));

    QCOMPARE(m_manager->serviceStatus(), health);
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    // For an object the whole document is emitted; for an array or an empty payload an empty map
    // is emitted.
    QCOMPARE(statuses.at(0).at(0).toMap(), doc.isObject() ? doc.toVariant().toMap() : QVariantMap());
    QCOMPARE(qrLines(from, QtDebugMsg), QStringList{"Received status response"});

    // The flag decides which of enable and disable still publishes.
    const int before = m_log->size();
    m_manager->enable();
    m_manager->disable();
    QCOMPARE(qrLines(before),
             QStringList{enabled ? QStringLiteral("Disable request") : QStringLiteral("Enable request")});
    // The service answers with a status; it must not reach the next test.
    QVERIFY(m_scanner.waitForRequests(enabled ? QStringLiteral("disable") : QStringLiteral("enable")));
    // Takes the service's answer so it cannot reach the next test.
    QVERIFY(statuses.wait(10000));
}

void TestQrManager::infoAndConfigPassThrough()
{
    QSignalSpy infos(m_manager.get(), &QRManager::info);
    QSignalSpy configs(m_manager.get(), &QRManager::config);
    const QJsonObject info{{QStringLiteral("model"), QStringLiteral("SC-1")},
                           {QStringLiteral("firmware"), QJsonObject{{QStringLiteral("major"), 2}}}};
    const int from = m_log->size();
    QVERIFY(m_scanner.publishInfo(info));
    QVERIFY(infos.wait(10000));
    QCOMPARE(infos.at(0).at(0).toMap(), info.toVariantMap());

    // A config that is an array is passed on as an empty map.
    QVERIFY(m_scanner.publishRaw(QStringLiteral("config"), QByteArrayLiteral("[1]")));
    QVERIFY(configs.wait(10000));
    QCOMPARE(configs.at(0).at(0).toMap(), QVariantMap());
    QCOMPARE(qrLines(from), (QStringList{"Received info response", "Received config response"}));
}

// The text is "Command <command> failed: <error>"; missing members, or a payload that is not an
// object, leave both parts empty.
void TestQrManager::errorReport_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    QTest::newRow("report") << QByteArray(R"({"command":"reset","error":"timeout"})")
                            << "Command reset failed: timeout";
    QTest::newRow("no members") << QByteArray("{}") << "Command  failed: ";
    QTest::newRow("empty payload") << QByteArray() << "Command  failed: ";
    QTest::newRow("array") << QByteArray(R"(["reset","timeout"])") << "Command  failed: ";
}

void TestQrManager::errorReport()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    QSignalSpy errors(m_manager.get(), &QRManager::error);
    const int from = m_log->size();
    QVERIFY(m_scanner.publishRaw(QStringLiteral("error"), payload));
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);
    QCOMPARE(qrLines(from), QStringList{"Received operation error"});
}

void TestQrManager::malformedAndForeignPayloads()
{
    QSignalSpy statuses(m_manager.get(), &QRManager::status);
    QSignalSpy infos(m_manager.get(), &QRManager::info);
    QSignalSpy configs(m_manager.get(), &QRManager::config);
    QSignalSpy errors(m_manager.get(), &QRManager::error);
    QSignalSpy tickets(m_manager.get(), &QRManager::ticketScanned);
    QSignalSpy maintenance(m_manager.get(), &QRManager::maintenanceQrScanned);

    // A topic of another service on the same connection is not this client's.
    m_client->subscribe(QByteArrayLiteral("vorn/rfid/#"));
    QSignalSpy received(m_client.get(), &manager::MqttClient::received);
    // Keeps publishing until the new subscription has been taken.
    for (int attempt = 0; attempt < 50 && received.isEmpty(); ++attempt) {
        m_scanner.peer().publish(QStringLiteral("vorn/rfid/status"), QByteArrayLiteral("{}"));
        received.wait(200);
    }
    QVERIFY(!received.isEmpty());

    const QStringList suffixes{"status", "info", "barcode", "config", "error"};
    const int from = m_log->size();
    for (const QString& suffix : suffixes)
        QVERIFY(m_scanner.publishRaw(suffix, QByteArrayLiteral("{\"data\": ")));
    // error is published last and messages are handled in order, so its warning means all five
    // have been handled.
    QVERIFY(m_log->waitFor(Tag + "Received malformed data on topic: vorn/barcodeman/error", 10000,
                           from) >= 0);

    QStringList expected;
    for (const QString& suffix : suffixes)
        expected.append("Received malformed data on topic: " + m_scanner.topic(suffix));
    QCOMPARE(qrLines(from, QtWarningMsg), expected);
    // The list is the same for all message types, so no other "[qr] " line was logged.
    QCOMPARE(qrLines(from), expected);
    QCOMPARE(m_manager->serviceStatus(), QString());
    QVERIFY(statuses.isEmpty() && infos.isEmpty() && configs.isEmpty() && errors.isEmpty()
            && tickets.isEmpty() && maintenance.isEmpty());
}

// lines is the full ordered log of one scan; warnings are the subset logged as warnings.
void TestQrManager::scan_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QVariant>("ticket");      // the text emitted; invalid: none
    QTest::addColumn<QVariant>("maintenance"); // the object emitted; invalid: none

    // A literal backslash followed by six digits, as it appears in the scanned text.
    const QString eci = QStringLiteral("\\000026");
    const QString eciLine = QStringLiteral("Detected ECI header \\000026. Removing.");
    const QString received = QStringLiteral("Received scanned data");
    const QString malformed = QStringLiteral("Malformed Payload");
    const QVariant none;

    // Encrypts plain with the test key. The expected log is: received, raw, decrypted hex, any
    // lines in between, and then the ticket line.
    auto addTicket = [&](const char* name, const QByteArray& plain, const QString& ticket,
                         const QStringList& between = {}, const QStringList& warnings = {}) {
        const QString text = FakeScanner::ticketText(m_master, plain);
        QTest::newRow(name) << scanPayload(text)
                            << QStringList{received, rawLine(text), decryptedLine(plain)} + between
                                   + QStringList{"Decrypted ticket: " + ticket}
                            << warnings << QVariant(ticket) << none;
    };

    const QByteArray ticket("PASSENGER|4711|12|1700000000|99|17|2|1700000000|3600|5|30|12");
    addTicket("text ticket", ticket, QString::fromLatin1(ticket));
    // The ticket text stops at the first zero byte, so "PASS|1\0|2|3" gives "PASS|1".
    addTicket("text up to the first zero byte", QByteArray("PASS|1\0|2|3", 11), "PASS|1");
    addTicket("48 text bytes", layoutBytes(48, false), QString::fromLatin1(layoutBytes(48, false)));

    // The expected texts come from the crypto_v1 converters themselves. The rows therefore check
    // which layout is chosen for each size (48, 54, 33) when a byte is 0x80 or more, and not what
    // a converter outputs.
    const std::unique_ptr<QrCrypto> crypto(QrCryptoFactory().create(QStringLiteral("crypto_v1")));
    const QByteArray v2 = layoutBytes(48, true);
    const QByteArray v21 = layoutBytes(54, true);
    const QByteArray v4 = layoutBytes(33, true);
    addTicket("48 binary bytes: v2", v2, crypto->v2BinaryToAsciiQr(toVector(v2)),
              {"Converting v2 Binary Qr."});
    addTicket("54 binary bytes: v2.1", v21, crypto->v21BinaryToAsciiQr(toVector(v21)),
              {"Converting v2.1 Binary Qr."});
    addTicket("33 binary bytes: v4", v4, crypto->v4BinaryToAsciiQr(toVector(v4)),
              {"Converting v4 Binary Qr."});
    // A QVariant of a null QString is still valid, so these rows expect one ticketScanned signal
    // with an empty text, after the warning line.
    addTicket("32 binary bytes", layoutBytes(32, true), QString(), {"Corrupted payload"},
              {"Corrupted payload"});
    addTicket("40 binary bytes", layoutBytes(40, true), QString(), {"Unhandled payload size"},
              {"Unhandled payload size"});
    addTicket("9 binary bytes", layoutBytes(9, true), QString(), {"Corrupted payload"},
              {"Corrupted payload"});

    {
        const QString text = FakeScanner::ticketText(m_master, ticket);
        QTest::newRow("ECI header at the start")
            << scanPayload(eci + text)
            << QStringList{received, rawLine(eci + text), eciLine, decryptedLine(ticket),
                           "Decrypted ticket: " + QString::fromLatin1(ticket)}
            << QStringList() << QVariant(QString::fromLatin1(ticket)) << none;

        // Only a header at the very start is removed; the rest is no Base64.
        const QString middle = text.left(8) + eci + text.mid(8);
        QTest::newRow("ECI header in the middle")
            << scanPayload(middle)
            << QStringList{received, rawLine(middle), decryptedLine({}), malformed}
            << QStringList{malformed} << none << none;
        // Only one leading header is removed; the second makes the rest fail.
        QTest::newRow("two ECI headers")
            << scanPayload(eci + eci + text)
            << QStringList{received, rawLine(eci + eci + text), eciLine, decryptedLine({}), malformed}
            << QStringList{malformed} << none << none;
    }

    // What the decryptor cannot use ends the road without a ticket.
    QTest::newRow("not Base64") << scanPayload("no ticket!")
                                << QStringList{received, rawLine("no ticket!"), decryptedLine({}),
                                               malformed}
                                << QStringList{malformed} << none << none;
    // Encrypting an empty plaintext logs "Corrupted payload" even before the decrypted line.
    const QString padding = FakeScanner::ticketText(m_master, QByteArray());
    QTest::newRow("only padding")
        << scanPayload(padding)
        << QStringList{received, rawLine(padding), "Corrupted payload", decryptedLine({}), malformed}
        << QStringList{"Corrupted payload", malformed} << none << none;
    // An empty message and a non-text data member both read as an empty raw text.
    for (const QByteArray& payload : {QByteArray(), QByteArray("{\"data\":42}")}) {
        QTest::newRow(payload.isEmpty() ? "empty message" : "data not a text")
            << payload << QStringList{received, rawLine(QString()), decryptedLine({}), malformed}
            << QStringList{malformed} << none << none;
    }

    // Maintenance codes: JSON, also behind the header; never decrypted.
    const QJsonObject code{{QStringLiteral("command"), QStringLiteral("reboot")},
                           {QStringLiteral("delaySec"), 5}};
    const QString codeText =
        QString::fromUtf8(QJsonDocument(code).toJson(QJsonDocument::Compact));
    const QString codeLine = "Maintenance QR code scanned : "
                             + QString::fromUtf8(QJsonDocument(code).toJson(QJsonDocument::Indented));
    // A JSON object is treated as a maintenance code: it is logged indented and emitted as the
    // object, with no decryption.
    QTest::newRow("maintenance object")
        << scanPayload(codeText) << QStringList{received, rawLine(codeText), codeLine}
        << QStringList() << none << QVariant(code);
    QTest::newRow("maintenance after ECI header")
        << scanPayload(eci + codeText)
        << QStringList{received, rawLine(eci + codeText), eciLine, codeLine} << QStringList()
        << none << QVariant(code);
    const QString array = QStringLiteral("[\"reboot\",5]");
    // An array also counts as maintenance and is emitted as an empty object.
    QTest::newRow("maintenance array")
        << scanPayload(array)
        << QStringList{received, rawLine(array),
                       "Maintenance QR code scanned : "
                           + QString::fromUtf8(QJsonDocument::fromJson(array.toUtf8()).toJson())}
        << QStringList() << none << QVariant(QJsonObject());

    const QString broken = QStringLiteral("{\"command\": reboot}");
    QJsonParseError error{};
    QJsonDocument::fromJson(broken.toUtf8(), &error);
    // No space follows the colon; the parse error text comes straight from QJsonParseError.
    const QString warning = "WARN: Maintenance QR scanned with malformed data :" + error.errorString();
    QTest::newRow("malformed maintenance")
        << scanPayload(broken) << QStringList{received, rawLine(broken), warning}
        << QStringList{warning} << none << none;
}

void TestQrManager::scan()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, warnings);
    QFETCH(QVariant, ticket);
    QFETCH(QVariant, maintenance);

    QSignalSpy tickets(m_manager.get(), &QRManager::ticketScanned);
    QSignalSpy codes(m_manager.get(), &QRManager::maintenanceQrScanned);
    const int from = m_log->size();
    QVERIFY(m_scanner.publishRaw(QStringLiteral("barcode"), payload));
    // The road runs in one go: its last line means it is over.
    QVERIFY(m_log->waitFor(Tag + lines.last(), 10000, from) >= 0);

    QCOMPARE(qrLines(from), lines);
    QCOMPARE(qrLines(from, QtWarningMsg), warnings);
    // A valid ticket column means exactly one signal; an invalid one means none.
    QCOMPARE(tickets.size(), ticket.isValid() ? 1 : 0);
    if (ticket.isValid())
        QCOMPARE(tickets.at(0).at(0).toString(), ticket.toString());
    QCOMPARE(codes.size(), maintenance.isValid() ? 1 : 0);
    if (maintenance.isValid())
        QCOMPARE(codes.at(0).at(0).toJsonObject(), maintenance.toJsonObject());
}

void TestQrManager::unknownCryptoDecryptsNothing()
{
    // The scheme is chosen when the client is made.
    Configuration().set(QStringLiteral("qr/crypto"), QStringLiteral("Crypto_v1"));
    // Replaces the manager built by init; the old one is destroyed on assignment.
    makeManager();
    QSignalSpy tickets(m_manager.get(), &QRManager::ticketScanned);
    QSignalSpy codes(m_manager.get(), &QRManager::maintenanceQrScanned);

    const QString text = FakeScanner::ticketText(m_master, "PASSENGER|1");
    const int from = m_log->size();
    QVERIFY(m_scanner.publishScan(text));
    QVERIFY(m_scanner.publishScan(QStringLiteral("\\000026") + text));
    QVERIFY(m_scanner.publishScan(QStringLiteral("{\"command\":\"reboot\"}")));
    // The maintenance scan is published last, so its signal means all three scans have been
    // handled.
    QVERIFY(codes.wait(10000));

    const QString missing = QStringLiteral("No ticket decryptor available!");
    // Both ticket scans, with or without the header, warn once each; the maintenance code still
    // works without a decryptor.
    QCOMPARE(qrLines(from, QtWarningMsg), (QStringList{missing, missing}));
    QCOMPARE(qrLines(from).filter(QStringLiteral("Decrypt")), QStringList());
    QVERIFY(tickets.isEmpty());
    QCOMPARE(codes.size(), 1);
}

QTEST_GUILESS_MAIN(TestQrManager)
#include "tst_qr_manager.moc"
