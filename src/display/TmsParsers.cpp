/*
 * Builds, from an asset directory, the audio file names announced at each stop of one public
 * route. assetData runs three reads in order: routeIndex takes the index numbers from
 * route-index.json; destinations scans the JSON files whose names start with one of those numbers
 * and whose routeCode matches, collecting this-stop and next-stop announcement ids per stop code;
 * and paJson maps announcement keys in pa.json to audio system names. assetData then joins the ids
 * to the names. Each step returns an empty result on failure, and assetData stops at the first
 * empty one, logging every decision with a common prefix.
 */
#include "display/TmsParsers.h"

#include "runtime/MqttClient.h"
#include "runtime/Utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// This prefix opens every log line written here, so the parser's messages can be picked out of the
// shared log.
const QString TmsParsersTag = QStringLiteral("[announcer::tms_parser] ");

// The announcement keys of a stop and the file type of audio recordings.
const QString ThisStopKey = QStringLiteral("2");
const QString NextStopKey = QStringLiteral("3");
const QString AudioFileType = QStringLiteral("7");

// A number written as text; anything else (not a number, another JSON type)
// reads 0.
int numberFromText(const QJsonValue& value)
{
    // The text is read in base 10, so "042" reads 42 and "4a" reads 0. A routeCode stored as a
    // JSON number also reads 0, so it matches only a publicRouteId of 0.
    return value.toString().toInt(nullptr, 10);
}

// The destination id: a JSON number within the unsigned 32-bit range, else 0
// (a cast of a negative or too large double would be undefined).
quint32 unsignedId(const QJsonValue& value)
{
    // A missing id or a non-number reads 0.0 here. The negated comparison also rejects NaN, and
    // fractions are truncated, so 7.9 gives 7.
    const double number = value.toDouble();
    if (!(number >= 0) || number >= 4294967296.0)
        return 0;
    return static_cast<quint32>(number);
}

// Reads and parses one of the two index files; false (with the log line)
// when it cannot be opened or parsed.
bool readJsonFile(const QString& path, QJsonDocument* document)
{
    qInfo().noquote().nospace() << TmsParsersTag << "Parsing " << path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote().nospace() << TmsParsersTag << "Could not open " << path;
        return false;
    }
    QJsonParseError error{};
    *document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << TmsParsersTag << "Could not parse " << path;
        return false;
    }
    return true;
}

// The index number a destination file's name starts with: the part before
// its first dot, when that is a decimal integer.
bool indexFromFileName(const QString& fileName, int* index)
{
    // Only the text before the first dot is tested, so "12.json" and "12.v2.json" both give 12,
    // while "r12.json" fails. The ok flag still rejects digit runs too large for an int.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    const QString head = fileName.section(QLatin1Char('.'), 0, 0);
    if (!decimal.match(head).hasMatch())
        return false;
    bool ok = false;
    *index = head.toInt(&ok, 10);
    return ok;
}

} // namespace

// Collects the keys of the "indexes" object in route-index.json as integers; the values under
// those keys are not read. assetData treats an empty list as failure and stops there.
std::vector<int> TmsParsers::routeIndex(const QString& assetDir)
{
    const QString path = manager::MqttClient::combinePath(assetDir, QStringLiteral("route-index.json"));
    QJsonDocument document;
    if (!readJsonFile(path, &document))
        return {};
    // A top-level array or a null document gives an empty object here, so it is reported as
    // lacking indexes.
    const QJsonObject root = document.object();
    const auto indexes = root.constFind(QLatin1String("indexes"));
    if (indexes == root.constEnd()) {
        qCritical().noquote().nospace() << TmsParsersTag << path << " does not contain indexes";
        return {};
    }
    std::vector<int> result;
    // If "indexes" is not an object, toObject yields an empty one, and the result is empty without
    // a log line of its own.
    const QStringList keys = indexes.value().toObject().keys();
    result.reserve(static_cast<size_t>(keys.size()));
    for (const QString& key : keys)
        result.push_back(key.toInt(nullptr, 10));
    qInfo().noquote().nospace() << TmsParsersTag << "route-index.json contained " << result.size() << " indexes";
    return result;
}

