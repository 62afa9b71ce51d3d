#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace testsupport {

class MosquittoBroker;

// The vek executable as a child process between a device broker and an OBU
// broker, with its settings file, serial number and every file it writes in
// a temporary folder of its own. The folder outlives restarts, so a second
// start finds what the first one left behind. Standard error is collected.
class VekProcess
{
public:
    explicit VekProcess(const QString& binary, const QString& serial = QStringLiteral("SN40"));
    ~VekProcess();

    // A setting written to the settings file at the next start, by its key
    // ("validator/db_name"); replaces one given before or the folder default.
    void set(const QString& key, const QVariant& value) { m_settings.insert(key, value); }

    // An environment variable for the next start (on top of the caller's).
    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }

    // The log level given with -v (3, everything, by default; negative: the
    // program's own default), and whether standard error is kept at all
    // (long runs drop it).
    void setLogLevel(int level) { m_logLevel = level; }
    void setKeepLog(bool keep) { m_keepLog = keep; }

    // A program vek is started under, with its arguments (valgrind and its
    // options, for instance); empty, the default: vek itself. pid() is then
    // the wrapper's.
    void setWrapper(const QStringList& command) { m_wrapper = command; }
    // Another vek executable for the next start (another build of it).
    void setBinary(const QString& binary) { m_binary = binary; }

    // Writes the settings file and starts vek; true once the process runs.
    bool start(const MosquittoBroker& device, const MosquittoBroker& obu);
    // Starts again with the same folder and settings (after stop or kill).
    bool restart();
    // SIGTERM, then waits; true on a clean exit with code 0.
    bool stop(int timeoutMs = 30000);
    // SIGKILL, then waits for the process to be gone.
    void kill();
    void signal(int number);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

    // Everything vek wrote on standard error since the first start.
    QString log();
    // Waits until the log holds text (counting from `from` characters in).
    bool logged(const QString& text, int timeoutMs = 30000, int from = 0);
    // SIGKILL as soon as the log holds text (counting from `from`), looking
    // every millisecond so that a short step is caught while it runs; false
    // when the text did not come in time (the process is killed anyway).
    bool killWhenLogged(const QString& text, int timeoutMs = 30000, int from = 0);
    // Resident set size in kB from /proc, -1 when not running.
    qint64 residentKb() const;

    QString folder() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString settingsFile() const { return filePath(QStringLiteral("vek.conf")); }
    // The local store of tickets validated elsewhere.
    QString ticketsDb() const { return filePath(QStringLiteral("tickets.sqlite")); }
    // Root of the back office's files and databases.
    QString backOfficeRoot() const { return filePath(QStringLiteral("tulvan")); }
    QString serial() const { return m_serial; }

private:
    bool writeSettings() const;
    bool launch();

    QString m_binary;
    QString m_serial;
    QTemporaryDir m_dir;
    QMap<QString, QVariant> m_settings;
    QMap<QString, QString> m_environment;
    QStringList m_wrapper;
    QProcess m_process;
    QString m_log;
    int m_logLevel = 3;
    bool m_keepLog = true;
};

} // namespace testsupport
