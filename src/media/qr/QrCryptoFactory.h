#pragma once

#include <QString>

class QrCrypto;

// Makes the payload decryptor of a scheme name.
class QrCryptoFactory
{
public:
    virtual ~QrCryptoFactory();

    // A new decryptor for the exact (case-sensitive) scheme name, owned by the
    // caller; null for an unknown name.
    QrCrypto* create(const QString& name) const;
};