// Scans the asset directory for destination files of the given route and collects the this-stop
// and next-stop announcement ids for each stop code. Only the destination with the largest id is
// returned.
TmsParsers::StopAnnouncementIds TmsParsers::destinations(const QString& assetDir,
                                                         const std::vector<int>& indexes,
                                                         int publicRouteId)
{
    const QStringList fileNames =
        QDir(assetDir).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot);
    qInfo().noquote().nospace() << TmsParsersTag << "Scanning *.json files for PublicRouteId = " << publicRouteId;

    // destination id -> its stops; an id enters only with a first announcement
    std::map<quint32, StopAnnouncementIds> found;
    for (const QString& fileName : fileNames) {
        const QString path = QString::fromStdString(
            Utils::combinePath(assetDir.toStdString(), fileName.toStdString()));
        // Each reason string opens with a quote mark that closes the one after "Skipping", so the
        // path is printed in quotes; the QDebug stream passed in sets the log level.
        const auto skip = [&path](QDebug log, const char* reason) {
            log.noquote().nospace() << TmsParsersTag << "Skipping '" << path << reason;
        };

        int index = 0;
        if (!indexFromFileName(fileName, &index)) {
            skip(qInfo(), "': Filename does not start with integer");
            continue;
        }
        if (std::find(indexes.cbegin(), indexes.cend(), index) == indexes.cend()) {
            skip(qDebug(), "': Not in known index list");
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            skip(qInfo(), "': Could not open file");
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || document.isNull()) {
            skip(qInfo(), "': Could not parse json");
            continue;
        }
        if (!document.isArray()) {
            skip(qInfo(), "': is not an array");
            continue;
        }
        const QJsonArray array = document.array();
        // A destination file must be a JSON array holding exactly one object; anything else is
        // skipped with an info line.
        if (array.size() != 1) {
            skip(qInfo(), "': size of array is not 1");
            continue;
        }
        if (!array.at(0).isObject()) {
            skip(qInfo(), "': item 1 is not object");
            continue;
        }
        const QJsonObject destination = array.at(0).toObject();
        if (!destination.contains(QLatin1String("routeCode"))) {
            skip(qInfo(), "': does not contain 'routeCode'");
            continue;
        }
        const int routeCode = numberFromText(destination.value(QLatin1String("routeCode")));
        if (routeCode != publicRouteId) {
            qDebug().noquote().nospace() << TmsParsersTag << "Skipping '" << path
                                         << "': PublicRouteId does not match. " << "Expected "
                                         << publicRouteId << ", has " << routeCode;
            continue;
        }

        // Files with a missing or out-of-range id all share id 0, so they merge into one entry of
        // found.
        const quint32 id = unsignedId(destination.value(QLatin1String("id")));
        qInfo().noquote().nospace() << TmsParsersTag << "Found destination file with PublicRouteId="
                                    << publicRouteId << " (id=" << id << "): " << path;
        int announcements = 0;
        const QJsonArray stops = destination.value(QLatin1String("stops")).toArray();
        // A stops value that is not an array reads as empty, and a non-object element reads as an
        // empty object, which the stopAnnouncements check then skips.
        for (const QJsonValue& element : stops) {
            const QJsonObject stop = element.toObject();
            const auto stopAnnouncements = stop.constFind(QLatin1String("stopAnnouncements"));
            if (stopAnnouncements == stop.constEnd())
                continue;
            const int stopCode = numberFromText(stop.value(QLatin1String("stopCode")));
            const QJsonObject ids = stopAnnouncements.value().toObject();
            if (ids.contains(ThisStopKey)) {
                // operator[] creates the destination and stop entries on first write. A stop with
                // only one of the two keys keeps the other side at its default, and a later file
                // with the same id and stop code overwrites the earlier ids.
                found[id][stopCode].first = ids.value(ThisStopKey).toInt();
                ++announcements;
            }
            if (ids.contains(NextStopKey)) {
                found[id][stopCode].second = ids.value(NextStopKey).toInt();
                ++announcements;
            }
        }
        // The count covers both keys in every stop of this file, so a file whose stops lack
        // stopAnnouncements is logged as critical but is not skipped.
        if (announcements > 0)
            qInfo().noquote().nospace() << TmsParsersTag << "Destination file '" << path << "' contained "
                                        << announcements << " announcements";
        else
            qCritical().noquote().nospace() << TmsParsersTag << "Destination file '" << path
                                            << "' did not contain any announcements";
    }

    if (found.empty()) {
        qCritical().noquote().nospace() << TmsParsersTag << "No announcements found for PublicRouteId="
                                        << publicRouteId;
        return {};
    }
    qInfo().noquote().nospace() << TmsParsersTag << "Found the following " << found.size() << " indexes:";
    for (const auto& destination : found)
        qInfo().noquote().nospace() << TmsParsersTag << "  - " << destination.first;
    // found is ordered by id, so crbegin picks the largest; for example, ids 5 and 12 select 12.
    // The stops of every other matching destination are dropped.
    const auto selected = found.crbegin();
    qInfo().noquote().nospace() << TmsParsersTag << "Selecting index " << selected->first << " with "
                                << selected->second.size() << " announcements";
    return selected->second;
}

