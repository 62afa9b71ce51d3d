// Passenger-information messages: reading the OBU's JSON, the name and
// folder taken from the audio link, and storing beside the audio file only
// inside the configured messages folder.
#include "services/PassengerMessage.h"

#include "runtime/Configuration.h"
#include "runtime/Settings.h"
#include "support/MqttTestLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::MqttTestLog;

namespace {

// Prefix of the log lines under test; the refusal and open-failure checks match captured lines
// against it.
const QString Tag = QStringLiteral("[announcer/message] ");

// Expected times are UTC milliseconds since the epoch, so utcMs(0) is what the message reports for
// a missing or rejected time.
QDateTime utcMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Message JSON with every key set. The times are doubles as JSON numbers are, with expiry 3600000
// ms after activation. storeAndReadBack compares a round trip against this object, so every key
// here must come back out of toJson unchanged.
QJsonObject sample(const QString& audioLink)
{
    return QJsonObject{
        {QStringLiteral("activateat"), 1765706400000.0},
        {QStringLiteral("expiretime"), 1765710000000.0},
        {QStringLiteral("passengeraudiolink"), audioLink},
        {QStringLiteral("sender"), QStringLiteral("depot")},
        {QStringLiteral("id"), 17},
        {QStringLiteral("repeat"), 5},
        {QStringLiteral("passengertext"), QJsonArray{QStringLiteral("Mind the gap")}},
        {QStringLiteral("txt"), QJsonArray{QStringLiteral("Line 7 diverted")}}};
}

// Lists folders as well as files, so a leftover subfolder shows up in comparisons as readily as a
// stray file.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestPassengerMessage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void storeAndReadBack();
    void activationAsDigits_data();
    void activationAsDigits();
    void emptyObject();
    void nameAndPath_data();
    void nameAndPath();
    void textsAsText();
    void storeRefusesLinksOutsideTheFolder_data();
    void storeRefusesLinksOutsideTheFolder();
    void storeAcceptsSpellingsOfTheFolder_data();
    void storeAcceptsSpellingsOfTheFolder();
    void storeReportsUnwritableFile();

private:
    // Holds the empty vek.conf used as the default settings location.
    QTemporaryDir m_settingsDir;
    // Parent of the messages folder; the refusal rows point into it, and its listing must not
    // change after a refused store.
    QTemporaryDir m_messages;
    // The folder set as announcer/messages_dir, audioMessages inside m_messages.
    QString m_folder;
};

void TestPassengerMessage::initTestCase()
{
    // The empty vek.conf is made the default settings location before Configuration().set, so the
    // messages folder setting is written to this temporary file rather than to real settings.
    const QString path = m_settingsDir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    m_folder = m_messages.filePath(QStringLiteral("audioMessages"));
    QVERIFY(QDir().mkpath(m_folder));
    Configuration().set(QStringLiteral("announcer/messages_dir"), m_folder);
}

void TestPassengerMessage::init()
{
    // Empties the messages folder before each test, subfolders included, so every filesIn
    // comparison sees only that test's output; a failed removal fails the test.
    for (const QString& name : filesIn(m_folder)) {
        const QString path = m_folder + QLatin1Char('/') + name;
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    }
}

