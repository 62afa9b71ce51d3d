/*
 * Turns what a FakePeer, subscribed to the board's whole topic root, received into numbered
 * requests, recognising them by a "/request/<n>" tail, and publishes the board's status and info.
 * Every query reparses the stored messages, so clear restarts all counts and waits from zero.
 */
#include "support/FakeLcdBoard.h"

#include <QJsonDocument>
#include <QtTest>

namespace testsupport {

namespace {

const QString RequestMarker = QStringLiteral("/request/");

} // namespace

QByteArray FakeLcdBoard::Request::buffer() const
{
    return QByteArray::fromHex(body.value(QLatin1String("buffer")).toString().toLatin1());
}

QString FakeLcdBoard::Request::brief() const
{
    if (body.contains(QLatin1String("bank")))
        return method + QLatin1Char(' ') + QString::number(bank());
    return method;
}

// One trailing slash is dropped, so "vorn/ferrix-lcd/" and "vorn/ferrix-lcd" give the same topics.
FakeLcdBoard::FakeLcdBoard(const QString& base)
    : m_base(base.endsWith(QLatin1Char('/')) ? base.left(base.size() - 1) : base)
{
}

bool FakeLcdBoard::connectTo(const MosquittoBroker& broker)
{
    return m_peer.connectTo(broker) && m_peer.subscribe(m_base + QStringLiteral("/#"));
}

QList<FakeLcdBoard::Request> FakeLcdBoard::requests() const
{
    QList<Request> result;
    const QString prefix = m_base + QLatin1Char('/');
    for (const FakePeer::Message& message : m_peer.received(m_base + QStringLiteral("/#"))) {
        const QString topic = QString::fromUtf8(message.topic);
        // lastIndexOf takes the final marker, so a method path that itself contains "/request/"
        // stays whole; topics without the marker, such as status and info, are skipped.
        const int marker = topic.lastIndexOf(RequestMarker);
        if (!topic.startsWith(prefix) || marker < 0)
            continue;
        Request request;
        request.method = topic.mid(prefix.size(), marker - prefix.size());
        // For "vorn/ferrix-lcd/lcd/store/buffer/request/12" this gives method "lcd/store/buffer"
        // and number 12; a tail that is not a number gives 0.
        request.number = topic.mid(marker + RequestMarker.size()).toInt();
        request.body = message.json();
        request.topic = message.topic;
        request.payload = message.payload;
        result.append(request);
    }
    return result;
}

QStringList FakeLcdBoard::briefs() const
{
    QStringList result;
    for (const Request& request : requests())
        result.append(request.brief());
    return result;
}

bool FakeLcdBoard::waitForRequests(int total, int timeoutMs) const
{
    // The condition reparses every received message on each poll, which is what makes the count
    // follow clear.
    return QTest::qWaitFor([&] { return requests().size() >= total; }, timeoutMs);
}

bool FakeLcdBoard::staysAt(int total, int ms) const
{
    QTest::qWait(ms);
    // The test is exact equality, so fewer requests than total also return false.
    return requests().size() == total;
}

void FakeLcdBoard::clear()
{
    m_peer.clear();
}

bool FakeLcdBoard::publishStatus(const QJsonObject& status)
{
    return m_peer.publishJson(m_base + QStringLiteral("/status"), status);
}

bool FakeLcdBoard::publishStatus(bool service, bool active, int uptime)
{
    return publishStatus(QJsonObject{
        {QStringLiteral("service"), service},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("active"), active}, {QStringLiteral("uptime"), uptime}}}});
}

bool FakeLcdBoard::publishInfo(const QJsonObject& info)
{
    return m_peer.publishJson(m_base + QStringLiteral("/info"), info);
}

} // namespace testsupport
