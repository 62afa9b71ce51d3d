/*
 * Checks Base64::decode against hand-written rows and against Qt's own encoder. Checks
 * TDES::decryptECB by decrypting fixed vectors and by round trips through an OpenSSL triple-DES
 * encryption. The decrypt helper adapts QByteArray to the raw-pointer and std::string interface
 * that decryptECB takes. encryptReference supplies independent ciphertext, so decryption is never
 * checked only against itself. Each data-driven slot pairs with a _data slot whose rows QtTest
 * runs one by one.
 */
#include "runtime/Base64.h"
#include "runtime/TDES.h"

#include <QtTest>

#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(const QByteArray& data)
{
    // Copies the bytes, so the vector owns its data apart from the QByteArray.
    return std::vector<unsigned char>(data.begin(), data.end());
}

QByteArray decrypt(const QByteArray& key, const QByteArray& data, const QByteArray& prefix = {})
{
    // The output string starts out as the prefix, and decryptECB's result is expected to be
    // appended to it, which appendsToOutput checks.
    std::string out = prefix.toStdString();
    // The key goes over as a bare pointer without a length; every caller here passes 24 bytes, as
    // kKey's 48 hex digits give.
    TDES::decryptECB(reinterpret_cast<const unsigned char*>(key.constData()), bytesOf(data), out);
    return QByteArray::fromStdString(out);
}

// Three-key triple-DES ECB encryption by OpenSSL's EVP interface, without
// padding: the reference the decryption is checked against.
QByteArray encryptReference(const QByteArray& key, const QByteArray& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Eight spare bytes leave room for one block beyond the input; the resize at the end trims
    // whatever was not written.
    QByteArray out(plain.size() + 8, '\0');
    int length = 0;
    int final = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    // With padding off the output is exactly as long as the input, which blockLengths relies on;
    // with padding on, a 16-byte input would grow to 24.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &final);
    EVP_CIPHER_CTX_free(ctx);
    // length + final is the count of bytes actually written.
    out.resize(length + final);
    return out;
}

// 24 bytes, used by every test that does not supply its own key.
const QByteArray kKey = QByteArray::fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");

} // namespace

class TestBase64Tdes : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void decodeAllByteValues();
    void decodeIllegal_data();
    void decodeIllegal();

    void knownVectors_data();
    void knownVectors();
    void blockLengths_data();
    void blockLengths();
    void appendsToOutput();
};

void TestBase64Tdes::decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one character drops its 6 bits") << QByteArray("T") << QByteArray();
    QTest::newRow("complete") << QByteArray("TWFu") << QByteArray("Man");
    QTest::newRow("one pad") << QByteArray("TWE=") << QByteArray("Ma");
    // Unpadded input is expected to decode the same as padded input.
    QTest::newRow("one pad removed") << QByteArray("TWE") << QByteArray("Ma");
    QTest::newRow("two pads") << QByteArray("TQ==") << QByteArray("M");
    QTest::newRow("two pads removed") << QByteArray("TQ") << QByteArray("M");
    // An '=' inside the text is expected to be skipped rather than ending the data.
    QTest::newRow("pad in the middle") << QByteArray("TW=Fu") << QByteArray("Man");
    // Three groups give 3 + 3 + 1 bytes; space, CR, LF, tab, VT and FF between them are all
    // skipped.
    QTest::newRow("white space between groups")
        << QByteArray(" TWFu\r\n\tTWFu\v\fTQ==\n") << QByteArray("ManManM");
    QTest::newRow("only white space and pads") << QByteArray(" \t=\n==\r") << QByteArray();
    // '+' is 62 and '/' is 63, so the 24 bits are 111110 111111 111110 111111, which regroup as fb
    // ff bf; this pins the standard alphabet.
    QTest::newRow("plus and slash") << QByteArray("+/+/") << QByteArray::fromHex("fbffbf");
}

void TestBase64Tdes::decode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(Base64::decode(text.toStdString())), expected);
}

