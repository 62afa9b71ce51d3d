#include "media/qr/QrCrypto.h"

#include "runtime/Base64.h"

QrCrypto::~QrCrypto() = default;

std::string QrCrypto::decode(const QString& text) const
{
    try {
        return Base64::decode(text.toStdString());
    } catch (...) {
        // Not Base64: the caller sees no payload and reports the scan.
        return std::string();
    }
}
