/*
 * Splits and joins byte-text paths: the split helpers cut at the last "/" or "\", so "dir/f" gives
 * "f" and "dir", and combinePath joins with one "/", so ("a", "/b") gives "a/b" and ("", "b")
 * gives "b".
 */
#include "runtime/Utils.h"

namespace Utils {

namespace {
constexpr const char* kSeparators = "/\\";
}

std::string getFilenameFromFilepath(const std::string& path)
{
    const auto pos = path.find_last_of(kSeparators);
    if (pos == std::string::npos)
        return path;
    return path.substr(pos + 1);
}

std::string getPathFromFilepath(const std::string& path)
{
    const auto pos = path.find_last_of(kSeparators);
    if (pos == std::string::npos)
        return path;
    return path.substr(0, pos);
}

std::string combinePath(const std::string& a, const std::string& b)
{
    if (b.empty())
        return a;
    std::string result = a;
    if (!a.empty() && a.back() != '/')
        result += '/';
    if (b.front() == '/')
        result.append(b, 1, std::string::npos);
    else
        result += b;
    return result;
}

} // namespace Utils
