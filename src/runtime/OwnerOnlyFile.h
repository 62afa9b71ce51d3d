#pragma once

#include <QString>

namespace manager {

// The settings file holds broker passwords and the back-office key, so it is
// kept readable and writable by its owner only (mode 0600).
// Creates the file empty with that mode when it is missing (create true) and
// narrows the mode of an existing file. False when the file could not be made
// or its mode not set.
bool makeOwnerOnly(const QString& path, bool create);

} // namespace manager
