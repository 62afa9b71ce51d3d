#pragma once

#include <string>

namespace Base64 {

// Decodes standard Base64 (RFC 4648 alphabet) leniently: white space and '='
// are skipped wherever they stand, and bits left over at the end (fewer than
// eight) are dropped. Any other byte outside the alphabet throws
// std::invalid_argument.
std::string decode(const std::string& text);

} // namespace Base64
