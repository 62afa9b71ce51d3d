/*
 * Drives QrCrypto_v1 end to end with a random master key. initTestCase writes the key as hex to a
 * temporary file and points QrMasterKey at it, and encipher builds Base64 payloads under that key
 * with random four-byte ends. The cases check three things: decryption strips only valid padding,
 * both payload ends take part in the cipher key, and bad input yields an empty result with at most
 * one corruption warning. Further cases pin unpad, readInteger, readString and the three binary
 * layouts, then follow a plaintext through QrTicketFactory to a ticket. MessageRecorder collects
 * every log line of the run so cleanupTestCase can check that the key never appeared.
 */
#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "media/qr/QrCryptoFactory.h"
#include "media/qr/QrCrypto_v1.h"
#include "media/qr/QrMasterKey.h"
#include "media/qr/QrTicketFactory.h"

#include "../QrTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using QrTestSupport::MessageRecorder;

Q_DECLARE_METATYPE(std::string)

namespace {

// Warning decrypt logs when the text decodes as Base64 but leaves no usable plaintext; noPayload
// expects it once for such rows and never for text that is not Base64 at all.
const QString kCorrupted = QStringLiteral("[qr] Corrupted payload");

// Copies decrypt's byte vector into a QByteArray so results compare against byte literals and
// print readably when a check fails.
QByteArray toBytes(const QVector<unsigned char>& vector)
{
    return QByteArray(reinterpret_cast<const char*>(vector.constData()), vector.size());
}

// Inverse of toBytes, for feeding test bytes to the layout converters and the static readers,
// which take a QVector<unsigned char>.
QVector<unsigned char> toVector(const QByteArray& bytes)
{
    QVector<unsigned char> vector(bytes.size());
    std::copy(bytes.begin(), bytes.end(), vector.begin());
    return vector;
}

// Writes value little-endian into width bytes from offset.
void put(QByteArray& bytes, int offset, int width, quint32 value)
{
    // Bits above width are dropped: put(b, 0, 2, 101) stores 0x65 then 0x00, and put(b, 31, 2,
    // 258) stores 0x02 then 0x01.
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds a 48-byte v2 binary plaintext that layouts expects to become 101|202|7|ABC|... with 19
// fields; the length alone routes it to v2BinaryToAsciiQr. The two bytes at offset 24 become the
// ticket id, 65535 in scanToTicket.
QByteArray v2Bytes()
{
    QByteArray b(48, '\0');
    put(b, 0, 2, 101);
    put(b, 2, 2, 202);
    put(b, 4, 2, 7);
    // Ten-byte reservation code with zeros inside and after it; readString drops the zeros, so the
    // field reads ABC.
    b.replace(6, 10, QByteArray("AB\0C\0\0\0\0\0\0", 10));
    put(b, 16, 2, 11);
    put(b, 18, 2, 12);
    put(b, 20, 4, 1700000000);
    put(b, 24, 2, 65535);
    // The expected 2147483648 shows these four bytes are read unsigned, and the 0x80 byte makes
    // scanToTicket treat this plaintext as binary.
    put(b, 26, 4, 0x80000000u);
    put(b, 30, 1, 12);
    // Open flag 1 gives true; layouts clears it to get false.
    put(b, 31, 1, 1);
    // Type code 0 gives PASSENGER; layouts uses 2 to show that an unknown code gives an empty
    // field.
    put(b, 32, 1, 0);
    put(b, 33, 2, 500);
    put(b, 35, 2, 42);
    put(b, 37, 1, 3);
    // The expected text has a 0 field just before this value that no byte of the layout supplies.
    put(b, 38, 4, 1700003600);
    put(b, 42, 4, 86400);
    put(b, 46, 2, 0xFFFF);
    return b;
}

// 54-byte v2.1 plaintext: like v2, but the ticket id at offset 24 is four bytes wide, so 70000
// fits and every later field sits further along.
QByteArray v21Bytes()
{
    QByteArray b(54, '\0');
    put(b, 0, 2, 1);
    put(b, 2, 2, 2);
    put(b, 4, 2, 3);
    // Code with control and high bytes mixed in; the expected RES-9Z~ in layouts_data shows
    // readString drops them.
    b.replace(6, 10, QByteArray("R\x01" "ES-9\x7f\xff" "Z~", 10));
    put(b, 16, 2, 4);
    put(b, 18, 2, 5);
    put(b, 20, 4, 1700000000);
    put(b, 24, 4, 70000);
    put(b, 28, 4, 99);
    put(b, 32, 1, 200);
    // Open flag 0x80 also gives true, and this byte marks the plaintext as binary.
    put(b, 33, 1, 0x80);
    // Type code 1 gives PARCEL.
    put(b, 34, 1, 1);
    put(b, 35, 4, 100000);
    put(b, 39, 4, 0xFFFFFFFFu);
    put(b, 43, 1, 255);
    put(b, 44, 4, 1700003600);
    put(b, 48, 4, 3600);
    put(b, 52, 2, 9);
    return b;
}

// 33-byte v4 plaintext; its conversion has 12 fields, so QrTicketFactory makes a DynamicQr whose
// id, 424242, comes from offset 11.
QByteArray v4Bytes()
{
    QByteArray b(33, '\0');
    // Type code 1 names PASSENGER/OPEN/RETURN; layouts_data covers codes 0 to 4.
    put(b, 0, 1, 1);
    put(b, 1, 4, 123456);
    put(b, 5, 2, 77);
    put(b, 7, 4, 1700000000);
    put(b, 11, 4, 424242);
    put(b, 15, 4, 17);
    put(b, 19, 1, 2);
    put(b, 20, 4, 1700000100);
    put(b, 24, 4, 7200);
    put(b, 28, 2, 5);
    put(b, 30, 1, 30);
    // Read little-endian, the last two bytes give 0x8102, the 33026 that ends the expected text;
    // the 0x81 byte sends scanToTicket down the binary path.
    b[31] = 0x02;
    b[32] = static_cast<char>(0x81);
    return b;
}

} // namespace

// QtTest runs the slots in declaration order, and they share one MessageRecorder and one
// QrCrypto_v1; masterKeyLoadedOnce counts on being the first slot to decrypt.
class TestQrCrypto : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void masterKeyLoadedOnce();
    void decrypt_data();
    void decrypt();
    void noPayload_data();
    void noPayload();
    void ninePayloadBytesAreOneZeroFilledBlock();
    void payloadEndsSelectTheKey();

