#pragma once

#include <cstdint>

struct stat;
class QString;

namespace manager {

// What tells a file on disk from its earlier states: a stat costs far less
// than reading the file again. A file rewritten in place with the same size
// within one tick of the file system's clock keeps its stamp.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    static FileStamp of(const char* path);
    static FileStamp of(const QString& path);
    static FileStamp from(const struct stat& info);

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

} // namespace manager