void TestBase64Tdes::decodeAllByteValues()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    // 256 bytes are 85 full groups plus one byte, so the text is 344 characters ending in two
    // pads; the unpadded form below drops them to 342.
    const QByteArray encoded = all.toBase64();
    QCOMPARE(QByteArray::fromStdString(Base64::decode(encoded.toStdString())), all);
    const QByteArray unpadded = all.toBase64(QByteArray::OmitTrailingEquals);
    QCOMPARE(QByteArray::fromStdString(Base64::decode(unpadded.toStdString())), all);
}

void TestBase64Tdes::decodeIllegal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("url-safe minus") << QByteArray("TW-u");
    QTest::newRow("url-safe underscore") << QByteArray("TW_u");
    QTest::newRow("after valid groups") << QByteArray("TWFuTWFu*");
    QTest::newRow("high bit") << QByteArray("TWF\xc3\xa9");
    // The length argument keeps the embedded zero, where the C-string constructor would stop.
    QTest::newRow("zero byte") << QByteArray("TW\0u", 4);
}

void TestBase64Tdes::decodeIllegal()
{
    QFETCH(QByteArray, text);
    try {
        Base64::decode(text.toStdString());
        // Reached only if decode returns normally, which fails every row of this table.
        QFAIL("no exception");
    } catch (const std::invalid_argument& e) {
        // The message is compared too, so a different exception text also fails the row.
        QCOMPARE(QString::fromLatin1(e.what()),
                 QStringLiteral("Data contains characters not legal in a base64 encoded string."));
    }
}

void TestBase64Tdes::knownVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("plain");
    // Three independent keys (keying option 1), the published TDEA example.
    QTest::newRow("three keys") << kKey
                                << QByteArray::fromHex("A826FD8CE53B855FCCE21C8112256FE6"
                                                       "68D5C05DD9B6B900")
                                << QByteArray("The qufck brown fox jump");
    // With K1 = K2 = K3 the result is single DES: the classic DES example.
    const QByteArray single = QByteArray::fromHex("0123456789ABCDEF");
    QTest::newRow("equal keys are single DES") << single + single + single
                                               << QByteArray::fromHex("3FA40E8A984D4815")
                                               << QByteArray("Now is t");
}

void TestBase64Tdes::knownVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, plain);
    // Only decryption is exercised; the cipher columns are fixed bytes.
    QCOMPARE(decrypt(key, cipher), plain);
}

void TestBase64Tdes::blockLengths_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("outputLength");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 8;
    QTest::newRow("8") << 8 << 8;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("17") << 17 << 24;
    QTest::newRow("55") << 55 << 56;
}

void TestBase64Tdes::blockLengths()
{
    QFETCH(int, length);
    QFETCH(int, outputLength);
    QByteArray data(length, '\0');
    // i * 37 + 11, truncated to a char, makes the blocks differ: bytes 0, 1 and 2 are 11, 48 and
    // 85.
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<char>(i * 37 + 11);

    const QByteArray out = decrypt(kKey, data);
    // Output is rounded up to whole 8-byte blocks: 17 bytes give 24, 55 give 56, and empty input
    // gives nothing.
    QCOMPARE(out.size(), outputLength);
    // A short last block is decrypted as if filled up with zero bytes, so
    // enciphering the output gives the zero-filled data back.
    QByteArray filled = data;
    // For 17 bytes this appends 7 zeros, so the 24-byte reference encryption must reproduce the
    // data plus the fill.
    filled.append(QByteArray(outputLength - length, '\0'));
    QCOMPARE(encryptReference(kKey, out), filled);
}

void TestBase64Tdes::appendsToOutput()
{
    const QByteArray plain("0123456789abcdef");
    // Sixteen bytes are two whole blocks, so the round trip returns plain unchanged after the
    // "kept" prefix.
    const QByteArray out = decrypt(kKey, encryptReference(kKey, plain), "kept");
    QCOMPARE(out, QByteArray("kept") + plain);
}

// QTEST_APPLESS_MAIN creates no application object; none of these tests needs one.
QTEST_APPLESS_MAIN(TestBase64Tdes)
#include "tst_base64tdes.moc"
