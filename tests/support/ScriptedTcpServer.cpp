/*
 * Accepts every pending loopback connection, counts it and keeps a guarded pointer to it. When a
 * reply was given, each readyRead drains the incoming bytes, and only the first one writes the
 * reply, marked by a dynamic property on the socket.
 */
#include "support/ScriptedTcpServer.h"

#include <QHostAddress>

namespace testsupport {

ScriptedTcpServer::ScriptedTcpServer(const QByteArray& reply, QObject* parent)
    : QTcpServer(parent)
    , m_reply(reply)
{
    connect(this, &QTcpServer::newConnection, this, &ScriptedTcpServer::onNewConnection);
}

bool ScriptedTcpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void ScriptedTcpServer::onNewConnection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        ++m_accepted;
        m_sockets.append(socket);
        if (m_reply.isEmpty())
            continue;
        connect(socket, &QTcpSocket::readyRead, socket, [socket, reply = m_reply] {
            socket->readAll();
            if (!socket->property("answered").toBool()) {
                socket->setProperty("answered", true);
                socket->write(reply);
            }
        });
    }
}

} // namespace testsupport
