#pragma once

#include "support/FakePeer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

class MosquittoBroker;

// The passenger LCD board service as the tests need it: records the
// numbered requests sent under its topic root and publishes its status and
// info documents. It never answers a request (the client reads no replies).
class FakeLcdBoard
{
public:
    struct Request {
        QString method;  // e.g. "lcd/store/buffer"
        int number = 0;  // the running request number
        QJsonObject body;
        QByteArray topic;
        QByteArray payload;

        int bank() const { return body.value(QLatin1String("bank")).toInt(-1); }
        // The "buffer" of a store request decoded from hexadecimal.
        QByteArray buffer() const;
        // method, and for a show or store the bank ("lcd/draw/bitmap 5"),
        // the form request sequences are compared in.
        QString brief() const;
    };

    explicit FakeLcdBoard(const QString& base = QStringLiteral("vorn/ferrix-lcd"));

    // Connects and follows every topic under the root.
    bool connectTo(const MosquittoBroker& broker);

    QList<Request> requests() const;
    QStringList briefs() const;
    // Runs the event loop until `total` requests have arrived since the
    // board was made or last cleared.
    bool waitForRequests(int total, int timeoutMs = 10000) const;
    // Runs the event loop for a while and tells whether any further
    // request arrived beyond `total`.
    bool staysAt(int total, int ms = 500) const;
    void clear();

    bool publishStatus(const QJsonObject& status);
    bool publishStatus(bool service, bool active = true, int uptime = 0);
    bool publishInfo(const QJsonObject& info);

    FakePeer& peer() { return m_peer; }
    QString base() const { return m_base; }

private:
    QString m_base;
    FakePeer m_peer;
};

} // namespace testsupport
