/*
 * Checks how the master key is taken from a file. parse accepts only 32 hex digits in either case
 * with whitespace around them, and read adds file handling plus one critical log line naming the
 * path. A key that cannot be loaded blocks decryption for the rest of the process. Every failure
 * leaves the output key empty, and cleanupTestCase scans all recorded messages so that neither the
 * key nor the file content is ever logged.
 */
#include "media/qr/QrCrypto_v1.h"
#include "media/qr/QrMasterKey.h"

#include "../QrTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using QrTestSupport::MessageRecorder;

namespace {
// Sixteen bytes as 32 lower-case hex digits; the rows derive their variants from it.
const QByteArray kKeyHex("00112233445566778899aabbccddeeff");
}

class TestQrMasterKey : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void parse_data();
    void parse();
    void read_data();
    void read();
    void noKeyNoDecryption();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<MessageRecorder> m_recorder;
};

void TestQrMasterKey::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_recorder = std::make_unique<MessageRecorder>();
}

void TestQrMasterKey::cleanupTestCase()
{
    const QStringList messages = MessageRecorder::history();
    for (const QString& message : messages)
        QVERIFY(!message.contains(QString::fromLatin1(kKeyHex), Qt::CaseInsensitive));
    m_recorder.reset();
}

void TestQrMasterKey::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::newRow("lower case") << kKeyHex << true;
    QTest::newRow("upper case") << kKeyHex.toUpper() << true;
    // Blanks, tabs, CR and LF before and after the digits are trimmed.
    QTest::newRow("white space around") << " \t\r\n" + kKeyHex + "\r\n\n" << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("only white space") << QByteArray(" \n") << false;
    QTest::newRow("31 characters") << kKeyHex.left(31) << false;
    QTest::newRow("33 characters") << kKeyHex + "0" << false;
    // A blank between the digits is refused, so only the ends are trimmed.
    QTest::newRow("blank inside") << kKeyHex.left(16) + " " + kKeyHex.mid(16) << false;
    QTest::newRow("not hexadecimal") << kKeyHex.left(31) + "g" << false;
    QTest::newRow("0x prefix") << "0x" + kKeyHex.left(30) << false;
    // Sixteen raw bytes are refused: the file must hold hex text, not the key itself.
    QTest::newRow("raw 16 bytes") << QByteArray::fromHex(kKeyHex) << false;
    // Two copies are refused rather than the first one being taken.
    QTest::newRow("two keys") << kKeyHex + "\n" + kKeyHex << false;
}

void TestQrMasterKey::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    // Starts non-empty, so a failure must clear it and a success must replace it rather than
    // append.
    std::vector<unsigned char> key{1, 2, 3};
    QCOMPARE(QrMasterKey::parse(content, key), valid);
    if (valid) {
        const QByteArray expected = QByteArray::fromHex(kKeyHex);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size())),
                 expected);
    } else {
        QVERIFY(key.empty());
    }
}

void TestQrMasterKey::read_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid") << kKeyHex + "\n" << true;
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("partial") << kKeyHex.left(20) << false;
    // Thirty-two zero digits are valid hex, yet read refuses them.
    QTest::newRow("all zero") << QByteArray(32, '0') << false;
    // parse tolerates surrounding whitespace, yet read refuses this file of over 8192 bytes.
    QTest::newRow("huge") << QByteArray(8192, ' ') + kKeyHex << false;
}

void TestQrMasterKey::read()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    // One file per row, named after the data tag; the missing row writes none.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".key");
    if (!content.isNull())
        QVERIFY(QrTestSupport::writeFile(path, content));

    MessageRecorder::clear();
    std::vector<unsigned char> key;
    QCOMPARE(QrMasterKey::read(path, key), valid);
    QCOMPARE(key.size(), valid ? std::size_t(16) : std::size_t(0));
    // Each failure logs exactly one critical line, prefixed [qr] and naming the path but never the
    // file's content.
    QCOMPARE(MessageRecorder::count(QtCriticalMsg), valid ? 0 : 1);
    if (!valid) {
        const QStringList messages = MessageRecorder::history();
        QVERIFY(messages.last().startsWith(QLatin1String("[qr] ")));
        QVERIFY(messages.last().contains(path));
        if (!content.trimmed().isEmpty())
            QVERIFY(!messages.last().contains(QString::fromLatin1(content.trimmed())));
    }
}

void TestQrMasterKey::noKeyNoDecryption()
{
    // The process-wide key is loaded once, at the first decryption; with the
    // file missing, no payload is decrypted, even one enciphered under a
    // master key of zeros, and the failure is logged once.
    const QString path = m_dir.filePath(QStringLiteral("absent/qr_master.key"));
    // Points the process-wide key at a file that does not exist; nothing in this binary has
    // decrypted yet, so the first decryption below is what tries to load it.
    QrMasterKey::setFile(path);
    QCOMPARE(QrMasterKey::file(), path);

    const QByteArray zeroKey(16, '\0');
    const QByteArray text = QrTestSupport::payloadText(zeroKey, QrTestSupport::pad("PASSENGER|1"),
                                                       "abcd", "efgh");
    MessageRecorder::clear();
    QrCrypto_v1 crypto;
    QVERIFY(crypto.decrypt(QString::fromLatin1(text)).isEmpty());
    QVERIFY(crypto.decrypt(QString::fromLatin1(text)).isEmpty());
    QVERIFY(QrCrypto_v1().decrypt(QString::fromLatin1(text)).isEmpty());
    // Three attempts over two objects still log one critical line, so loading is not retried.
    QCOMPARE(MessageRecorder::count(QtCriticalMsg), 1);
    QVERIFY(MessageRecorder::history().last().contains(path));
    // A missing key is not reported as a corrupted payload.
    QCOMPARE(MessageRecorder::count(QtWarningMsg), 0);

    // A key file appearing later changes nothing until the next start.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("absent"))));
    QVERIFY(QrTestSupport::writeFile(path, kKeyHex));
    QVERIFY(crypto.decrypt(QString::fromLatin1(text)).isEmpty());
    QCOMPARE(MessageRecorder::count(QtCriticalMsg), 1);
}

QTEST_GUILESS_MAIN(TestQrMasterKey)
#include "tst_qrmasterkey.moc"
