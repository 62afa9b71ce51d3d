/*
 * Decrypts a crypto_v1 payload. The scanned text is decoded from Base64, the per-ticket key is
 * built from the shared master key and the payload's first and last four bytes, the middle is
 * decrypted with triple-DES in ECB mode, and the padding is stripped. The master key is loaded
 * once per process and shared by all instances.
 */
#include "media/qr/QrCrypto_v1.h"

#include "media/qr/QrMasterKey.h"
#include "runtime/TDES.h"

#include <QtDebug>

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

const QString QrCrypto_v1::MyTemplate = QStringLiteral("crypto_v1");

std::vector<unsigned char> QrCrypto_v1::masterKey;

namespace {

constexpr std::size_t kKeyBytes = 24;
constexpr std::size_t kKeyMaterialBytes = 4; // at each end of the payload

void logCorrupted()
{
    qWarning().noquote().nospace() << "[qr] " << "Corrupted payload";
}

} // namespace

bool QrCrypto_v1::loadMasterKey()
{
    // call_once runs the file read and its log once, even when first calls come from several
    // threads; a failed read is not retried in this process.
    static std::once_flag loaded;
    std::call_once(loaded, [] { QrMasterKey::read(QrMasterKey::file(), masterKey); });
    return masterKey.size() == static_cast<std::size_t>(QrMasterKey::Size);
}

QVector<unsigned char> QrCrypto_v1::decrypt(const QString& text)
{
    // Without the whole master key nothing is decrypted: the failure was
    // logged once when the key file was read.
    if (!loadMasterKey())
        return {};

    const std::string payload = decode(text);
    const std::size_t size = payload.size();
    if (size == 0)
        return {};
    // A payload of 8 bytes or fewer leaves no ciphertext between the two 4-byte key parts.
    if (size <= 2 * kKeyMaterialBytes) {
        logCorrupted();
        return {};
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    unsigned char key[kKeyBytes];
    // loadMasterKey has ensured that masterKey holds QrMasterKey::Size bytes, 16 by the header, so
    // 16 + 4 + 4 fills the 24-byte key exactly.
    std::memcpy(key, masterKey.data(), masterKey.size());
    std::memcpy(key + masterKey.size(), bytes, kKeyMaterialBytes);
    std::memcpy(key + masterKey.size() + kKeyMaterialBytes, bytes + size - kKeyMaterialBytes,
                kKeyMaterialBytes);

    const std::vector<unsigned char> cipherText(bytes + kKeyMaterialBytes,
                                                bytes + size - kKeyMaterialBytes);
    std::string plainText;
    TDES::decryptECB(key, cipherText, plainText);
    // Wipes the per-ticket key from the stack once it is no longer needed.
    OPENSSL_cleanse(key, sizeof key);

    plainText = unpad(std::move(plainText));
    // Empty means the decrypted length was not a multiple of 8, or the whole block was padding.
    if (plainText.empty()) {
        logCorrupted();
        return {};
    }
    const auto* plain = reinterpret_cast<const unsigned char*>(plainText.data());
    QVector<unsigned char> result(static_cast<int>(plainText.size()));
    std::memcpy(result.data(), plain, plainText.size());
    return result;
}

std::string unpad(std::string bytes)
{
    const std::size_t length = bytes.size();
    if (length == 0)
        return bytes;
    if (length % 8 != 0)
        return std::string();
    // For example, 16 bytes ending in 03 03 03 are cut to 13; a last byte of 0, or of more than
    // the length, keeps all the bytes.
    const std::size_t padding = static_cast<unsigned char>(bytes.back());
    if (padding == 0 || padding > length)
        return bytes;
    for (std::size_t i = length - padding; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) != padding)
            return bytes;
    }
    bytes.resize(length - padding);
    return bytes;
}
