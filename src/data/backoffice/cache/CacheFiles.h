#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

namespace tulvan {

// File helpers shared by the route and fare caches.
namespace CacheFiles {

// "dd/MM/yyyy hh:mm:ss", the back office's date form.
QString dateFormat();

// Reads a date stored under key in ".sync" of folder (default
// "01/01/1970 00:00:00"), logging it at debug level after tag.
QDateTime readSyncDate(const QString& folder, const QString& key, const QString& tag);
// Stores the date (empty text when it is not valid) and flushes at once,
// its folder synced after.
void writeSyncDate(const QString& folder, const QString& key, const QDateTime& date,
                   const QString& tag);

// Writes the object as indented JSON to a temporary file beside path and
// renames it over path, so a power cut leaves the old file or the new one;
// returns once the file and its folder are synced to disk. Logs and
// returns false on failure.
bool writeJsonAtomically(const QString& path, const QJsonObject& object, const QString& tag);

// A file whose top-level members are arrays of objects (the caches' tables):
// each member hands its elements, in order, to the sink it is given.
using JsonElementSink = std::function<void(const QJsonObject&)>;
using JsonArrayMember = std::function<void(const JsonElementSink&)>;
using JsonArrayMembers = QMap<QString, JsonArrayMember>;

// The object made of the members.
QJsonObject jsonArraysObject(const JsonArrayMembers& members);

// Writes the same bytes as writeJsonAtomically(path,
// jsonArraysObject(members), tag), element by element, so that neither the
// whole object nor its whole text is ever held in memory.
bool writeJsonArraysAtomically(const QString& path, const JsonArrayMembers& members, const QString& tag);

// Timer limits: minutes to a timer period in ms, clamped to what QTimer takes.
int periodMs(int minutes);

} // namespace CacheFiles
} // namespace tulvan