void TestPassengerMessage::storeAndReadBack()
{
    // store writes the JSON beside the audio link, named from the link's file name with its last
    // extension replaced by .json.
    const QString link = m_folder + QStringLiteral("/msg17.mp3");
    const Message::Passenger message(sample(link));
    QCOMPARE(message.getName(), QStringLiteral("msg17"));
    QCOMPARE(message.getId(), 17);
    QCOMPARE(message.getRepeatMin(), 5);
    QCOMPARE(message.getActivation(), utcMs(1765706400000));
    // 1765710000000 − 1765706400000 = 3600000, so expiry is read independently of activation.
    QCOMPARE(message.getExpiry().toMSecsSinceEpoch() - message.getActivation().toMSecsSinceEpoch(),
             qint64(3600000));
    // A new message has never played, so the last-played time starts at the epoch.
    QCOMPARE(message.getLastPlayed(), utcMs(0));

    QVERIFY(message.store());
    QCOMPARE(filesIn(m_folder), QStringList{QStringLiteral("msg17.json")});
    QFile file(m_folder + QStringLiteral("/msg17.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The file holds exactly the indented form of toJson, which lets the read-back below parse it
    // as a message again.
    QCOMPARE(stored, message.toJson().toJson(QJsonDocument::Indented));

    const Message::Passenger back(QJsonDocument::fromJson(stored).object());
    QCOMPARE(back.toJson(), message.toJson());
    QCOMPARE(back.toJson().object(), sample(link)); // both text lists included
    QCOMPARE(back.getActivation(), message.getActivation());
    QCOMPARE(back.getExpiry(), message.getExpiry());
    QCOMPARE(back.getPassengerAudioFilepath(), link);
    QCOMPARE(back.getName(), QStringLiteral("msg17"));

    // A later message with the same audio replaces the file.
    QJsonObject changed = sample(link);
    // Same link means the same msg17.json, so storing this changed copy must overwrite the earlier
    // file.
    changed.insert(QStringLiteral("repeat"), 0);
    QVERIFY(Message::Passenger(changed).store());
    // Closing and reopening makes readAll start at the beginning and see the rewritten content.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(Message::Passenger(QJsonDocument::fromJson(file.readAll()).object()).getRepeatMin(), 0);
}

void TestPassengerMessage::activationAsDigits_data()
{
    // Each row puts the same value in both time fields. Only a non-negative number or digit string
    // that fits in 64 bits is read; 1e30 exceeds the qint64 maximum, and text, negatives and
    // booleans all give 0, the epoch.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("number") << QJsonValue(1765706400123.0) << qint64(1765706400123);
    QTest::newRow("digits") << QJsonValue(QStringLiteral("1765706400123")) << qint64(1765706400123);
    QTest::newRow("not digits") << QJsonValue(QStringLiteral("soon")) << qint64(0);
    QTest::newRow("negative") << QJsonValue(-5) << qint64(0);
    QTest::newRow("beyond 64 bits") << QJsonValue(1e30) << qint64(0);
    QTest::newRow("boolean") << QJsonValue(true) << qint64(0);
}

void TestPassengerMessage::activationAsDigits()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, ms);
    const Message::Passenger message(QJsonObject{{QStringLiteral("activateat"), value},
                                                 {QStringLiteral("expiretime"), value}});
    QCOMPARE(message.getActivation(), utcMs(ms));
    QCOMPARE(message.getExpiry(), utcMs(ms));
}

void TestPassengerMessage::emptyObject()
{
    // Missing keys give zero or empty values, yet toJson still writes sender and both text lists,
    // as empty entries.
    const Message::Passenger message{QJsonObject()};
    QCOMPARE(message.getActivation(), utcMs(0));
    QCOMPARE(message.getExpiry(), utcMs(0));
    QCOMPARE(message.getId(), 0);
    QCOMPARE(message.getRepeatMin(), 0);
    QCOMPARE(message.getName(), QString());
    QCOMPARE(message.getPassengerAudioFilepath(), QString());
    const QJsonObject json = message.toJson().object();
    QCOMPARE(json.value(QStringLiteral("sender")).toString(), QString());
    QCOMPARE(json.value(QStringLiteral("passengertext")).toArray().size(), 0);
    QCOMPARE(json.value(QStringLiteral("txt")).toArray().size(), 0);
}

void TestPassengerMessage::nameAndPath_data()
{
    // The name is the last segment after '/' or '\' with only its last extension removed, so
    // "msg.17.mp3" gives "msg.17" and a dot in "p.a" is ignored; the path itself is returned
    // unchanged.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::newRow("full path") << "/media/pa/msg17.mp3" << "msg17";
    QTest::newRow("no folder") << "msg17.mp3" << "msg17";
    QTest::newRow("no extension") << "/media/pa/msg17" << "msg17";
    QTest::newRow("several dots") << "/media/p.a/msg.17.mp3" << "msg.17";
    QTest::newRow("backslashes") << "C:\\pa\\msg17.wav" << "msg17";
}

void TestPassengerMessage::nameAndPath()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    const Message::Passenger message(
        QJsonObject{{QStringLiteral("passengeraudiolink"), link}});
    QCOMPARE(message.getName(), name);
    QCOMPARE(message.getPassengerAudioFilepath(), link);
}

