/*
 * Runs a private mosquitto MQTT broker as a child process for tests. Its configuration, password
 * file, security-plugin data and log all live in the object's temporary folder m_dir.
 * requirePassword and refuseSubscriptions only write files and set flags that writeConfig reads,
 * so they take effect at the next start or restart. start picks a free loopback port, writes the
 * config, launches the process and waits until the broker accepts TCP connections. freeze and thaw
 * stop and resume the running process with signals, and stop thaws it before terminating it.
 */
#include "support/MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A test that crashes or is killed by its time-out takes its broker along:
// the kernel ends the broker when the test process goes. Its own session
// keeps a frozen broker frozen: signals for the test's process group (among
// them the SIGCONT sent to an orphaned group) do not reach it.
class BrokerProcess : public QProcess
{
protected:
    // Executed in the forked child before exec, so only the broker, not the test, gets the new
    // session and the death signal.
    void setupChildProcess() override
    {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
};

// Uses the first path that exists, otherwise the bare name, which QProcess looks up on PATH.
QString brokerProgram()
{
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QStringLiteral("mosquitto");
}

// Looks through several multiarch library folders; if none has the plugin, the bare file name goes
// into the config.
QString dynamicSecurityPlugin()
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so",
                             "/usr/lib/aarch64-linux-gnu/mosquitto_dynamic_security.so",
                             "/usr/lib/arm-linux-gnueabihf/mosquitto_dynamic_security.so",
                             "/usr/lib/i386-linux-gnu/mosquitto_dynamic_security.so",
                             "/usr/lib/mosquitto_dynamic_security.so"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QStringLiteral("mosquitto_dynamic_security.so");
}

// Run as root, mosquitto would change to its own user, which may not read
// our temporary folder: it is told to stay the user we are.
QString currentUserName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

// Binds port 0 so the system picks a free port, then releases it. Another process may take the
// port before the broker binds it, which start's retry loop allows for. Returns 0 when no port
// could be bound.
quint16 MosquittoBroker::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// -c creates the file anew and -b takes the password from the arguments; any older file is removed
// first, so only the last user set this way can log in. The tool gets ten seconds, and any failure
// or non-zero exit returns false.
bool MosquittoBroker::requirePassword(const QString& user, const QString& password)
{
    if (!m_dir.isValid())
        return false;
    const QString file = m_dir.filePath(QStringLiteral("passwd"));
    QFile::remove(file);
    QProcess tool;
    // Arguments straight to the program: no shell sees the password.
    tool.start(QStringLiteral("mosquitto_passwd"),
               {QStringLiteral("-c"), QStringLiteral("-b"), file, user, password});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return false;
    m_passwordRequired = true;
    return true;
}