    void unpad_data();
    void unpad();
    void factory_data();
    void factory();

    void readInteger_data();
    void readInteger();
    void readString_data();
    void readString();
    void layouts_data();
    void layouts();

    void scanToTicket_data();
    void scanToTicket();

private:
    QByteArray encipher(const QByteArray& block) const;

    QTemporaryDir m_dir;
    // The random 16-byte key, kept so log lines can be checked against it.
    QByteArray m_master;
    // Held for the whole run so cleanupTestCase sees every message, and released only after that
    // check.
    std::unique_ptr<MessageRecorder> m_recorder;
    // Shared decryptor; the master key it uses is loaded once per process, not once per instance.
    QrCrypto_v1 m_crypto;
};

void TestQrCrypto::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_recorder = std::make_unique<MessageRecorder>();
    m_master = QrTestSupport::randomBytes(16);
    const QString path = m_dir.filePath(QStringLiteral("qr_master.key"));
    // Written upper-case with leading blanks and a CRLF, so every decryption here also relies on
    // the key parser trimming and accepting either case.
    QVERIFY(QrTestSupport::writeFile(path, "  " + m_master.toHex().toUpper() + "\r\n"));
    // Must come before any decryption, since the key is read at the first one.
    QrMasterKey::setFile(path);
}

void TestQrCrypto::cleanupTestCase()
{
    // Neither the key nor its file content was ever logged.
    const QStringList messages = MessageRecorder::history();
    // Case-insensitive, because the file holds the key upper-case while toHex gives lower-case.
    for (const QString& message : messages) {
        QVERIFY(!message.contains(QString::fromLatin1(m_master.toHex()), Qt::CaseInsensitive));
    }
    m_recorder.reset();
}

// Two separate QrCrypto_v1 objects decrypt, yet the info line appears once, so the key is cached
// for the process; if an earlier slot had decrypted, the count would be 0.
void TestQrCrypto::masterKeyLoadedOnce()
{
    const QString path = m_dir.filePath(QStringLiteral("qr_master.key"));
    const QString loaded = "[qr] QR master key loaded from " + path;
    MessageRecorder::clear();
    const QByteArray text = encipher(QrTestSupport::pad("PASSENGER"));
    QCOMPARE(toBytes(m_crypto.decrypt(QString::fromLatin1(text))), QByteArray("PASSENGER"));
    QCOMPARE(toBytes(QrCrypto_v1().decrypt(QString::fromLatin1(text))), QByteArray("PASSENGER"));
    QCOMPARE(MessageRecorder::count(QtInfoMsg, loaded), 1);
    QCOMPARE(MessageRecorder::count(QtCriticalMsg), 0);
}

