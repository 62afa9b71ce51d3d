/*
 * Maps a scheme name to a new decryptor; only QrCrypto_v1's name yields one.
 */
#include "media/qr/QrCryptoFactory.h"

#include "media/qr/QrCrypto_v1.h"

QrCryptoFactory::~QrCryptoFactory() = default;

QrCrypto* QrCryptoFactory::create(const QString& name) const
{
    if (name == QrCrypto_v1::MyTemplate)
        return new QrCrypto_v1;
    return nullptr;
}
