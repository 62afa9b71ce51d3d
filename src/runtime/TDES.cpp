#include "runtime/TDES.h"

// The single-DES primitives are deprecated in OpenSSL 3 in favour of EVP, but
// they are still built by default and need neither a provider fetch nor a
// context allocation per call, which keeps a QR scan cheap on the device.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace TDES {

void decryptECB(const unsigned char* key, const std::vector<unsigned char>& data, std::string& out)
{
    if (data.empty())
        return;

    DES_cblock subKey;
    DES_key_schedule schedules[3];
    for (int i = 0; i < 3; ++i) {
        std::memcpy(subKey, key + 8 * i, sizeof subKey);
        DES_set_key_unchecked(&subKey, &schedules[i]);
    }
    OPENSSL_cleanse(subKey, sizeof subKey);

    const std::size_t size = data.size();
    const std::size_t start = out.size();
    out.resize(start + (size + 7) / 8 * 8);
    unsigned char* target = reinterpret_cast<unsigned char*>(&out[start]);

    DES_cblock block;
    for (std::size_t offset = 0; offset < size; offset += 8, target += 8) {
        const std::size_t length = size - offset < 8 ? size - offset : 8;
        std::memset(block, 0, sizeof block);
        std::memcpy(block, data.data() + offset, length);
        DES_ecb3_encrypt(&block, reinterpret_cast<DES_cblock*>(target),
                         &schedules[0], &schedules[1], &schedules[2], DES_DECRYPT);
    }
    OPENSSL_cleanse(schedules, sizeof schedules);
}

} // namespace TDES
