#pragma once

#include <QString>
#include <QVector>

#include <string>

// Base of the QR payload decryptors: a scanned Base64 text becomes the
// plaintext bytes of the ticket, and the binary layouts become ticket text.
class QrCrypto
{
public:
    virtual ~QrCrypto();

    // The plaintext of a scanned text; empty when there is no usable payload.
    // Never throws.
    virtual QVector<unsigned char> decrypt(const QString& text) = 0;

    // Ticket text of a binary plaintext of exactly 48, 54 and 33 bytes; the
    // caller guarantees the length.
    virtual QString v2BinaryToAsciiQr(const QVector<unsigned char>& bytes) = 0;
    virtual QString v21BinaryToAsciiQr(const QVector<unsigned char>& bytes) = 0;
    virtual QString v4BinaryToAsciiQr(const QVector<unsigned char>& bytes) = 0;

    // The bytes a Base64 text stands for; the empty string when the text
    // holds a character outside the alphabet. Never throws.
    std::string decode(const QString& text) const;
};