// The JSON puts anonymous clients in a group whose role denies subscriptions matching pattern,
// while the default ACL access allows everything else. It takes effect only at the next start.
bool MosquittoBroker::refuseSubscriptions(const QString& pattern)
{
    if (!m_dir.isValid())
        return false;
    // The dynamic-security plugin answers a refused SUBSCRIBE with 0x80; the
    // plain ACL file lets every subscription through.
    QJsonObject deny;
    deny.insert(QStringLiteral("acltype"), QStringLiteral("subscribePattern"));
    deny.insert(QStringLiteral("topic"), pattern);
    deny.insert(QStringLiteral("priority"), 1);
    deny.insert(QStringLiteral("allow"), false);
    QJsonObject role;
    role.insert(QStringLiteral("rolename"), QStringLiteral("limits"));
    role.insert(QStringLiteral("acls"), QJsonArray({deny}));
    QJsonObject group;
    group.insert(QStringLiteral("groupname"), QStringLiteral("anonymous"));
    group.insert(QStringLiteral("roles"),
                 QJsonArray({QJsonObject({{QStringLiteral("rolename"), QStringLiteral("limits")}})}));
    QJsonObject defaults;
    for (const char* key : {"publishClientSend", "publishClientReceive", "subscribe", "unsubscribe"})
        defaults.insert(QString::fromLatin1(key), true);
    QJsonObject config;
    config.insert(QStringLiteral("defaultACLAccess"), defaults);
    config.insert(QStringLiteral("clients"), QJsonArray());
    config.insert(QStringLiteral("groups"), QJsonArray({group}));
    config.insert(QStringLiteral("roles"), QJsonArray({role}));
    config.insert(QStringLiteral("anonymousGroup"), QStringLiteral("anonymous"));
    QFile file(m_dir.filePath(QStringLiteral("dynamic-security.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QJsonDocument(config).toJson();
    if (file.write(text) != text.size())
        return false;
    m_subscriptionsLimited = true;
    return true;
}

bool MosquittoBroker::writeConfig()
{
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    text += "listener " + QByteArray::number(m_port) + " " + m_address.toLatin1() + "\n";
    text += "persistence false\n";
    if (m_tcpNoDelay)
        text += "set_tcp_nodelay true\n";
    text += "log_dest stderr\n";
    text += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    text += "log_type subscribe\nlog_type unsubscribe\n";
    text += "connection_messages true\n";
    if (geteuid() == 0)
        text += "user " + currentUserName().toLocal8Bit() + "\n";
    if (m_passwordRequired) {
        text += "allow_anonymous false\n";
        text += "password_file " + m_dir.filePath(QStringLiteral("passwd")).toLocal8Bit() + "\n";
    } else {
        text += "allow_anonymous true\n";
    }
    if (m_subscriptionsLimited) {
        text += "plugin " + dynamicSecurityPlugin().toLocal8Bit() + "\n";
        text += "plugin_opt_config_file "
            + m_dir.filePath(QStringLiteral("dynamic-security.json")).toLocal8Bit() + "\n";
    }
    return config.write(text) == text.size();
}

// A new process is created for each launch. Output and errors are appended to one log, so log()
// shows every run since the folder was made. A broker that starts but never accepts connections is
// stopped, so a failed launch leaves no process behind.
bool MosquittoBroker::launch()
{
    if (!writeConfig())
        return false;
    m_process.reset(new BrokerProcess);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("broker.log")), QIODevice::Append);
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("broker.log")), QIODevice::Append);
    m_process->start(brokerProgram(), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(5000))
        return false;
    // A freshly started process is never frozen.
    m_frozen = false;
    if (waitUntilAccepting(5000))
        return true;
    stop();
    return false;
}

// An already running broker is left alone. Once chosen, a port is kept, so restart comes back on
// the same port where clients still dial. Only a first start probes, trying up to five free ports.
bool MosquittoBroker::start()
{
    if (!m_dir.isValid())
        return false;
    if (isRunning())
        return true;
    if (m_port != 0)
        return launch();
    // A port found free may be taken by another test before the broker binds
    // it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        if (m_port != 0 && launch())
            return true;
    }
    m_port = 0;
    return false;
}

// Tries a probe connection each round. Between rounds, waitForFinished(20) both paces the loop and
// notices a broker that has exited.
bool MosquittoBroker::waitUntilAccepting(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!isRunning())
            return false; // it gave up, e.g. on a port in use
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(m_address), m_port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        if (m_process->waitForFinished(20))
            return false;
    }
    return false;
}

// Does nothing when no process exists. The process is thawed first because a stopped process
// cannot act on SIGTERM; if it has not finished after five seconds, SIGKILL follows.
void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        thaw();
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_frozen = false;
}

bool MosquittoBroker::restart()
{
    stop();
    return start();
}

// SIGSTOP cannot be caught, so the broker halts at once with its connections still open. m_frozen
// keeps the signal from being sent twice.
void MosquittoBroker::freeze()
{
    if (pid() > 0 && !m_frozen) {
        ::kill(pid_t(pid()), SIGSTOP);
        m_frozen = true;
    }
}

// The flag is cleared even when no process runs, so a later launch starts unfrozen.
void MosquittoBroker::thaw()
{
    if (pid() > 0 && m_frozen)
        ::kill(pid_t(pid()), SIGCONT);
    m_frozen = false;
}

qint64 MosquittoBroker::pid() const
{
    // 0 would stand for the whole process group in kill().
    return isRunning() ? m_process->processId() : 0;
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Reads the whole log of every run; returns an empty array when the file cannot be opened.
QByteArray MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace testsupport
