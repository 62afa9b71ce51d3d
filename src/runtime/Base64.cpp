/*
 * Decodes Base64 through a table built at compile time that maps each byte to its 6-bit value, a
 * skip mark or an illegal mark. decode() gathers six bits per character and emits a byte whenever
 * eight are available.
 */
#include "runtime/Base64.h"

#include <array>
#include <stdexcept>

namespace Base64 {

namespace {

constexpr signed char kIllegal = -1;
constexpr signed char kSkipped = -2;

// One entry per byte value: its 6-bit value, kSkipped or kIllegal.
constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table)
        entry = kIllegal;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<signed char>(i);
        table['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '='})
        table[static_cast<unsigned char>(c)] = kSkipped;
    return table;
}

constexpr std::array<signed char, 256> kTable = makeTable();

} // namespace

std::string decode(const std::string& text)
{
    std::string result;
    // Four characters give at most three bytes; the extra 3 covers a final partial group.
    result.reserve(text.size() / 4 * 3 + 3);
    unsigned int buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const signed char value = kTable[static_cast<unsigned char>(c)];
        if (value >= 0) {
            // High bits of buffer are shifted out, and unsigned wrap-around is defined; at most 14
            // low bits are ever needed.
            buffer = (buffer << 6) | static_cast<unsigned int>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                // Example: values 19 then 16 make buffer 1232 with 12 bits; 4 remain, so the byte
                // is 1232 >> 4 = 77, and the 4 leftover bits are dropped at the end.
                result.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
            }
        } else if (value == kIllegal) {
            // The first illegal byte aborts the decode; nothing decoded so far is returned.
            throw std::invalid_argument(
                "Data contains characters not legal in a base64 encoded string.");
        }
    }
    return result;
}

} // namespace Base64
