/*
 * Plays the card reader on the broker under a base topic. start() subscribes to every request kind
 * and routes each one to answer(), which builds the reply. Numbered requests (Enable through Led)
 * are answered on a response topic carrying the request's last segment, according to the Script
 * the test set for that kind. The get requests instead repeat the status, info or config document
 * last published through the matching publish method. Tests set scripts and publish events, then
 * inspect or wait for requests through the same filters the responders use.
 */
#include "support/FakeCardReader.h"

#include "support/MosquittoBroker.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace testsupport {

namespace {

// Lists every request kind that start() subscribes to and answers; a kind left out of this list
// would receive nothing.
const FakeCardReader::Request AllKinds[] = {
    FakeCardReader::Enable,    FakeCardReader::Disable, FakeCardReader::Create,
    FakeCardReader::Read,      FakeCardReader::Write,   FakeCardReader::Led,
    FakeCardReader::StatusGet, FakeCardReader::InfoGet, FakeCardReader::ConfigGet,
    FakeCardReader::ConfigSet};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

FakeCardReader::FakeCardReader(const QString& base, QObject* parent)
    : QObject(parent)
    , m_base(base)
{
}

FakeCardReader::~FakeCardReader() = default;

bool FakeCardReader::start(const MosquittoBroker& broker)
{
    if (!m_peer.connectTo(broker))
        return false;
    // Each filter is subscribed before its responder is registered, and the first failure aborts
    // start() with the rest left unsubscribed.
    for (const Request kind : AllKinds) {
        // QoS 2 so that a request arrives with the QoS it was published with.
        if (!m_peer.subscribe(requestFilter(kind), 2))
            return false;
        m_peer.respond(requestFilter(kind),
                       [this, kind](const FakePeer::Message& request) {
                           return answer(kind, request);
                       });
    }
    return true;
}

QString FakeCardReader::topic(const QString& suffix) const
{
    return m_base + QLatin1Char('/') + suffix;
}

// Relies on the enum placing Enable, Disable, Create, Read, Write and Led before the get and set
// kinds.
bool FakeCardReader::isNumbered(Request kind)
{
    return kind <= Led;
}

QString FakeCardReader::path(Request kind) const
{
    switch (kind) {
    case Enable: return QStringLiteral("enable");
    case Disable: return QStringLiteral("disable");
    case Create: return QStringLiteral("card/create");
    case Read: return QStringLiteral("card/read");
    case Write: return QStringLiteral("card/write");
    case Led: return QStringLiteral("led/set");
    case StatusGet: return QStringLiteral("status/get");
    case InfoGet: return QStringLiteral("info/get");
    case ConfigGet: return QStringLiteral("config/get");
    case ConfigSet: return QStringLiteral("config/set");
    }
    return QString();
}

QString FakeCardReader::requestFilter(Request kind) const
{
    // For example, Read under base <base> listens on "<base>/card/read/request/+", while StatusGet
    // listens on the plain "<base>/status/get".
    return isNumbered(kind) ? topic(path(kind) + QStringLiteral("/request/+")) : topic(path(kind));
}

QString FakeCardReader::responseTopic(Request kind, const QByteArray& number) const
{
    return topic(path(kind) + QStringLiteral("/response/") + QString::fromUtf8(number));
}

// Each of these setters replaces the whole script for the kind, so the latest call wins.
void FakeCardReader::succeed(Request kind, const QJsonObject& data, int delayMs)
{
    Script script;
    script.data = data;
    script.delayMs = delayMs;
    m_scripts.insert(kind, script);
}

void FakeCardReader::fail(Request kind, int code, const QString& what, int delayMs)
{
    Script script;
    script.mode = Mode::Fail;
    script.code = code;
    script.what = what;
    script.delayMs = delayMs;
    m_scripts.insert(kind, script);
}

void FakeCardReader::answerRaw(Request kind, const QByteArray& payload, int delayMs)
{
    Script script;
    script.mode = Mode::Raw;
    script.payload = payload;
    script.delayMs = delayMs;
    m_scripts.insert(kind, script);
}

void FakeCardReader::silence(Request kind)
{
    Script script;
    script.mode = Mode::Silent;
    // No delay is set here, since a silent kind sends nothing.
    m_scripts.insert(kind, script);
}

QList<FakePeer::Reply> FakeCardReader::answer(Request kind, const FakePeer::Message& request) const
{
    FakePeer::Reply reply;
    // Get requests carry no number. They are answered on the event topic with the document stored
    // by the last publish call. There is no reply if nothing was published yet, and ConfigSet,
    // which has no document, never gets one.
    if (!isNumbered(kind)) {
        const QJsonObject* document = kind == StatusGet ? &m_status
                                      : kind == InfoGet ? &m_info
                                      : kind == ConfigGet ? &m_config
                                                          : nullptr;
        if (!document || document->isEmpty())
            return {};
        const QString event = kind == StatusGet ? QStringLiteral("status")
                              : kind == InfoGet ? QStringLiteral("info")
                                                : QStringLiteral("config");
        reply.topic = topic(event);
        reply.payload = compact(*document);
        return {reply};
    }

    // A kind with no script set receives a default-constructed Script.
    const Script script = m_scripts.value(kind);
    // A request on ".../card/read/request/42" is answered on ".../card/read/response/42".
    reply.topic = responseTopic(kind, request.lastSegment());
    reply.delayMs = script.delayMs;
    switch (script.mode) {
    case Mode::Silent:
        return {};
    case Mode::Raw:
        reply.payload = script.payload;
        break;
    case Mode::Fail: {
        const QJsonObject error{{QStringLiteral("code"), script.code},
                                {QStringLiteral("what"), script.what}};
        reply.payload = compact(QJsonObject{{QStringLiteral("completed"), false},
                                            {QStringLiteral("error"), error}});
        break;
    }
    case Mode::Succeed: {
        QJsonObject response{{QStringLiteral("completed"), true}};
        // Script data takes precedence. Without it, Create, Read and Write echo the request's JSON
        // as "data", while Enable, Disable and Led answer only {"completed":true}.
        if (!script.data.isEmpty())
            response.insert(QStringLiteral("data"), script.data);
        else if (kind == Create || kind == Read || kind == Write)
            response.insert(QStringLiteral("data"), request.json());
        reply.payload = compact(response);
        break;
    }
    }
    return {reply};
}

bool FakeCardReader::publishStatus(const QJsonObject& status)
{
    // The document is stored before publishing, so a later status/get is answered with it even if
    // the publish failed.
    m_status = status;
    return m_peer.publishJson(topic(QStringLiteral("status")), status);
}

bool FakeCardReader::publishStatus(bool service, int state, int sams, bool active)
{
    return publishStatus(statusDocument(service, state, sams, active));
}

bool FakeCardReader::publishInfo(const QJsonObject& info)
{
    m_info = info;
    return m_peer.publishJson(topic(QStringLiteral("info")), info);
}

bool FakeCardReader::publishConfig(const QJsonObject& config)
{
    m_config = config;
    return m_peer.publishJson(topic(QStringLiteral("config")), config);
}

bool FakeCardReader::publishError(int code, const QString& command, const QString& what)
{
    return m_peer.publishJson(topic(QStringLiteral("error")),
                              QJsonObject{{QStringLiteral("code"), code},
                                          {QStringLiteral("command"), command},
                                          {QStringLiteral("what"), what}});
}

bool FakeCardReader::publishCardFound(const QString& uid, int type)
{
    return m_peer.publishJson(topic(QStringLiteral("card/found")),
                              QJsonObject{{QStringLiteral("uid"), uid},
                                          {QStringLiteral("type"), type}});
}

bool FakeCardReader::publishCardAutoread(const QJsonObject& card)
{
    return m_peer.publishJson(topic(QStringLiteral("card/autoread")), card);
}

bool FakeCardReader::publishCardRemoved(const QString& uid)
{
    return m_peer.publishJson(topic(QStringLiteral("card/removed")),
                              QJsonObject{{QStringLiteral("uid"), uid}});
}

bool FakeCardReader::publishRaw(const QString& suffix, const QByteArray& payload)
{
    return m_peer.publish(topic(suffix), payload);
}

// The sams count becomes that many module entries numbered from 0: 2 gives
// [{"slot":0},{"slot":1}].
QJsonObject FakeCardReader::statusDocument(bool service, int state, int sams, bool active)
{
    QJsonArray modules;
    for (int i = 0; i < sams; ++i)
        modules.append(QJsonObject{{QStringLiteral("slot"), i}});
    const QJsonObject device{{QStringLiteral("state"), state},
                             {QStringLiteral("sams"), modules},
                             {QStringLiteral("active"), active}};
    return QJsonObject{{QStringLiteral("service"), service}, {QStringLiteral("device"), device}};
}

QJsonObject FakeCardReader::cardDocument(const QString& uid, int type, const QString& templateName,
                                         const QJsonObject& data)
{
    return QJsonObject{{QStringLiteral("uid"), uid},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("template"), templateName},
                       {QStringLiteral("data"), data}};
}

// These queries use requestFilter(), so numbered kinds match every request number, not one topic.
QList<FakePeer::Message> FakeCardReader::requests(Request kind) const
{
    return m_peer.received(requestFilter(kind));
}

FakePeer::Message FakeCardReader::lastRequest(Request kind) const
{
    return m_peer.last(requestFilter(kind));
}

int FakeCardReader::count(Request kind) const
{
    return m_peer.count(requestFilter(kind));
}

bool FakeCardReader::waitForRequests(Request kind, int total, int timeoutMs) const
{
    return m_peer.waitFor(requestFilter(kind), total, timeoutMs);
}

} // namespace testsupport
