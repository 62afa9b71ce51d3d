// The OBU's announcement files as the announcer reads them from the asset
// folder: the first byte picks which of "route-index.json", the destination
// file "1.json" and "pa.json" the rest of the input becomes; the other two
// are known-good. The readers are asked for the route the files describe.

#include "common/FuzzSupport.h"

#include "display/TmsParsers.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QByteArray RouteIndex = R"({"indexes": {"1": {}, "2": {}}})";
const QByteArray Destination = R"([{"routeCode": "712", "id": 4, "stops": [
    {"stopCode": "1010", "stopAnnouncements": {"2": 100, "3": 101}},
    {"stopCode": "1020", "stopAnnouncements": {"3": 41}}]}])";
const QByteArray Pa = R"({"absas": {
    "100": {"announcements": [{"code": "1", "files": {"7": {"systemName": "tsa.mp3"}}}]},
    "101": {"announcements": [{"code": "2", "files": {"7": {"systemName": "nsa.mp3"}}}]}}})";

bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QByteArray content = vekfuzz::jsonFileBytes(data + 1, size - 1);
    if (vekfuzz::hasRepeatedJsonKey(content))
        return 0;
    const int role = data[0] % 3;
    if (!write(dir.filePath(QStringLiteral("route-index.json")), role == 0 ? content : RouteIndex)
        || !write(dir.filePath(QStringLiteral("1.json")), role == 1 ? content : Destination)
        || !write(dir.filePath(QStringLiteral("pa.json")), role == 2 ? content : Pa))
        std::abort();

    const TmsParsers::StopAnnouncementFiles files = TmsParsers::assetData(dir.path(), 712);
    for (const auto& stop : files)
        (void)(stop.second.first.size() + stop.second.second.size());
    // The route code of a fuzzed destination file is often another one.
    const std::vector<int> indexes = TmsParsers::routeIndex(dir.path());
    (void)TmsParsers::destinations(dir.path(), indexes, 0);
    return 0;
}