// Maps each key of the "absas" object in pa.json, read as an integer, to the systemName of the
// audio file in its first recording. Keys without recordings or without an audio file are left
// out.
std::map<int, QString> TmsParsers::paJson(const QString& assetDir)
{
    const QString path = manager::MqttClient::combinePath(assetDir, QStringLiteral("pa.json"));
    QJsonDocument document;
    if (!readJsonFile(path, &document))
        return {};
    const QJsonObject root = document.object();
    const auto absas = root.constFind(QLatin1String("absas"));
    if (absas == root.constEnd()) {
        qCritical().noquote().nospace() << TmsParsersTag << path << " does not contain absas";
        return {};
    }

    std::map<int, QString> names;
    const QJsonObject announcements = absas.value().toObject();
    for (auto it = announcements.constBegin(); it != announcements.constEnd(); ++it) {
        const QString& key = it.key();
        const QJsonArray recordings =
            it.value().toObject().value(QLatin1String("announcements")).toArray();
        if (recordings.isEmpty()) {
            qWarning().noquote().nospace() << TmsParsersTag << "Key " << key
                                           << " does not contain any announcements";
            continue;
        }
        // Only the first recording counts, even when a later one has audio.
        const QJsonObject recording = recordings.at(0).toObject();
        // The code is read only for the warning below.
        const int code = numberFromText(recording.value(QLatin1String("code")));
        const QJsonObject files = recording.value(QLatin1String("files")).toObject();
        const auto audio = files.constFind(AudioFileType);
        if (audio == files.constEnd()) {
            qWarning().noquote().nospace() << TmsParsersTag << "Announcement '" << code
                                           << "' is not of type 'audio(7): ignoring'";
            continue;
        }
        // Keys that read as the same integer share one entry, and the later key in sorted order
        // wins, so "7" replaces "07". A missing systemName stores an empty name that still counts.
        names[key.toInt(nullptr, 10)] =
            audio.value().toObject().value(QLatin1String("systemName")).toString();
    }
    qInfo().noquote().nospace() << TmsParsersTag << "pa.json contained " << names.size()
                                << " announcements for all routes";
    return names;
}

// Runs the three reads in order and returns an empty result at the first one that yields nothing.
// For example, a missing route-index.json skips both the directory scan and pa.json.
TmsParsers::StopAnnouncementFiles TmsParsers::assetData(const QString& assetDir, int publicRouteId)
{
    const std::vector<int> indexes = routeIndex(assetDir);
    if (indexes.empty())
        return {};
    const StopAnnouncementIds stops = destinations(assetDir, indexes, publicRouteId);
    if (stops.empty())
        return {};
    const std::map<int, QString> names = paJson(assetDir);
    if (names.empty()) {
        qCritical().noquote().nospace() << TmsParsersTag << "No announcements were found";
        return {};
    }

    // An id absent from pa.json logs a warning naming the side (TSA for this stop, NSA for next
    // stop) and gives an empty name, so the stop stays in the result with that file name blank.
    const auto nameOf = [&](int announcementId, const char* kind) {
        const auto name = names.find(announcementId);
        if (name != names.cend())
            return name->second;
        qWarning().noquote().nospace() << TmsParsersTag << "pa.json did not contain an audio " << kind
                                       << " for (PublicRouteId=" << publicRouteId << ")";
        return QString();
    };
    StopAnnouncementFiles result;
    for (const auto& stop : stops) {
        const QString thisStop = nameOf(stop.second.first, "TSA");
        const QString nextStop = nameOf(stop.second.second, "NSA");
        // The result is keyed by stop code like the ids, so each stop of the selected destination
        // appears once, with its pair of file names.
        result[stop.first] = std::make_pair(thisStop, nextStop);
    }
    if (result.empty())
        qCritical().noquote().nospace() << TmsParsersTag << "No announcements were found";
    return result;
}
