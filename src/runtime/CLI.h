#pragma once

#include <QString>
#include <QVariantMap>

namespace manager {

// Reads the process's command-line options into a small map and writes the
// start line of the process to the log.
class CLI
{
public:
    // An empty name means Qt's application name.
    explicit CLI(const QString& name = QString());

    // Only the options given: "level" (int), "stderr", "color", "save" (true)
    // and "conf" (text). Ends the process for help, version and every error.
    QVariantMap parse() const;

private:
    QString m_name;
};

} // namespace manager
