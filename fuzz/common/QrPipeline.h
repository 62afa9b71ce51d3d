#pragma once

// The road of a scanned QR text: payload decryption under a throw-away
// master key, the binary layouts or the text form by the plaintext's bytes
// and length (as the QR scanner client decides), then the ticket factory and
// every accessor of the ticket made.

#include "common/FuzzSupport.h"

#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "media/qr/QrCrypto.h"
#include "media/qr/QrCryptoFactory.h"
#include "media/qr/QrMasterKey.h"
#include "media/qr/QrTicketFactory.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <algorithm>

namespace vekfuzz {

// 16 key bytes; the per-ticket key adds the payload's four head and tail bytes.
inline QByteArray qrMasterKey()
{
    return QByteArray::fromHex("0123456789abcdeffedcba9876543210");
}

// Points the decryptor at a key file holding qrMasterKey(); call once before
// the first decryption (the key is loaded once per process).
inline void installQrMasterKey()
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/qr_master.key");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(qrMasterKey().toHex() + '\n') < 0)
        std::abort();
    file.close();
    QrMasterKey::setFile(path);
}

inline QrCrypto& qrCrypto()
{
    static const std::unique_ptr<QrCrypto> crypto(
        QrCryptoFactory().create(QStringLiteral("crypto_v1")));
    if (!crypto)
        std::abort();
    return *crypto;
}

// The scanned text a ticket issuer makes of a plaintext: block padding, then
// triple DES under master + head + tail, framed by head and tail, in Base64.
inline QString qrScanText(const QByteArray& plain, const QByteArray& head, const QByteArray& tail)
{
    const int n = 8 - plain.size() % 8;
    const QByteArray block = plain + QByteArray(n, static_cast<char>(n));
    const QByteArray key = qrMasterKey() + head + tail;
    QByteArray cipher(block.size() + 8, '\0');
    int length = 0;
    int final = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.constData()), nullptr, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                     reinterpret_cast<const unsigned char*>(block.constData()), block.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + length, &final);
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(length + final);
    return QString::fromLatin1((head + cipher + tail).toBase64());
}

inline void exerciseTicket(const QString& text)
{
    const std::unique_ptr<QrTicket> ticket(QrTicketFactory().create(text));
    if (!ticket)
        return;
    (void)ticket->isEmpty();
    (void)ticket->toString();
    (void)ticket->id();
    (void)ticket->getQrType();
    if (const auto* dynamic = dynamic_cast<const DynamicQr*>(ticket.get())) {
        (void)dynamic->toJson();
        (void)dynamic->remainingSec();
        (void)dynamic->uid();
        (void)dynamic->issueDateTime();
        (void)dynamic->validityStartDate();
        (void)dynamic->tickCount();
    } else if (const auto* ostrana = dynamic_cast<const Ostrana_v1*>(ticket.get())) {
        const QJsonObject json = ostrana->toJson();
        (void)ostrana->issueDateTime();
        (void)ostrana->expiryDate();
        (void)ostrana->validityStartDate();
        // The stored form of the ticket reads back into a ticket.
        (void)Ostrana_v1(json).toString();
    }
}

// The scanner client's steps after decryption.
inline QString ticketTextOf(const QVector<unsigned char>& payload)
{
    if (payload.isEmpty())
        return QString();
    const bool binary =
        std::any_of(payload.cbegin(), payload.cend(), [](unsigned char b) { return b >= 0x80; });
    if (!binary) {
        const char* bytes = reinterpret_cast<const char*>(payload.constData());
        const int length = static_cast<int>(
            std::find(payload.cbegin(), payload.cend(), 0) - payload.cbegin());
        return QString::fromLocal8Bit(bytes, length);
    }
    switch (payload.size()) {
    case 48:
        return qrCrypto().v2BinaryToAsciiQr(payload);
    case 54:
        return qrCrypto().v21BinaryToAsciiQr(payload);
    case 33:
        return qrCrypto().v4BinaryToAsciiQr(payload);
    default:
        return QString();
    }
}

inline void scan(const QString& text)
{
    exerciseTicket(ticketTextOf(qrCrypto().decrypt(text)));
}

} // namespace vekfuzz
