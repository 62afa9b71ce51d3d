#pragma once

#include <QString>

#include <map>
#include <utility>
#include <vector>

// Readers of the on-board unit's announcement files in its asset directory:
// "route-index.json" (the valid destination files), the numbered
// destination files (stops of one route with their announcement ids) and
// "pa.json" (announcement id -> audio file name under "pa/audio/").
//
// Stateless: every call reads its files again and keeps nothing. A file that
// cannot be read gives an empty result and a log line, never an error.
class TmsParsers
{
public:
    // public stop code -> (this-stop, next-stop) announcement id; 0 = none
    using StopAnnouncementIds = std::map<int, std::pair<int, int>>;
    // public stop code -> (this-stop, next-stop) audio file name; empty = none
    using StopAnnouncementFiles = std::map<int, std::pair<QString, QString>>;

    TmsParsers() = delete;

    // The index numbers of the valid destination files.
    static std::vector<int> routeIndex(const QString& assetDir);

    // The stops of the route's destination file with the largest destination
    // id, among the listed files that describe that route.
    static StopAnnouncementIds destinations(const QString& assetDir, const std::vector<int>& indexes,
                                            int publicRouteId);

    // announcement id -> audio file name
    static std::map<int, QString> paJson(const QString& assetDir);

    // The three files joined for one route.
    static StopAnnouncementFiles assetData(const QString& assetDir, int publicRouteId);
};