// Each call draws fresh random ends, so the same block gives a different cipher key and ciphertext
// every time.
QByteArray TestQrCrypto::encipher(const QByteArray& block) const
{
    return QrTestSupport::payloadText(m_master, block, QrTestSupport::randomBytes(4),
                                      QrTestSupport::randomBytes(4));
}

void TestQrCrypto::decrypt_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("expected");
    using QrTestSupport::pad;
    const QByteArray text("PASSENGER|4711|12|1700000000|99|17|2|1700000000|3600|5|30|12");
    QTest::newRow("text ticket") << pad(text) << text;
    QTest::newRow("v2 layout") << pad(v2Bytes()) << v2Bytes();
    QTest::newRow("v2.1 layout") << pad(v21Bytes()) << v21Bytes();
    QTest::newRow("v4 layout") << pad(v4Bytes()) << v4Bytes();
    // From here on, blocks go in without pad to show which last bytes decrypt leaves alone; a
    // trailing 0 is not a pad length.
    const QByteArray endsInZero = QByteArray("0123456789abcde") + '\0';
    QTest::newRow("last byte zero is kept") << endsInZero << endsInZero;
    // Eight bytes ending in 9: a pad length larger than the data is kept.
    const QByteArray endsLarge = QByteArray("0123456") + '\x09';
    QTest::newRow("last byte above the length is kept") << endsLarge << endsLarge;
    // The last byte says 2, but the byte before it is 3, so the run does not match and nothing is
    // stripped.
    const QByteArray mismatch = QByteArray("01234") + "\x03\x03\x02";
    QTest::newRow("3 3 2 is no padding") << mismatch << mismatch;
    // Sixteen bytes of 0x10 after the data are stripped, so padding may span two blocks.
    QTest::newRow("padding longer than a block")
        << QByteArray("AAAAAAAA") + QByteArray(16, '\x10') << QByteArray("AAAAAAAA");
}

void TestQrCrypto::decrypt()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, expected);
    MessageRecorder::clear();
    QCOMPARE(toBytes(m_crypto.decrypt(QString::fromLatin1(encipher(block)))), expected);
    QCOMPARE(MessageRecorder::count(QtWarningMsg), 0);

    // Line breaks the scanner may insert change nothing.
    QByteArray wrapped = encipher(block);
    // The break lands inside the Base64 text, so decrypt must drop CR and LF throughout, not only
    // trim the ends.
    wrapped.insert(wrapped.size() / 2, "\r\n");
    QCOMPARE(toBytes(m_crypto.decrypt(QString::fromLatin1(wrapped))), expected);
}

void TestQrCrypto::noPayload_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("corruptedLines");
    // Rows with 0 are not Base64 or decode to nothing and fail silently; rows with 1 decode to
    // bytes that cannot form a payload.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("white space and pads") << QStringLiteral(" \t==\r\n=") << 0;
    // The url-safe characters - and _ are refused rather than read as + and /.
    QTest::newRow("url-safe Base64") << QStringLiteral("q83v-_A=") << 0;
    QTest::newRow("non-ASCII") << QStringLiteral("q83v\u00e9A==") << 0;
    // One or eight decoded bytes leave no middle between the two four-byte ends.
    QTest::newRow("1 byte") << QString::fromLatin1(QByteArray("x").toBase64()) << 1;
    QTest::newRow("8 bytes") << QString::fromLatin1(QrTestSupport::randomBytes(8).toBase64()) << 1;
    // Decrypts correctly, but the whole block is padding, so the plaintext is empty and counts as
    // corrupted.
    QTest::newRow("a block of only padding")
        << QString::fromLatin1(encipher(QByteArray(8, '\x08'))) << 1;
    QTest::newRow("16 bytes of 16") << QString::fromLatin1(encipher(QByteArray(16, '\x10'))) << 1;
}

void TestQrCrypto::noPayload()
{
    QFETCH(QString, text);
    QFETCH(int, corruptedLines);
    MessageRecorder::clear();
    // ignoreMessage both silences and requires the warning, and the recorder still counts it, as
    // the checks below show.
    if (corruptedLines > 0)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kCorrupted));
    QVERIFY(m_crypto.decrypt(text).isEmpty());
    QCOMPARE(MessageRecorder::count(QtWarningMsg, kCorrupted), corruptedLines);
    QCOMPARE(MessageRecorder::count(QtWarningMsg), corruptedLines);
}

