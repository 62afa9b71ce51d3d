#pragma once

#include "support/FakePeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace testsupport {

// The audio and statistics service as a few rules on a FakePeer: vehicle
// play requests answered on vorn/inspector/audio/play/response/<id> (and
// optionally ended on .../ended/<id>), statistics requests answered on their
// topics, and audio status messages on demand.
class FakeAudio
{
public:
    static QString playRequests() { return QStringLiteral("vorn/inspector/audio/play/request/+"); }
    static QString responseTopic(const QByteArray& id)
    {
        return QStringLiteral("vorn/inspector/audio/play/response/") + QString::fromLatin1(id);
    }
    static QString endedTopic(const QByteArray& id)
    {
        return QStringLiteral("vorn/inspector/audio/play/ended/") + QString::fromLatin1(id);
    }

    explicit FakeAudio(FakePeer& peer, const QString& root = QStringLiteral("vorn/inspector"))
        : m_peer(peer), m_root(root)
    {
    }

    // Answers every vehicle play request with {"completed": completed} after
    // responseDelayMs; when endAfterMs >= 0 an ended message follows that
    // long after the response.
    void answerPlays(bool completed, int responseDelayMs = 0, int endAfterMs = -1)
    {
        m_peer.respond(playRequests(), [=](const FakePeer::Message& m) {
            QList<FakePeer::Reply> replies{
                {responseTopic(m.lastSegment()),
                 json(QJsonObject{{QStringLiteral("completed"), completed}}), responseDelayMs}};
            if (completed && endAfterMs >= 0)
                replies.append({endedTopic(m.lastSegment()), QByteArrayLiteral("{}"),
                                responseDelayMs + endAfterMs});
            return replies;
        });
    }

    // Records the requests of every kind (vehicle and internal play, audio
    // status, statistics); vehicle plays go unanswered until answerPlays().
    bool listen()
    {
        m_peer.silence(playRequests());
        return m_peer.subscribe(playRequests())
               && m_peer.subscribe(m_root + QStringLiteral("/audio/play"))
               && m_peer.subscribe(m_root + QStringLiteral("/audio/get"))
               && m_peer.subscribe(m_root + QStringLiteral("/stats/+/get"));
    }

    // Answers the three statistics requests with these figures; the disk
    // answer lists a memory-card partition before the root device.
    void answerStats(double memory, double cpu, double rootDisk)
    {
        m_peer.answer(m_root + QStringLiteral("/stats/memory/get"), m_root + QStringLiteral("/stats/memory"),
                      json(QJsonObject{{QStringLiteral("usage"), memory}}));
        m_peer.answer(m_root + QStringLiteral("/stats/cpu/get"), m_root + QStringLiteral("/stats/cpu"),
                      json(QJsonObject{{QStringLiteral("usage"), cpu}}));
        const QJsonArray disks{
            QJsonObject{{QStringLiteral("name"), QStringLiteral("/dev/mmcblk0p1")},
                        {QStringLiteral("usage"), 99.0}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("/dev/root")},
                        {QStringLiteral("usage"), rootDisk}}};
        m_peer.answer(m_root + QStringLiteral("/stats/disk/get"), m_root + QStringLiteral("/stats/disk"),
                      json(QJsonObject{{QStringLiteral("disks"), disks}}));
    }

    // An audio status; an output left out of `outputs` is not mentioned.
    // Keys: "mic", "vehicle", "headset", "internal"; values: busy.
    bool publishAudioStatus(const QVariantMap& outputs)
    {
        QJsonObject status;
        for (auto it = outputs.cbegin(); it != outputs.cend(); ++it)
            status.insert(it.key(), QJsonObject{{QStringLiteral("busy"), it.value().toBool()}});
        return m_peer.publishJson(QStringLiteral("vorn/inspector/audio"), status);
    }

    bool publishStatus(bool service)
    {
        return m_peer.publishJson(m_root + QStringLiteral("/status"),
                                  QJsonObject{{QStringLiteral("service"), service}});
    }

    bool publishInfo(const QString& type, const QString& version)
    {
        return m_peer.publishJson(
            m_root + QStringLiteral("/info"),
            QJsonObject{{QStringLiteral("service"),
                         QJsonObject{{QStringLiteral("type"), type},
                                     {QStringLiteral("version"), version}}}});
    }

private:
    static QByteArray json(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    FakePeer& m_peer;
    QString m_root;
};

} // namespace testsupport
