/*
 * Stands in for the database service in tests on top of a FakePeer. start connects, subscribes to
 * the request topic and installs reply as the responder. reply looks up each request's "method" in
 * the table that script, answer, answerRaw and unscript edit. A scripted method gets either a
 * built answer or its raw bytes, on a topic made from the request's src and id and after the
 * script's delay; an unscripted one gets no reply. The publish functions send status, info and
 * unasked answers under the same root, and requests and waitForRequests read back what arrived on
 * the request topic.
 */
#include "support/FakeDatabaseService.h"

#include "support/MosquittoBroker.h"

#include <QDateTime>
#include <QJsonDocument>

namespace testsupport {

FakeDatabaseService::FakeDatabaseService(const QString& base, QObject* parent)
    : FakePeer(QStringLiteral("fake-db-service"), parent)
    , m_base(base)
{
}

bool FakeDatabaseService::start(const MosquittoBroker& broker)
{
    return start(broker.host(), broker.port());
}

bool FakeDatabaseService::start(const QString& host, quint16 port)
{
    // The steps run in order: without a connection there is nothing to subscribe to, and the
    // responder is installed only after the subscription succeeded, so a false return never leaves
    // a handler installed.
    if (!connectTo(host, port))
        return false;
    if (!subscribe(requestTopic()))
        return false;
    respond(requestTopic(), [this](const Message& request) { return reply(request); });
    return true;
}

void FakeDatabaseService::script(const QString& method, const Script& script)
{
    // QHash::insert replaces any earlier script of the same method, so the latest call decides how
    // later requests are answered.
    m_scripts.insert(method, script);
}

void FakeDatabaseService::answer(const QString& method, const QJsonArray& resp, int errorId,
                                 const QString& errorText, int delayMs)
{
    Script entry;
    entry.resp = resp;
    entry.errorId = errorId;
    entry.errorText = errorText;
    entry.delayMs = delayMs;
    script(method, entry);
}

void FakeDatabaseService::answerRaw(const QString& method, const QByteArray& payload)
{
    Script entry;
    // A raw script ignores resp and the error fields, and its delayMs keeps the default 0, so the
    // payload goes out at once.
    entry.raw = true;
    entry.rawPayload = payload;
    script(method, entry);
}

void FakeDatabaseService::unscript(const QString& method)
{
    m_scripts.remove(method);
}

QList<QJsonObject> FakeDatabaseService::requests(const QString& method) const
{
    QList<QJsonObject> found;
    for (const Message& message : received(requestTopic())) {
        const QJsonObject request = message.json();
        // An empty method matches every request; otherwise a request whose "method" is missing or
        // different is skipped.
        if (method.isEmpty() || request.value(QStringLiteral("method")).toString() == method)
            found.append(request);
    }
    return found;
}

bool FakeDatabaseService::waitForRequests(int total, int timeoutMs) const
{
    return waitFor(requestTopic(), total, timeoutMs);
}

bool FakeDatabaseService::publishStatus(const QJsonObject& status)
{
    return publishJson(m_base + QStringLiteral("/status"), status);
}

bool FakeDatabaseService::publishStatus(bool service, int state, const QJsonObject& device)
{
    return publishStatus(QJsonObject{{QStringLiteral("service"), service},
                                     {QStringLiteral("state"), state},
                                     {QStringLiteral("device"), device}});
}

bool FakeDatabaseService::publishInfo(const QString& version, const QString& schema,
                                      const QString& dbVersion)
{
    return publishJson(
        m_base + QStringLiteral("/info"),
        QJsonObject{{QStringLiteral("service"), QJsonObject{{QStringLiteral("version"), version}}},
                    {QStringLiteral("database"),
                     QJsonObject{{QStringLiteral("schema"), schema},
                                 {QStringLiteral("version"), dbVersion}}}});
}

bool FakeDatabaseService::publishAnswer(const QString& src, const QString& id,
                                        const QString& method, const QJsonArray& resp,
                                        int errorId, const QString& errorText)
{
    return publish(responseTopic(src, id), answerPayload(method, resp, errorId, errorText));
}

QString FakeDatabaseService::responseTopic(const QString& src, const QString& id) const
{
    // With the default base, src "app" and id "5" give "vorn/db/response/app/5"; empty parts are
    // kept, so a request without src and id is answered on "vorn/db/response//".
    return m_base + QStringLiteral("/response/") + src + QLatin1Char('/') + id;
}

QByteArray FakeDatabaseService::answerPayload(const QString& method, const QJsonArray& resp,
                                              int errorId, const QString& errorText)
{
    // Every answer carries an error object, even on success, where it holds id 0 and an empty text
    // by default. The timestamp is the current UTC time to the second, so payloads built at
    // different moments differ.
    const QJsonObject answer{
        {QStringLiteral("method"), method},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("id"), errorId}, {QStringLiteral("error"), errorText}}},
        {QStringLiteral("resp"), resp},
        {QStringLiteral("timestamp"),
         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"))
             + QLatin1Char('Z')}};
    return QJsonDocument(answer).toJson(QJsonDocument::Indented);
}

QList<FakePeer::Reply> FakeDatabaseService::reply(const Message& request) const
{
    const QJsonObject json = request.json();
    const QString method = json.value(QStringLiteral("method")).toString();
    const auto found = m_scripts.constFind(method);
    // An unscripted method yields an empty reply list, so the request is only recorded.
    if (found == m_scripts.constEnd())
        return {};
    Reply reply;
    // src and id are read as strings; a numeric id in the request becomes an empty string here,
    // because QJsonValue::toString returns an empty string for non-string values.
    reply.topic = responseTopic(json.value(QStringLiteral("src")).toString(),
                                json.value(QStringLiteral("id")).toString());
    reply.payload = found->raw
                        ? found->rawPayload
                        : answerPayload(method, found->resp, found->errorId, found->errorText);
    reply.delayMs = found->delayMs;
    return {reply};
}

} // namespace testsupport
