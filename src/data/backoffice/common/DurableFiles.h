#pragma once

#include <QString>

namespace tulvan {

// A file replaced by renaming a new one over it (QSaveFile, QSettings)
// survives a power cut only once the rename itself is on disk, that is once
// the folder holding it has been synced.
namespace DurableFiles {

// Syncs the folder's entries to disk. True when done, or when the file
// system cannot sync a folder at all; false (with the reason in
// errorText) when the sync failed.
bool syncFolder(const QString& folder, QString* errorText = nullptr);
// The same for the folder holding filePath.
bool syncFolderOf(const QString& filePath, QString* errorText = nullptr);

} // namespace DurableFiles
} // namespace tulvan