void TestQrCrypto::ninePayloadBytesAreOneZeroFilledBlock()
{
    const QByteArray head("\x01\x02\x03\x04");
    const QByteArray tail("\x05\x06\x07\x08");
    // The key as decrypt forms it: master key, then the first four payload bytes, then the last
    // four.
    const QByteArray key = m_master + head + tail;
    // Pick a middle byte whose zero-filled block decrypts to something that
    // does not end like padding, so all eight bytes come back.
    for (int middle = 0; middle < 256; ++middle) {
        // A single middle byte is zero-filled to a whole block before decryption, so the expected
        // plaintext is computed from the same block.
        QByteArray block(8, '\0');
        block[0] = static_cast<char>(middle);
        const QByteArray plain = QrTestSupport::tdesEcb(key, block, false);
        const auto last = static_cast<unsigned char>(plain.at(7));
        // Skips values from 1 to 8, which could match a padding run and be stripped.
        if (last != 0 && last <= 8)
            continue;
        // Nine bytes: head, one middle byte, tail.
        const QByteArray text = (head + block.left(1) + tail).toBase64();
        QCOMPARE(toBytes(m_crypto.decrypt(QString::fromLatin1(text))), plain);
        return;
    }
    QFAIL("no suitable middle byte");
}

void TestQrCrypto::payloadEndsSelectTheKey()
{
    const QByteArray plain = QrTestSupport::pad("PASSENGER|1|2");
    const QByteArray head("head");
    const QByteArray tail("tail");
    // Enciphers with the helper directly so the ends are fixed and can be changed one letter at a
    // time.
    const QByteArray middle = QrTestSupport::tdesEcb(m_master + head + tail, plain, true);

    const auto decryptWith = [&](const QByteArray& h, const QByteArray& t) {
        return toBytes(m_crypto.decrypt(QString::fromLatin1((h + middle + t).toBase64())));
    };
    QCOMPARE(decryptWith(head, tail), QByteArray("PASSENGER|1|2"));
    // Changing one letter of either end breaks decryption.
    QVERIFY(decryptWith("Head", tail) != QByteArray("PASSENGER|1|2"));
    QVERIFY(decryptWith(head, "taiL") != QByteArray("PASSENGER|1|2"));
    // The two altered keys also decrypt differently, so head and tail are not interchangeable in
    // the key.
    QVERIFY(decryptWith("Head", tail) != decryptWith(head, "taiL"));
}

void TestQrCrypto::unpad_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Input that is not whole 8-byte blocks gives an empty result.
    QTest::newRow("not a multiple of 8") << QByteArray("abc\x01", 4) << QByteArray();
    QTest::newRow("one byte of padding") << QByteArray("1234567\x01") << QByteArray("1234567");
    QTest::newRow("full block of 8") << QByteArray("12345678") + QByteArray(8, '\x08')
                                     << QByteArray("12345678");
    QTest::newRow("run longer than a block") << QByteArray("12345678") + QByteArray(16, '\x10')
                                             << QByteArray("12345678");
    // Padding alone leaves nothing; decrypt reports this empty result as corrupted.
    QTest::newRow("all padding") << QByteArray(16, '\x10') << QByteArray();
    QTest::newRow("mismatch kept") << QByteArray("12345\x03\x03\x02") << QByteArray("12345\x03\x03\x02");
    QTest::newRow("zero kept") << QByteArray("1234567\0", 8) << QByteArray("1234567\0", 8);
    QTest::newRow("above length kept") << QByteArray("1234567\x09") << QByteArray("1234567\x09");
    // 255 exceeds the length, so it is kept like 9.
    QTest::newRow("255 kept") << QByteArray("1234567\xff") << QByteArray("1234567\xff");
}

void TestQrCrypto::unpad()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // unpad works on std::string, so the bytes pass through toStdString and back.
    QCOMPARE(QByteArray::fromStdString(::unpad(input.toStdString())), expected);
}

void TestQrCrypto::factory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("made");
    // The name must be exactly crypto_v1, case included; any other name gives a null pointer.
    QTest::newRow("crypto_v1") << QStringLiteral("crypto_v1") << true;
    QTest::newRow("capital C") << QStringLiteral("Crypto_v1") << false;
    QTest::newRow("other version") << QStringLiteral("crypto_v2") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestQrCrypto::factory()
{
    QFETCH(QString, name);
    QFETCH(bool, made);
    const QrCryptoFactory factory;
    // The test takes ownership of what create returns, so it is freed in every row.
    const std::unique_ptr<QrCrypto> crypto(factory.create(name));
    QCOMPARE(crypto != nullptr, made);
    if (made)
        QVERIFY(dynamic_cast<QrCrypto_v1*>(crypto.get()) != nullptr);
}

