#pragma once

#include <string>
#include <vector>

namespace TDES {

// Triple-DES (three-key EDE) decryption in ECB mode. key points to 24 bytes:
// K1, K2 and K3; parity bits and weak keys are not checked. The data is taken
// in 8-byte blocks, a short last block filled with zero bytes; every
// plaintext block is appended to out (which is not cleared), nothing is
// stripped. No state is kept between calls.
void decryptECB(const unsigned char* key, const std::vector<unsigned char>& data, std::string& out);

} // namespace TDES
