#pragma once

#include <string>

// Path helpers on texts of bytes; both "/" and "\" separate path parts.
namespace Utils {

// The part after the last separator; the whole text when it has none.
std::string getFilenameFromFilepath(const std::string& path);

// The part before the last separator; the whole text when it has none.
std::string getPathFromFilepath(const std::string& path);

// a when b is empty; otherwise a, "/" unless a is empty or ends with "/",
// then b without one leading "/".
std::string combinePath(const std::string& a, const std::string& b);

} // namespace Utils