void TestQrCrypto::readInteger_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("one byte") << 0 << 1 << 0x01u;
    QTest::newRow("little endian") << 0 << 2 << 0x0201u;
    // From offset 2, four bytes 03 04 06 FF read least significant first give 0xFF060403, top bit
    // kept.
    QTest::newRow("four bytes, top bit set") << 2 << 4 << 0xFF060403u;
    // Seven bytes from offset 0 read only the first four, 01 02 03 04.
    QTest::newRow("longer than four uses four") << 0 << 7 << 0x04030201u;
    // A zero or negative length reads nothing and gives 0.
    QTest::newRow("zero length") << 3 << 0 << 0u;
    QTest::newRow("negative length") << 3 << -2 << 0u;
}

void TestQrCrypto::readInteger()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(quint32, expected);
    const QVector<unsigned char> bytes{0x01, 0x02, 0x03, 0x04, 0x06, 0xFF, 0x07, 0x08};
    QCOMPARE(::readInteger(bytes, offset, length), expected);
}

void TestQrCrypto::readString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");
    // Zero bytes are dropped, not treated as a terminator: A, B, zero, C reads ABC.
    QTest::newRow("zero byte inside") << QByteArray("AB\0C\0\0", 6) << 6 << QStringLiteral("ABC");
    QTest::newRow("all zero") << QByteArray(10, '\0') << 10 << QString();
    // Space and ~ are kept while 0x1F, 0x7F and 0x80 are dropped, so only printable ASCII
    // survives.
    QTest::newRow("control and high bytes") << QByteArray(" ~\x1f\x7f\x80z") << 6 << QStringLiteral(" ~z");
    QTest::newRow("zero length") << QByteArray("AB") << 0 << QString();
}

void TestQrCrypto::readString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QCOMPARE(::readString(toVector(bytes), 0, length), expected);
}

void TestQrCrypto::layouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("expected");

    // Each row also names the info line the converter logs, which layouts requires via
    // ignoreMessage.
    QTest::newRow("v2") << v2Bytes() << "[qr] Converting v2 Binary Qr."
                        << "101|202|7|ABC|11|12|1700000000|65535|2147483648|12|true|PASSENGER|500|42|3|0|"
                           "1700003600|86400|65535";
    // A zeroed code, open flag 0 and type code 2 give an empty code, false and an empty type
    // field.
    QByteArray v2 = v2Bytes();
    v2.replace(6, 10, QByteArray(10, '\0'));
    put(v2, 31, 1, 0);
    put(v2, 32, 1, 2);
    QTest::newRow("v2 empty code, closed, unknown type")
        << v2 << "[qr] Converting v2 Binary Qr."
        << "101|202|7||11|12|1700000000|65535|2147483648|12|false||500|42|3|0|1700003600|86400|65535";

    QTest::newRow("v2.1") << v21Bytes() << "[qr] Converting v2.1 Binary Qr."
                          << "1|2|3|RES-9Z~|4|5|1700000000|70000|99|200|true|PARCEL|100000|4294967295|255|0|"
                             "1700003600|3600|9";

    QTest::newRow("v4") << v4Bytes() << "[qr] Converting v4 Binary Qr."
                        << "PASSENGER/OPEN/RETURN|123456|77|1700000000|424242|17|2|1700000100|7200|5|30|33026";
    // Type 4 has no name, the all-ones validity start reads unsigned as 4294967295, and 258 at
    // offset 31 shows the last field is two bytes wide.
    QByteArray v4 = v4Bytes();
    put(v4, 0, 1, 4);
    put(v4, 20, 4, 0xFFFFFFFFu);
    put(v4, 31, 2, 258);
    QTest::newRow("v4 unknown type, all bits set")
        << v4 << "[qr] Converting v4 Binary Qr."
        << "|123456|77|1700000000|424242|17|2|4294967295|7200|5|30|258";
    // Codes 0 to 3 map in order to these four names.
    for (int code = 0; code < 4; ++code) {
        const char* names[] = {"PASSENGER", "PASSENGER/OPEN/RETURN", "PARCEL", "DYNAMIC"};
        QByteArray typed = v4Bytes();
        put(typed, 0, 1, static_cast<quint32>(code));
        QTest::addRow("v4 type %d", code)
            << typed << "[qr] Converting v4 Binary Qr."
            << QString::fromLatin1(names[code])
                   + "|123456|77|1700000000|424242|17|2|1700000100|7200|5|30|33026";
    }
}

