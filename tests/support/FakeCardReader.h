#pragma once

#include "support/FakePeer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace testsupport {

class MosquittoBroker;

// The card-reader service as the program's card-reader clients meet it, on a
// real broker: it records every request it receives, answers the numbered
// ones on their response topic with the request's number, answers status,
// info and configuration requests with the documents it was given, and
// publishes events (status, info, card found, autoread, removed, error) on
// demand.
//
// Out of the box every numbered request succeeds: {"completed":true}, with
// "data" set to the request's own document for create, read and write (a
// write answers with the card as written). Each kind can be made to answer
// something else, fail, wait, or stay silent.
class FakeCardReader : public QObject
{
    Q_OBJECT
public:
    enum Request {
        // Numbered: "<kind>/request/<n>", answered on "<kind>/response/<n>".
        Enable,
        Disable,
        Create,
        Read,
        Write,
        Led,
        // Not numbered: answered with the stored document on "status",
        // "info" and "config" when one was given, else recorded only.
        StatusGet,
        InfoGet,
        ConfigGet,
        ConfigSet
    };

    explicit FakeCardReader(const QString& base = QStringLiteral("vorn/rfid"),
                            QObject* parent = nullptr);
    ~FakeCardReader() override;

    // Connects and subscribes to every request topic (acknowledged on return).
    bool start(const MosquittoBroker& broker);

    // The peer underneath: extra rules, raw publishing, everything received.
    FakePeer& peer() { return m_peer; }
    QString base() const { return m_base; }
    // base + "/" + suffix.
    QString topic(const QString& suffix) const;
    // The filter of a kind's requests, e.g. "vorn/rfid/card/write/request/+".
    QString requestFilter(Request kind) const;
    // The topic a numbered kind answers on, e.g. "vorn/rfid/card/write/response/7".
    QString responseTopic(Request kind, const QByteArray& number) const;

    // Answers of the numbered kinds.
    // Success; "data" is the given object, or the request's own document when
    // it is empty (create, read, write) or left out (enable, disable, led).
    void succeed(Request kind, const QJsonObject& data = QJsonObject(), int delayMs = 0);
    // {"completed":false,"error":{"code":code,"what":what}}.
    void fail(Request kind, int code, const QString& what, int delayMs = 0);
    // Any payload at all (also empty or not JSON).
    void answerRaw(Request kind, const QByteArray& payload, int delayMs = 0);
    // Records the requests, answers nothing.
    void silence(Request kind);

    // The documents the get requests are answered with; also kept by the
    // matching publish functions.
    void setStatus(const QJsonObject& status) { m_status = status; }
    void setInfo(const QJsonObject& info) { m_info = info; }
    void setConfig(const QJsonObject& config) { m_config = config; }

    // Events. Each publishes compact JSON and returns whether it was sent.
    bool publishStatus(const QJsonObject& status);
    bool publishStatus(bool service, int state, int sams = 1, bool active = true);
    bool publishInfo(const QJsonObject& info);
    bool publishConfig(const QJsonObject& config);
    bool publishError(int code, const QString& command, const QString& what);
    bool publishCardFound(const QString& uid, int type);
    bool publishCardAutoread(const QJsonObject& card);
    bool publishCardRemoved(const QString& uid);
    // Any payload on base + "/" + suffix.
    bool publishRaw(const QString& suffix, const QByteArray& payload);

    // {"service":…,"device":{"state":…,"sams":[sams entries],"active":…}}.
    static QJsonObject statusDocument(bool service, int state, int sams, bool active);
    // {"uid":…,"type":…,"template":…,"data":…}.
    static QJsonObject cardDocument(const QString& uid, int type, const QString& templateName,
                                    const QJsonObject& data = QJsonObject());

    // What the service received, oldest first.
    QList<FakePeer::Message> requests(Request kind) const;
    FakePeer::Message lastRequest(Request kind) const;
    int count(Request kind) const;
    // Runs the event loop until `total` requests of the kind have arrived.
    bool waitForRequests(Request kind, int total = 1, int timeoutMs = 10000) const;
    // Forgets every recorded message (the answers stay).
    void clear() { m_peer.clear(); }

private:
    enum class Mode { Succeed, Fail, Raw, Silent };
    struct Script {
        Mode mode = Mode::Succeed;
        QJsonObject data;
        int code = 0;
        QString what;
        QByteArray payload;
        int delayMs = 0;
    };

    static bool isNumbered(Request kind);
    QString path(Request kind) const;
    QList<FakePeer::Reply> answer(Request kind, const FakePeer::Message& request) const;

    QString m_base;
    FakePeer m_peer;
    QHash<int, Script> m_scripts;
    QJsonObject m_status;
    QJsonObject m_info;
    QJsonObject m_config;
};

} // namespace testsupport
