// Scan text to ticket object (Base64, per-ticket key, triple-DES, padding,
// binary layout, ticket factory) against the bare OpenSSL triple-DES
// decryption of the same payload, in the same run.
#include "media/qr/QrCrypto_v1.h"
#include "media/qr/QrMasterKey.h"
#include "media/qr/QrTicket.h"
#include "media/qr/QrTicketFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Each timed round runs the operation this many times, and the time per operation is the round's
// total divided by it.
constexpr int kIterations = 20000;
// Only the fastest of these rounds is kept, so a round slowed by other load on the machine does
// not count.
constexpr int kRounds = 7;

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size);
    return bytes;
}

// Always adds 1 to 8 bytes, each holding the count. For example, the 102-character Ostrana text
// gives 102 % 8 = 6, so n = 2 and 104 bytes; a length already a multiple of 8 gets a whole block
// of eights.
QByteArray pad(const QByteArray& plain)
{
    const int n = 8 - plain.size() % 8;
    return plain + QByteArray(n, static_cast<char>(n));
}

// Triple-DES in ECB mode with a 24-byte key; the output buffer has one spare block.
QByteArray encrypt(const QByteArray& key, const QByteArray& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 8, '\0');
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    // The input is already padded to whole blocks, so OpenSSL must not add a block of its own; the
    // ciphertext then has exactly the padded length.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
    EVP_CIPHER_CTX_free(ctx);
    // Update alone writes every block here, because the input is block-aligned and padding is off.
    out.resize(length);
    return out;
}

// Best time per operation, in nanoseconds, over several rounds.
double measure(const std::function<void()>& operation)
{
    // Starts above any real figure, so the first round always replaces it.
    double best = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kIterations; ++i)
            operation();
        // For example, 40 ms for 20000 iterations gives 2000 ns per operation.
        best = std::min(best, double(timer.nsecsElapsed()) / kIterations);
    }
    return best;
}

// Each measured operation adds its result here, so the compiler cannot drop the work as unused.
volatile int g_sink = 0;

struct Case
{
    const char* name;
    QByteArray plain;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The conversion's log line is formatted but not written anywhere.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    const QByteArray master = randomBytes(16);
    const QString keyFile = dir.filePath(QStringLiteral("qr_master.key"));
    QFile file(keyFile);
    // The key file holds the 16-byte master as 32 hex characters; any other write count ends the
    // run.
    if (!file.open(QIODevice::WriteOnly) || file.write(master.toHex()) != 32)
        return 1;
    file.close();
    QrMasterKey::setFile(keyFile);

    // 48 bytes, so the road takes the v2 branch. The pattern yields bytes of 0x80 and above (i = 5
    // gives 148), which marks the payload as binary.
    QByteArray v2(48, '\0');
    for (int i = 0; i < v2.size(); ++i)
        v2[i] = static_cast<char>(i * 29 + 3);
    std::memcpy(v2.data() + 6, "RES1234567", 10);
    v2[32] = 0;
    // 33 bytes selects the v4 branch; i = 3 gives 166, so this payload also counts as binary.
    QByteArray v4(33, '\0');
    for (int i = 0; i < v4.size(); ++i)
        v4[i] = static_cast<char>(i * 53 + 7);
    v4[0] = 3;
    const Case cases[] = {
        {"text DynamicQr (12 fields)",
         "DYNAMIC|4711|12|1700000000|99|17|2|1700003600|3600|5|30|12"},
        {"text Ostrana_v1 (19 fields)",
         "101|202|7|ABC|11|12|1700000000|555|2147483647|12|true|PASSENGER|500|42|3|1700000000|"
         "1700003600|86400|9"},
        {"v2 binary (48 bytes)", v2},
        {"v4 binary (33 bytes)", v4},
    };

    QTextStream out(stdout);
    out << "QR scan to ticket vs bare triple-DES, " << kIterations << " iterations, best of "
        << kRounds << " rounds\n";
    out << qSetFieldWidth(30) << Qt::left << "payload" << qSetFieldWidth(12) << Qt::right
        << "road ns" << "DES ns" << "ratio" << "EVP ns" << "ratio" << qSetFieldWidth(0) << "\n";

