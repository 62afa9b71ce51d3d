#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;

namespace testsupport {

// A throw-away certificate authority and a server certificate it signed,
// valid for "localhost" and 127.0.0.1. Made fresh in memory on every call.
struct TlsIdentity {
    QSslCertificate caCertificate;
    QSslCertificate certificate;
    QSslKey privateKey;

    static TlsIdentity generate(const QString& caName = QStringLiteral("vek test CA"));
};

// One HTTP request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;                               // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;    // in the order received
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
    QString path() const;                            // target without query
    QString query() const;                           // text after '?', empty when none
    QJsonObject jsonObject() const;                  // body parsed; empty when not an object
};

// How the server answers one request.
struct ScriptedAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;                                 // -1: never answer (the connection stays open)
    QList<QPair<QByteArray, QByteArray>> headers;    // extra headers; with "Transfer-Encoding"
                                                     // the body is sent as framed, no Content-Length

    static ScriptedAnswer json(const QJsonObject& object, int status = 200);
    static ScriptedAnswer json(const QJsonArray& array, int status = 200);
    static ScriptedAnswer raw(const QByteArray& body, int status = 200,
                              const QByteArray& contentType = "text/plain");
    static ScriptedAnswer redirect(const QByteArray& location, int status = 302);
    static ScriptedAnswer silence();
    ScriptedAnswer& withDelay(int ms);
};

class HttpsTestServerWorker;
struct HttpsTestServerState;

// A real HTTPS/1.1 server on a free loopback port, running in its own thread
// so that a test may block or spin its own event loop as it likes. It records
// every request and answers from per-path scripts: queued one-shot answers
// first, then the repeated answer of the path, then the default answer
// (404 with an empty JSON object unless set).
//
// The client side trusts the server only after trustCaInThisProcess() (which
// adds the throw-away CA to the process's default TLS configuration) or when
// the test hands caCertificate() to its client some other way.
class HttpsTestServer : public QObject
{
    Q_OBJECT

public:
    explicit HttpsTestServer(QObject* parent = nullptr);
    explicit HttpsTestServer(const TlsIdentity& identity, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on 127.0.0.1 at a free port, or at the given one (to come back
    // where a client still looks after stop()). False when listening failed.
    bool start(quint16 port = 0);
    void stop();

    quint16 port() const;
    // "https://127.0.0.1:<port>" followed by path ("/" when empty).
    QUrl baseUrl(const QString& path = QString()) const;
    QSslCertificate caCertificate() const;
    const TlsIdentity& identity() const;

    // Adds this server's CA to QSslConfiguration::defaultConfiguration() of
    // the test process, so that every later client connection trusts it.
    void trustCaInThisProcess() const;

    // Scripts; path is the request path without query ("/web/api/sync_bo").
    void setAnswer(const QString& path, const ScriptedAnswer& answer);
    void queueAnswer(const QString& path, const ScriptedAnswer& answer);
    void setDefaultAnswer(const ScriptedAnswer& answer);
    // An answer made per request, for a server whose answer depends on what
    // was asked. Called in the server's own thread, after the queued answers
    // of the path and before its repeated one.
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
    void setResponder(const QString& path, Responder responder);
    void clearScripts();

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Waits, processing the calling thread's events, until at least count
    // requests were recorded. False on time-out.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Number of TLS handshakes that failed on the server side (for instance
    // because the client refused the certificate).
    int failedHandshakes() const;
    // Number of requests answered so far.
    int answeredCount() const;

private:
    TlsIdentity m_identity;
    QThread* m_thread = nullptr;
    HttpsTestServerWorker* m_worker = nullptr;
    std::shared_ptr<HttpsTestServerState> m_state;
    quint16 m_port = 0;
};

} // namespace testsupport
