/*
 * Runs vek as a child process inside its own temporary folder. start() adds folder defaults under
 * the caller's settings, writes the serial-number and INI files, then launches the binary,
 * possibly under a wrapper, with HOME and XDG_CONFIG_HOME set to the folder. restart() only kills
 * and launches again, reusing the files already written. Standard error is appended to m_log
 * whenever log() is called, including after stop() and kill(), so output from just before exit is
 * kept.
 */
#include "VekProcess.h"

#include "MosquittoBroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace testsupport {

VekProcess::VekProcess(const QString& binary, const QString& serial)
    : m_binary(binary), m_serial(serial)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

VekProcess::~VekProcess()
{
    kill();
}

bool VekProcess::start(const MosquittoBroker& device, const MosquittoBroker& obu)
{
    if (!m_dir.isValid())
        return false;
    // Everything vek writes stays in the folder; the caller's settings win.
    const QMap<QString, QVariant> folderDefaults{
        {QStringLiteral("vek/device_port"), device.port()},
        {QStringLiteral("vek/obu_port"), obu.port()},
        {QStringLiteral("ui/emulated"), false},
        {QStringLiteral("announcer/messages_dir"), filePath(QStringLiteral("messages"))},
        {QStringLiteral("validator/db_name"), ticketsDb()},
        {QStringLiteral("tulvan/storagePath"), backOfficeRoot()},
        {QStringLiteral("qr/master_key_file"), filePath(QStringLiteral("qr_master.key"))},
    };
    for (auto it = folderDefaults.cbegin(); it != folderDefaults.cend(); ++it) {
        // Keys the caller set with set() before start() are kept; only missing ones get the folder
        // default.
        if (!m_settings.contains(it.key()))
            m_settings.insert(it.key(), it.value());
    }
    return writeSettings() && launch();
}

bool VekProcess::restart()
{
    kill();
    return launch();
}

bool VekProcess::writeSettings() const
{
    QFile serial(filePath(QStringLiteral("serialnumber")));
    if (!serial.open(QIODevice::WriteOnly) || serial.write(m_serial.toUtf8() + '\n') <= 0)
        return false;
    serial.close();
    QSettings file(settingsFile(), QSettings::IniFormat);
    // Cleared first, so keys left by an earlier file in the folder do not linger.
    file.clear();
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
        file.setValue(it.key(), it.value());
    file.sync();
    return file.status() == QSettings::NoError;
}

bool VekProcess::launch()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VEK_SERIALNUMBER_FILE"), filePath(QStringLiteral("serialnumber")));
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir.path());
    QStringList arguments{QStringLiteral("-e")};
    if (m_logLevel >= 0)
        arguments << QStringLiteral("-v") << QString::number(m_logLevel);
    arguments << QStringLiteral("-f") << settingsFile();
    // Standard error then goes to the null device, so log() has nothing new to read.
    if (!m_keepLog)
        m_process.setStandardErrorFile(QProcess::nullDevice());
    if (m_wrapper.isEmpty())
        m_process.start(m_binary, arguments);
    else
        m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{m_binary} + arguments);
    return m_process.waitForStarted(10000);
}

bool VekProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return false;
    signal(SIGTERM);
    if (!m_process.waitForFinished(timeoutMs))
        return false;
    // Collects the last of standard error into m_log while the finished process still holds it.
    log();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void VekProcess::kill()
{
    if (!isRunning())
        return;
    signal(SIGKILL);
    m_process.waitForFinished(10000);
    log();
}

void VekProcess::signal(int number)
{
    // Only to the process started here: a pid of 0 would reach the whole
    // process group, the test runner among it.
    const qint64 pid = m_process.processId();
    if (isRunning() && pid > 0)
        ::kill(static_cast<pid_t>(pid), number);
}

QString VekProcess::log()
{
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

bool VekProcess::logged(const QString& text, int timeoutMs, int from)
{
    QElapsedTimer clock;
    clock.start();
    // log() is read again on every poll. qWait keeps the event loop running, so the test's peers
    // keep answering.
    while (log().indexOf(text, from) < 0) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool VekProcess::killWhenLogged(const QString& text, int timeoutMs, int from)
{
    QElapsedTimer clock;
    clock.start();
    int searched = from;
    bool found = false;
    // The loop ends on a match, on time-out or when vek exits by itself; kill() follows in every
    // case and does nothing if vek is already gone.
    while (!found && clock.elapsed() <= timeoutMs && isRunning()) {
        // The wait reads vek's standard error as it comes; the peers of the
        // test keep answering meanwhile.
        m_process.waitForReadyRead(1);
        QCoreApplication::processEvents();
        const QString all = log();
        // Each pass searches from `searched`, which trails the log's end by text.size()
        // characters. With 100 characters read and a 10-character text, the next search starts at
        // 90.
        found = all.indexOf(text, searched) >= 0;
        // Only what came since is searched next time (a match may straddle).
        searched = std::max(searched, int(all.size()) - int(text.size()));
    }
    kill();
    return found;
}

qint64 VekProcess::residentKb() const
{
    if (!isRunning())
        return -1;
    // Under a wrapper this reads the wrapper's memory, since processId() is the wrapper's pid.
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace testsupport
