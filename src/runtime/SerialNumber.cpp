#include "runtime/SerialNumber.h"

#include "runtime/FileStamp.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

std::string readFirstWord(const char* path)
{
    std::ifstream file(path);
    std::string word;
    if (file)
        file >> word;
    return word;
}

// What one thread last read, with the identity of the file it read: a
// stat costs far less than opening and reading the file, and several
// components ask for the number on every card tap.
struct LastRead {
    std::string path;
    manager::FileStamp stamp;
    std::string word;
    bool valid = false;

    bool describes(const std::string& otherPath, const struct stat& info) const
    {
        return valid && path == otherPath && stamp == manager::FileStamp::from(info);
    }
};

// A file changed this recently may change again within the same tick of
// the file system's clock (a few milliseconds, two seconds on some media),
// leaving its size and times as they were: it is read anew at every call
// until it has been left alone this long.
const time_t SettleSeconds = 3;

bool settled(const struct stat& info)
{
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    return info.st_ctim.tv_sec + SettleSeconds < now.tv_sec
           && info.st_mtim.tv_sec + SettleSeconds < now.tv_sec;
}

} // namespace

std::string getSerialNumber()
{
    const char* overridden = std::getenv("VEK_SERIALNUMBER_FILE");
    const char* path = (overridden && *overridden) ? overridden : "/etc/serialnumber";

    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || !settled(info))
        return readFirstWord(path);

    thread_local LastRead last;
    if (last.describes(path, info))
        return last.word;

    // Read after the stat: a file replaced meanwhile gives a new identity at
    // the next call, which reads it again.
    last.word = readFirstWord(path);
    last.path = path;
    last.stamp = manager::FileStamp::from(info);
    last.valid = true;
    return last.word;
}
