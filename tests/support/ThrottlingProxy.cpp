#include "support/ThrottlingProxy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace testsupport {

namespace {

// The broker's bytes are passed on every few milliseconds.
constexpr int StepMs = 5;
// A step that comes late passes on what the rate allowed meanwhile, at most
// this many milliseconds' worth: on a loaded machine the link keeps its
// rate, yet a long pause is not made up in one burst.
constexpr int CatchUpMs = 100;
// Of the broker's bytes the proxy holds at most this many, and lets at most
// this many wait for the client: the rest backs up in the broker.
constexpr qint64 HeldBytes = 64 * 1024;

} // namespace

// Lives on the proxy's thread.
class ThrottlingRelay : public QObject
{
public:
    explicit ThrottlingRelay(ThrottlingProxy& proxy)
        : m_proxy(proxy)
    {
    }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        auto* steps = new QTimer(this);
        steps->setTimerType(Qt::PreciseTimer);
        QObject::connect(steps, &QTimer::timeout, this, [this] { step(); });
        steps->start(StepMs);
        m_clock.start();
        m_lastStepNs = m_clock.nsecsElapsed();
        return m_server->serverPort();
    }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> broker;
        double allowance = 0; // bytes the rate allows to pass now
        bool closing = false; // the broker's end passed on to the client
    };

    void accept()
    {
        while (QTcpSocket* client = m_server->nextPendingConnection()) {
            auto* broker = new QTcpSocket(this);
            broker->setReadBufferSize(HeldBytes);
            broker->connectToHost(m_proxy.m_host, m_proxy.m_brokerPort);
            if (!broker->waitForConnected(5000)) { // loopback: at once
                client->abort();
                client->deleteLater();
                broker->deleteLater();
                continue;
            }
            QObject::connect(client, &QTcpSocket::readyRead, broker, [this, client, broker] {
                const QByteArray bytes = client->readAll();
                m_proxy.m_clientBytes += bytes.size();
                m_proxy.m_clientBytesAtMs = m_proxy.m_clock.elapsed();
                broker->write(bytes);
            });
            // Whichever side ends, the other ends too; the broker's end
            // reaches the client behind the bytes it sent before (step()).
            QObject::connect(client, &QTcpSocket::disconnected, broker, &QTcpSocket::abort);
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QTcpSocket::disconnected, broker, &QObject::deleteLater);
            m_links.append(Link{client, broker});
        }
    }

    void step()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double rate = m_proxy.m_rate;
        const double earned = rate * double(now - m_lastStepNs) / 1e9;
        m_lastStepNs = now;
        const double most = rate * CatchUpMs / 1000.0 + 1;
        for (auto it = m_links.begin(); it != m_links.end();) {
            if (!it->client || !it->broker) {
                it = m_links.erase(it);
                continue;
            }
            Link& link = *it++;
            link.allowance = std::min(link.allowance + earned, most);
            if (m_proxy.m_stalled || link.client->bytesToWrite() > HeldBytes)
                continue;
            const qint64 count = std::min(qint64(link.allowance), link.broker->bytesAvailable());
            if (count > 0) {
                const QByteArray bytes = link.broker->read(count);
                link.allowance -= bytes.size();
                m_proxy.m_brokerBytes += bytes.size();
                link.client->write(bytes);
                m_proxy.m_brokerBytesAtMs = m_proxy.m_clock.elapsed();
            }
            // The broker has ended and all it sent has passed: the client
            // hears the end once those bytes are written.
            if (!link.closing && link.broker->state() == QAbstractSocket::UnconnectedState
                && link.broker->bytesAvailable() == 0) {
                link.closing = true;
                link.client->disconnectFromHost();
            }
        }
    }

    ThrottlingProxy& m_proxy;
    QTcpServer* m_server = nullptr;
    QList<Link> m_links;
    QElapsedTimer m_clock;
    qint64 m_lastStepNs = 0;
};

ThrottlingProxy::ThrottlingProxy(const QString& host, quint16 port, qint64 bytesPerSecond)
    : m_host(host)
    , m_brokerPort(port)
    , m_rate(double(bytesPerSecond))
{
    m_clock.start();
}

ThrottlingProxy::~ThrottlingProxy()
{
    if (m_relay) {
        QMetaObject::invokeMethod(m_relay, [this] { delete m_relay; }, Qt::BlockingQueuedConnection);
        m_relay = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
}

bool ThrottlingProxy::start()
{
    if (m_relay)
        return m_port != 0;
    m_relay = new ThrottlingRelay(*this);
    m_relay->moveToThread(&m_thread);
    m_thread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(m_relay, [this, &port] { port = m_relay->listen(); },
                              Qt::BlockingQueuedConnection);
    m_port = port;
    return m_port != 0;
}

} // namespace testsupport