    QrCrypto_v1 crypto;
    const QrTicketFactory factory;
    for (const Case& c : cases) {
        // The two 4-byte random parts complete the 24-byte key with the master, and the scanned
        // text carries them in clear around the ciphertext.
        const QByteArray head = randomBytes(4);
        const QByteArray tail = randomBytes(4);
        const QByteArray key = master + head + tail;
        const QByteArray cipher = encrypt(key, pad(c.plain));
        const QString scanned = QString::fromLatin1((head + cipher + tail).toBase64());

        // The whole road, as the scanner client and the validation take it.
        const auto road = [&] {
            const QVector<unsigned char> payload = crypto.decrypt(scanned);
            // A payload with no byte of 0x80 or above is text. Binary payloads are chosen by size
            // (48, 54 or 33 bytes); text ends at the first zero byte, or at the end if there is
            // none.
            const bool binary = std::any_of(payload.begin(), payload.end(),
                                            [](unsigned char b) { return b >= 0x80; });
            QString text;
            if (binary && payload.size() == 48)
                text = crypto.v2BinaryToAsciiQr(payload);
            else if (binary && payload.size() == 54)
                text = crypto.v21BinaryToAsciiQr(payload);
            else if (binary && payload.size() == 33)
                text = crypto.v4BinaryToAsciiQr(payload);
            else
                text = QString::fromLocal8Bit(reinterpret_cast<const char*>(payload.constData()),
                                              int(std::find(payload.begin(), payload.end(), 0)
                                                  - payload.begin()));
            // A null ticket counts as -1, so a failed conversion is still timed to its end.
            const std::unique_ptr<QrTicket> ticket(factory.create(text));
            g_sink = g_sink + (ticket ? ticket->id() : -1);
        };

        // Bare decryption of the same ciphertext under the same key: the DES
        // key schedules and the blocks, nothing else.
        const auto bareDes = [&] {
            // The three key schedules are built on every call, as the road needs the key anew for
            // each scan.
            DES_cblock k;
            DES_key_schedule ks1, ks2, ks3;
            std::memcpy(k, key.constData(), 8);
            DES_set_key_unchecked(&k, &ks1);
            std::memcpy(k, key.constData() + 8, 8);
            DES_set_key_unchecked(&k, &ks2);
            std::memcpy(k, key.constData() + 16, 8);
            DES_set_key_unchecked(&k, &ks3);
            // The longest case pads to 104 bytes, which fits in this buffer.
            unsigned char plain[256];
            // ECB decrypts each 8-byte block on its own, with no chaining between blocks.
            for (int offset = 0; offset < cipher.size(); offset += 8) {
                DES_ecb3_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<char*>(cipher.constData()) + offset),
                                 reinterpret_cast<DES_cblock*>(plain + offset), &ks1, &ks2, &ks3,
                                 DES_DECRYPT);
            }
            g_sink = g_sink + plain[0];
        };

        // The same through EVP, as most code would call OpenSSL.
        const auto bareEvp = [&] {
            unsigned char plain[256];
            int length = 0;
            // A context is made and freed on each call, as a one-off caller would.
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            EVP_DecryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_DecryptUpdate(ctx, plain, &length,
                              reinterpret_cast<const unsigned char*>(cipher.constData()),
                              cipher.size());
            EVP_CIPHER_CTX_free(ctx);
            g_sink = g_sink + plain[0];
        };

        // This untimed call reads the key file, so that reading it does not fall into the first
        // timed round.
        road(); // loads the master key
        const double roadNs = measure(road);
        const double desNs = measure(bareDes);
        const double evpNs = measure(bareEvp);
        // The ratios are road time over each bare decryption; for example, road 3000 ns against
        // DES 600 ns prints 5.00.
        out << qSetFieldWidth(30) << Qt::left << c.name << qSetFieldWidth(12) << Qt::right
            << QString::number(roadNs, 'f', 0) << QString::number(desNs, 'f', 0)
            << QString::number(roadNs / desNs, 'f', 2) << QString::number(evpNs, 'f', 0)
            << QString::number(roadNs / evpNs, 'f', 2) << qSetFieldWidth(0) << "\n";
    }
    return 0;
}
