#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace testsupport {

// A real mosquitto broker of the test's own, listening on a free loopback
// port with a configuration in a temporary folder (never port 1883, never a
// broker the test did not start). Optionally it asks for a user name and
// password, kept in a password file made with mosquitto_passwd, or refuses
// subscriptions to some topics. It can be stopped, frozen (SIGSTOP) and
// thawed (SIGCONT), and restarted on the same port; the destructor stops it
// and removes its folder.
//
// The broker runs in a session of its own: the SIGCONT the kernel sends to
// every process of an orphaned process group (a test run in the background
// whose shell has gone) never thaws it behind the test's back.
//
// The broker writes its log (connections, subscriptions) to log(), which
// survives restarts.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();

    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Before start(): only this user with this password may connect.
    bool requirePassword(const QString& user, const QString& password);
    // Before start(): subscriptions whose filter falls under the pattern are
    // refused in the SUBACK (0x80); everything else is allowed.
    bool refuseSubscriptions(const QString& pattern);
    // Before start(): the broker sends without waiting to fill TCP segments
    // (mosquitto's set_tcp_nodelay); off by default, as in mosquitto.
    void setTcpNoDelay(bool on) { m_tcpNoDelay = on; }
    // Before start(): listen on another loopback address (127.0.0.2 is a
    // host other than 127.0.0.1) and, when given, on this port (a second
    // broker on the same port as another one on another address).
    void listenOn(const QString& address, quint16 port = 0)
    {
        m_address = address;
        m_port = port;
    }

    // Starts the broker and waits until it accepts connections. The port is
    // chosen at the first start and kept for every later one.
    bool start();
    // Stops it (thawing it first when frozen) and waits for its end.
    void stop();
    bool restart();
    void freeze();
    void thaw();

    bool isRunning() const;
    // The broker's process id while it runs, else 0.
    qint64 pid() const;
    bool isFrozen() const { return m_frozen; }
    QString host() const { return m_address; }
    quint16 port() const { return m_port; }
    QString folder() const { return m_dir.path(); }
    QByteArray log() const;

    // A loopback port nobody listens on at the moment of the call.
    static quint16 freePort();

private:
    bool writeConfig();
    bool launch();
    bool waitUntilAccepting(int timeoutMs) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_address = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
    bool m_frozen = false;
    bool m_tcpNoDelay = false;
    bool m_passwordRequired = false;
    bool m_subscriptionsLimited = false;
};

} // namespace testsupport
