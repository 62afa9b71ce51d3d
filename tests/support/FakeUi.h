#pragma once

#include "support/FakePeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace testsupport {

// The touch-UI program as a few rules on a FakePeer: it answers numbered
// info, status and screen requests under its topic root, publishing its info
// and status documents on their topics and a response on
// <root>/<kind>/response/<id>. A shown screen is kept and reported by the
// following status documents.
class FakeUi
{
public:
    explicit FakeUi(FakePeer& peer, const QString& root = QStringLiteral("vorn/ui"))
        : m_peer(peer), m_root(root)
    {
    }

    // A status document as the UI program sends it.
    static QJsonObject statusDocument(int screenId, bool service = true,
                                      const QString& locale = QStringLiteral("en"))
    {
        return QJsonObject{
            {QStringLiteral("service"), service},
            {QStringLiteral("status"),
             QJsonObject{{QStringLiteral("currentLocale"), locale},
                         {QStringLiteral("currentScreen"),
                          QJsonObject{{QStringLiteral("id"), screenId},
                                      {QStringLiteral("name"), QStringLiteral("Screen")}}}}}};
    }

    static QJsonObject infoDocument(const QString& version = QStringLiteral("2.3.4"))
    {
        return QJsonObject{{QStringLiteral("version"), version},
                           {QStringLiteral("locales"), QJsonArray{QStringLiteral("en_US")}}};
    }

    // Answers every request kind: info and status with their documents (and
    // a response), screens by showing the screen and answering
    // {"result": true}.
    void serve()
    {
        m_peer.respond(topic(QStringLiteral("info/request/+")), [this](const FakePeer::Message& m) {
            return QList<FakePeer::Reply>{
                {topic(QStringLiteral("info")), json(infoDocument())},
                {topic(QStringLiteral("info/response/")) + m.lastSegment(), json(infoDocument())}};
        });
        m_peer.respond(topic(QStringLiteral("status/request/+")),
                       [this](const FakePeer::Message& m) {
                           const QByteArray status = json(statusDocument(m_screenId));
                           return QList<FakePeer::Reply>{
                               {topic(QStringLiteral("status")), status},
                               {topic(QStringLiteral("status/response/")) + m.lastSegment(),
                                status}};
                       });
        m_peer.respond(topic(QStringLiteral("screen/request/+")),
                       [this](const FakePeer::Message& m) {
                           m_screenId = m.json().value(QStringLiteral("screenId")).toInt();
                           return QList<FakePeer::Reply>{
                               {topic(QStringLiteral("screen/response/")) + m.lastSegment(),
                                json(QJsonObject{{QStringLiteral("result"), true}})},
                               {topic(QStringLiteral("status")), json(statusDocument(m_screenId))}};
                       });
    }

    // Records requests without answering any.
    bool listen() { return m_peer.subscribe(topic(QStringLiteral("+/request/+"))); }

    bool publishStatus(int screenId, bool service = true)
    {
        return m_peer.publishJson(topic(QStringLiteral("status")), statusDocument(screenId, service));
    }
    bool publishEvent(const QJsonObject& event)
    {
        return m_peer.publishJson(topic(QStringLiteral("event")), event);
    }

    int screenId() const { return m_screenId; }
    QString topic(const QString& suffix) const { return m_root + QLatin1Char('/') + suffix; }

private:
    static QByteArray json(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    FakePeer& m_peer;
    QString m_root;
    int m_screenId = 1;
};

} // namespace testsupport