void TestPassengerMessage::textsAsText()
{
    // Strings, numbers and booleans in passengertext become their text form, while nested arrays,
    // objects and null become empty strings. A txt given as a plain string yields an empty list,
    // id "17" as a string gives 0, and a repeat of 1e12 gives 0.
    const QJsonArray mixed{QStringLiteral("a"), 1, 2.5, true, QJsonArray{1}, QJsonObject(),
                           QJsonValue::Null};
    const Message::Passenger message(QJsonObject{{QStringLiteral("passengertext"), mixed},
                                                 {QStringLiteral("txt"), QStringLiteral("x")},
                                                 {QStringLiteral("id"), QStringLiteral("17")},
                                                 {QStringLiteral("repeat"), 1e12}});
    const QJsonObject json = message.toJson().object();
    QCOMPARE(json.value(QStringLiteral("passengertext")).toArray(),
             (QJsonArray{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2.5"),
                         QStringLiteral("true"), QString(), QString(), QString()}));
    QCOMPARE(json.value(QStringLiteral("txt")).toArray(), QJsonArray());
    QCOMPARE(message.getId(), 0);        // only numbers
    QCOMPARE(message.getRepeatMin(), 0); // out of range
}

void TestPassengerMessage::storeRefusesLinksOutsideTheFolder_data()
{
    // Every row must make store fail and write nothing. "climbing out and back" resolves into the
    // folder yet is still refused, "folder prefix only" matches the folder only as text, and
    // "subfolder" shows that only files directly in the folder are accepted.
    QTest::addColumn<QString>("link");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << "msg17.mp3";
    QTest::newRow("elsewhere") << m_messages.filePath(QStringLiteral("msg17.mp3"));
    QTest::newRow("system folder") << "/etc/cron.d/msg17.mp3";
    QTest::newRow("climbing out") << m_folder + "/../msg17.mp3";
    QTest::newRow("climbing out and back") << m_folder + "/../audioMessages/msg17.mp3";
    QTest::newRow("climbing by backslash") << m_folder + "\\..\\msg17.mp3";
    QTest::newRow("subfolder") << m_folder + "/sub/msg17.mp3";
    QTest::newRow("no file name") << m_folder + "/";
    QTest::newRow("folder prefix only") << m_folder + "Extra/msg17.mp3";
}

void TestPassengerMessage::storeRefusesLinksOutsideTheFolder()
{
    QFETCH(QString, link);
    // The sub folder exists before the listing is taken, so the checks below prove a refused store
    // neither adds beside it nor writes inside it.
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/sub")));
    const QStringList before = filesIn(m_messages.path());
    MqttTestLog log;
    QVERIFY(!Message::Passenger(sample(link)).store());
    QCOMPARE(filesIn(m_messages.path()), before);
    QCOMPARE(filesIn(m_folder), QStringList{QStringLiteral("sub")});
    QVERIFY(filesIn(m_folder + QStringLiteral("/sub")).isEmpty());
    // Exactly one warning naming message 17 is logged per refusal.
    QCOMPARE(log.texts(Tag + QStringLiteral("WARNING: Not storing message 17")).size(), 1);
}

void TestPassengerMessage::storeAcceptsSpellingsOfTheFolder_data()
{
    QTest::addColumn<QString>("link");
    // Doubled slashes and "./" still name the configured folder, so these spellings store
    // msg17.json there.
    QTest::newRow("plain") << m_folder + "/msg17.mp3";
    QTest::newRow("double slash") << m_folder + "//msg17.mp3";
    QTest::newRow("dot folder") << m_folder + "/./msg17.mp3";
}

void TestPassengerMessage::storeAcceptsSpellingsOfTheFolder()
{
    QFETCH(QString, link);
    QVERIFY(Message::Passenger(sample(link)).store());
    QCOMPARE(filesIn(m_folder), QStringList{QStringLiteral("msg17.json")});
}

void TestPassengerMessage::storeReportsUnwritableFile()
{
    // A folder named blocked.json occupies the target path, so opening the file for writing fails.
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/blocked.json")));
    MqttTestLog log;
    QVERIFY(!Message::Passenger(sample(m_folder + QStringLiteral("/blocked.mp3"))).store());
    // The open failure is the only tagged log line, and it names the full path of the JSON file,
    // not the audio link.
    QCOMPARE(log.texts(Tag),
             QStringList{Tag + QStringLiteral("Could not open file ") + m_folder
                         + QStringLiteral("/blocked.json")});
}

// The test runs without a GUI; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_GUILESS_MAIN(TestPassengerMessage)
#include "tst_passenger_message.moc"
