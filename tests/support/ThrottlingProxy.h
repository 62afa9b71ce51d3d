#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>

namespace testsupport {

class ThrottlingRelay;

// A slow link in front of a broker: a loopback TCP proxy that passes on what
// a client sends at once and what the broker sends at a set rate (bytes per
// second), in small steps, so that the client's socket runs dry between
// them. It reads from the broker only as fast as it passes bytes on, so the
// broker's writes back up as they would on the real link, and a broker that
// ends the connection is heard only after the bytes it sent before. stall()
// stops the broker's side altogether: the client hears nothing more.
//
// The proxy runs on a thread of its own: its pace does not depend on the
// test's thread, which may be busy reading.
class ThrottlingProxy
{
public:
    ThrottlingProxy(const QString& host, quint16 port, qint64 bytesPerSecond);
    ~ThrottlingProxy();

    ThrottlingProxy(const ThrottlingProxy&) = delete;
    ThrottlingProxy& operator=(const ThrottlingProxy&) = delete;

    // Listens on 127.0.0.1, a free port.
    bool start();
    quint16 port() const { return m_port; }

    void stall() { m_stalled = true; }
    // From now on the broker's bytes pass at this rate; below 1 a byte
    // passes every 1 / rate seconds.
    void setRate(double bytesPerSecond) { m_rate = bytesPerSecond; }
    // Bytes the clients have sent, and bytes passed on to them, so far.
    qint64 clientBytes() const { return m_clientBytes; }
    qint64 brokerBytes() const { return m_brokerBytes; }
    // Milliseconds since bytes last passed to the broker, and to a client
    // (since the proxy was made when none have).
    qint64 msecsSinceClientBytes() const { return m_clock.elapsed() - m_clientBytesAtMs; }
    qint64 msecsSinceBrokerBytes() const { return m_clock.elapsed() - m_brokerBytesAtMs; }

private:
    friend class ThrottlingRelay;

    const QString m_host;
    const quint16 m_brokerPort;
    std::atomic<double> m_rate;
    quint16 m_port = 0;
    std::atomic<bool> m_stalled{false};
    std::atomic<qint64> m_clientBytes{0};
    QElapsedTimer m_clock;
    std::atomic<qint64> m_clientBytesAtMs{0};
    std::atomic<qint64> m_brokerBytesAtMs{0};
    std::atomic<qint64> m_brokerBytes{0};
    QThread m_thread;
    ThrottlingRelay* m_relay = nullptr;
};

} // namespace testsupport
