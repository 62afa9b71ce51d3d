#pragma once

#include "media/qr/QrCrypto.h"

#include <QString>
#include <QVector>

#include <string>
#include <vector>

// The "crypto_v1" scheme: the Base64 payload is four key bytes, the triple-DES
// ciphertext and four more key bytes; the per-ticket key is the device's
// master key followed by those eight bytes.
class QrCrypto_v1 : public QrCrypto
{
public:
    static const QString MyTemplate; // "crypto_v1"

    QVector<unsigned char> decrypt(const QString& text) override;

    QString v2BinaryToAsciiQr(const QVector<unsigned char>& bytes) override;
    QString v21BinaryToAsciiQr(const QVector<unsigned char>& bytes) override;
    QString v4BinaryToAsciiQr(const QVector<unsigned char>& bytes) override;

private:
    // Loads the master key from QrMasterKey::file() on the first call only;
    // true when a usable key is held.
    static bool loadMasterKey();

    // The device's master key: 16 bytes once loaded, empty when the key file
    // was missing or malformed. Written once, then only read.
    static std::vector<unsigned char> masterKey;
};

// Strips the block padding: when the last byte N (1 to the length) repeats N
// times at the end, those N bytes go. A length that is not a multiple of 8
// gives the empty string; any other mismatch keeps the bytes whole.
std::string unpad(std::string bytes);

// Little-endian unsigned value of length bytes from offset (only the first
// four can contribute); 0 for a length of 0 or less.
quint32 readInteger(const QVector<unsigned char>& bytes, int offset, int length);

// The printable ASCII characters (0x20 to 0x7E) among length bytes from
// offset, in order; every other byte is dropped.
QString readString(const QVector<unsigned char>& bytes, int offset, int length);