void TestQrCrypto::layouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logLine);
    QFETCH(QString, expected);
    QTest::ignoreMessage(QtInfoMsg, qPrintable(logLine));
    const QVector<unsigned char> payload = toVector(bytes);
    QString text;
    // The converter is chosen by length alone: 48 is v2, 54 is v2.1, anything else v4.
    if (bytes.size() == 48)
        text = m_crypto.v2BinaryToAsciiQr(payload);
    else if (bytes.size() == 54)
        text = m_crypto.v21BinaryToAsciiQr(payload);
    else
        text = m_crypto.v4BinaryToAsciiQr(payload);
    QCOMPARE(text, expected);
}

void TestQrCrypto::scanToTicket_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("ticketText");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("ticketId");
    const QString dynamicText =
        QStringLiteral("DYNAMIC|4711|12|1700000000|99|17|2|1700000000|3600|5|30|12");
    // Plain text rows hold only bytes below 0x80, so they skip the binary converters.
    QTest::newRow("text DynamicQr") << dynamicText.toLatin1() << dynamicText << "DynamicQr" << 99;
    const QString ostranaText = QStringLiteral(
        "1|2|3|RC|4|5|1700000000|321|7|8|true|PASSENGER|0|9|1|1700086400|1700000000|3600|5");
    // Text is cut at the first zero byte, so the garbage after it never reaches the factory.
    QTest::newRow("text Ostrana_v1, zero-terminated")
        << ostranaText.toLatin1() + '\0' + QByteArray("garbage") << ostranaText << "Ostrana_v1"
        << 321;
    // Binary v2 and v2.1 give 19 fields and an Ostrana_v1 whose id comes from the layout's ticket
    // id bytes; v4 gives 12 fields and a DynamicQr.
    QTest::newRow("v2 binary")
        << v2Bytes()
        << "101|202|7|ABC|11|12|1700000000|65535|2147483648|12|true|PASSENGER|500|42|3|0|"
           "1700003600|86400|65535"
        << "Ostrana_v1" << 65535;
    QTest::newRow("v2.1 binary")
        << v21Bytes()
        << "1|2|3|RES-9Z~|4|5|1700000000|70000|99|200|true|PARCEL|100000|4294967295|255|0|"
           "1700003600|3600|9"
        << "Ostrana_v1" << 70000;
    QTest::newRow("v4 binary")
        << v4Bytes()
        << "PASSENGER/OPEN/RETURN|123456|77|1700000000|424242|17|2|1700000100|7200|5|30|33026"
        << "DynamicQr" << 424242;
}

void TestQrCrypto::scanToTicket()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, ticketText);
    QFETCH(QString, type);
    QFETCH(int, ticketId);
    const QVector<unsigned char> payload =
        m_crypto.decrypt(QString::fromLatin1(encipher(QrTestSupport::pad(plain))));
    QCOMPARE(toBytes(payload), plain);

    // What the scanner client does with a plaintext: binary layouts by
    // length, text up to the first zero byte.
    const bool binary = std::any_of(payload.begin(), payload.end(),
                                    [](unsigned char b) { return b >= 0x80; });
    QString text;
    if (binary && payload.size() == 48)
        text = m_crypto.v2BinaryToAsciiQr(payload);
    else if (binary && payload.size() == 54)
        text = m_crypto.v21BinaryToAsciiQr(payload);
    else if (binary && payload.size() == 33)
        text = m_crypto.v4BinaryToAsciiQr(payload);
    else
        text = QString::fromLocal8Bit(
            reinterpret_cast<const char*>(payload.constData()),
            int(std::find(payload.begin(), payload.end(), 0) - payload.begin()));
    QCOMPARE(text, ticketText);

    // The factory picks the ticket class from the field count of the converted text.
    const std::unique_ptr<QrTicket> ticket(QrTicketFactory().create(text));
    QVERIFY(ticket);
    QCOMPARE(ticket->getQrType(), type);
    QVERIFY(!ticket->isEmpty());
    QCOMPARE(ticket->id(), ticketId);
}

QTEST_GUILESS_MAIN(TestQrCrypto)
#include "tst_qrcrypto.moc"
