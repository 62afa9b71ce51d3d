#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

// A loopback TCP server standing in for a broker that misbehaves: it accepts
// every connection and, when given a reply, sends those bytes once after the
// client's first bytes arrive; with no reply it never answers. Connections
// stay open until the client closes them or the server is destroyed.
class ScriptedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit ScriptedTcpServer(const QByteArray& reply = QByteArray(), QObject* parent = nullptr);

    bool start(); // on 127.0.0.1, a free port
    int acceptedCount() const { return m_accepted; }

private:
    void onNewConnection();

    QByteArray m_reply;
    int m_accepted = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace testsupport
