/*
 * Runs a scripted HTTPS/1.1 server for tests. TlsIdentity::generate uses OpenSSL to create a CA
 * and a localhost server certificate signed by that CA, then hands both to Qt as PEM.
 * HttpsTestServer, used from the test's thread, owns a worker QTcpServer that lives in its own
 * QThread. The two share one HttpsTestServerState, whose mutex guards the scripts, the recorded
 * requests and the counters. The worker parses each request from the TLS stream, asks answerFor
 * for a reply, records the request and writes the reply either at once or after a timer. The
 * facade reaches the worker only through blocking queued invocations, so start, stop and
 * destruction are finished in the server thread before they return.
 */
#include "support/HttpsTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QQueue>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace testsupport {

// ---------------------------------------------------------------------------
// Certificates
// ---------------------------------------------------------------------------

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every return path.
struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Deleter { void operator()(X509* p) const { X509_free(p); } };
struct BioDeleter { void operator()(BIO* p) const { BIO_free(p); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Copies the whole content of a memory BIO into a QByteArray. data points into the BIO's own
// buffer, so the copy has to be made before the BIO is freed.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// Builds one X509v3 extension from its textual configuration value and appends it to cert. The
// context names the issuer so that values derived from it, such as the authority key identifier,
// can be filled in. Returns false when the text does not parse or adding fails. The extension
// built here is freed after the add.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Makes a certificate for key with subject O and CN=commonName, valid from one hour ago until
// seven days ahead (7*24*3600 = 604800 seconds). With a null issuer the certificate is
// self-signed: its issuer name is its own subject and it is signed with key. A CA certificate gets
// CA:TRUE and certificate-signing usages. A server certificate gets serverAuth and the alternative
// names localhost and 127.0.0.1.
X509Ptr makeCertificate(EVP_PKEY* key, const QByteArray& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, long serial, bool isCa)
{
    X509Ptr cert(X509_new());
    // Version value 2 encodes X509 v3, which the extensions added below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vek tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.constData()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        // keyid takes the signer's subject key identifier, which the CA branch adds with "hash".
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signs over SHA-256 with the issuer's key when there is one, otherwise with the certificate's
    // own key.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Converts an OpenSSL certificate into a QSslCertificate by writing it as PEM text into a memory
// BIO.
QSslCertificate toQt(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return QSslCertificate(bioBytes(bio.get()), QSsl::Pem);
}

} // namespace

// Each call creates two new 2048-bit RSA keys, a CA certificate and a server certificate. The
// server key is exported in traditional PEM form so that QSslKey can load it as QSsl::Rsa.
TlsIdentity TlsIdentity::generate(const QString& caName)
{
    // The counter is shared by every call and thread, so serials never repeat within the process:
    // the first call uses 1001 for the CA and 1002 for the server, the next call 1003 and 1004.
    static std::atomic<long> serial{1000};
    PkeyPtr caKey(EVP_RSA_gen(2048));
    PkeyPtr serverKey(EVP_RSA_gen(2048));
    X509Ptr ca = makeCertificate(caKey.get(), caName.toUtf8(), nullptr, nullptr, ++serial, true);
    X509Ptr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(),
                                     ++serial, false);

    TlsIdentity identity;
    identity.caCertificate = toQt(ca.get());
    identity.certificate = toQt(server.get());
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(keyBio.get(), serverKey.get(), nullptr, nullptr, 0,
                                         nullptr, nullptr);
    identity.privateKey = QSslKey(bioBytes(keyBio.get()), QSsl::Rsa, QSsl::Pem);
    return identity;
}

// ---------------------------------------------------------------------------
// Requests and scripted answers
// ---------------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // The first header with a matching name wins, so a header sent twice yields its first value.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// For the target "/a/b?x=1", path() gives "/a/b" and query() gives "x=1". Every script lookup is
// keyed by this path.
QString RecordedRequest::path() const
{
    const int q = target.indexOf('?');
    return QString::fromUtf8(q < 0 ? target : target.left(q));
}

QString RecordedRequest::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
}

QJsonObject RecordedRequest::jsonObject() const
{
    return QJsonDocument::fromJson(body).object();
}

ScriptedAnswer ScriptedAnswer::json(const QJsonObject& object, int status)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return a;
}

ScriptedAnswer ScriptedAnswer::json(const QJsonArray& array, int status)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return a;
}

ScriptedAnswer ScriptedAnswer::raw(const QByteArray& body, int status,
                                   const QByteArray& contentType)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = contentType;
    return a;
}

ScriptedAnswer ScriptedAnswer::redirect(const QByteArray& location, int status)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = QByteArray();
    a.headers.append({QByteArrayLiteral("Location"), location});
    return a;
}

ScriptedAnswer ScriptedAnswer::silence()
{
    ScriptedAnswer a;
    // A delay of -1 makes the worker record the request but never write a reply.
    a.delayMs = -1;
    return a;
}

// Returns *this so the call can be chained on a factory result. For example,
// ScriptedAnswer::json(obj).withDelay(500) replies after half a second through a single-shot
// timer.
ScriptedAnswer& ScriptedAnswer::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

// ---------------------------------------------------------------------------
// Server thread
// ---------------------------------------------------------------------------

struct HttpsTestServerState {
    // Guards every other member; both the worker thread and the facade's callers lock it.
    mutable QMutex mutex;
    // One-shot answers per path, taken in FIFO order before any other script for that path.
    QHash<QString, QQueue<ScriptedAnswer>> queued;
    QHash<QString, ScriptedAnswer> repeated;
    QHash<QString, HttpsTestServer::Responder> responders;
    // Used when a path has no script; clearScripts restores this same 404 with an empty JSON
    // object.
    ScriptedAnswer fallback = ScriptedAnswer::json(QJsonObject(), 404);
    QList<RecordedRequest> requests;
    // Counts connections that disconnected before encryption completed.
    int failedHandshakes = 0;
    // Counts replies actually written; a silent answer, or a delayed one that has not been sent
    // yet, is not counted.
    int answered = 0;

    // Chooses the reply in this order: queued, responder, repeated, fallback. For example, with
    // one queued 500 and a repeated 200 for /x, the first request to /x gets 500 and every later
    // one gets 200.
    ScriptedAnswer answerFor(const RecordedRequest& request)
    {
        const QString path = request.path();
        QMutexLocker lock(&mutex);
        auto q = queued.find(path);
        if (q != queued.end() && !q->isEmpty())
            return q->dequeue();
        const auto responder = responders.constFind(path);
        if (responder != responders.constEnd()) {
            // Outside the lock: the responder may be slow or ask the server.
            const HttpsTestServer::Responder respond = *responder;
            // The responder was copied before unlocking because the hash iterator may be
            // invalidated once another thread changes responders.
            lock.unlock();
            return respond(request);
        }
        auto r = repeated.constFind(path);
        if (r != repeated.constEnd())
            return *r;
        return fallback;
    }
};

namespace {

// Gives the status-line text for the common codes; any other code still gets a well-formed line
// with the word Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Lives and runs entirely in the server thread. It owns one QSslSocket child per connection and
// reaches shared data only through m_state.
class HttpsTestServerWorker : public QTcpServer
{
public:
    HttpsTestServerWorker(std::shared_ptr<HttpsTestServerState> state, const TlsIdentity& identity)
        : m_state(std::move(state))
    {
        m_config = QSslConfiguration::defaultConfiguration();
        m_config.setLocalCertificate(identity.certificate);
        m_config.setPrivateKey(identity.privateKey);
        // VerifyNone means the server asks for no client certificate, so the client side alone
        // decides whether the handshake succeeds.
        m_config.setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    // Stops accepting connections and aborts every open one without waiting for pending writes.
    // Deleting the sockets here means none of their handlers runs after the blocking stop()
    // returns.
    void shutdown()
    {
        close();
        const auto sockets = findChildren<QSslSocket*>();
        for (QSslSocket* socket : sockets)
            socket->abort();
        qDeleteAll(sockets);
    }

protected:
    // A descriptor the socket refuses is dropped. Otherwise each connection gets its own receive
    // buffer and handshake flag, shared with the lambdas through shared_ptr so they outlive this
    // call. Every lambda uses the socket as its context, so the lambdas are disconnected when the
    // socket is deleted.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_config);
        auto buffer = std::make_shared<QByteArray>();
        auto handshakeDone = std::make_shared<bool>(false);
        connect(socket, &QSslSocket::encrypted, socket, [handshakeDone] { *handshakeDone = true; });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            parse(socket, *buffer);
        });
        connect(socket, &QSslSocket::disconnected, socket, [socket, handshakeDone, this] {
            // A disconnect before encrypted fired counts as a failed handshake, for instance a
            // client rejecting the certificate.
            if (!*handshakeDone) {
                QMutexLocker lock(&m_state->mutex);
                ++m_state->failedHandshakes;
            }
            socket->deleteLater();
        });
        // The handshake starts only after the handlers are connected, so no encrypted or readyRead
        // signal can be missed.
        socket->startServerEncryption();
    }

private:
    // Consumes as many complete requests as the buffer holds, for keep-alive or pipelining
    // clients. An incomplete rest stays in the buffer for the next readyRead. A request is the
    // header block up to the blank line plus Content-Length body bytes; without that header the
    // body is empty. For example, headers whose blank line starts at index 100 with Content-Length
    // 5 need 109 bytes.
    void parse(QSslSocket* socket, QByteArray& buffer)
    {
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting on \n and trimming each line also drops the \r of CRLF line ends.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            RecordedRequest request;
            // The request line is split on spaces: "GET /a?x=1 HTTP/1.1" gives method GET and
            // target /a?x=1.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qint64 length = 0;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                // A line with no name before a colon is skipped rather than failing the whole
                // request.
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // While the body is incomplete, the parsed headers are discarded and parsed again on
            // the next readyRead.
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, int(length));
            buffer.remove(0, headerEnd + 4 + int(length));

            // The answer is chosen before the request is recorded, so a responder that calls
            // requests() does not yet see the request it is answering.
            const ScriptedAnswer answer = m_state->answerFor(request);
            {
                QMutexLocker lock(&m_state->mutex);
                m_state->requests.append(request);
            }
            // Silence: the request stays recorded, nothing is written, and the connection stays
            // open.
            if (answer.delayMs < 0)
                continue;
            // With a delay the socket may be gone by the time the timer fires; the QPointer turns
            // send into a no-op then.
            QPointer<QSslSocket> guarded(socket);
            auto send = [this, guarded, answer] {
                if (!guarded)
                    return;
                // Builds the whole response in one buffer, for example "HTTP/1.1 404 Not Found"
                // followed by the headers and the body.
                QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
                        + reasonPhrase(answer.status) + "\r\n";
                if (!answer.contentType.isEmpty())
                    out += "Content-Type: " + answer.contentType + "\r\n";
                bool ownFraming = false;
                for (const auto& h : answer.headers) {
                    out += h.first + ": " + h.second + "\r\n";
                    ownFraming |= h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
                }
                // A body framed by the script (chunked) has no length of its own.
                if (!ownFraming)
                    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                // Every reply keeps the connection open, so the client may send its next request
                // on the same socket.
                out += "Connection: keep-alive\r\n\r\n";
                out += answer.body;
                guarded->write(out);
                QMutexLocker lock(&m_state->mutex);
                ++m_state->answered;
            };
            // A zero delay writes within this parse call, so replies to pipelined requests go out
            // in request order.
            if (answer.delayMs == 0)
                send();
            else
                QTimer::singleShot(answer.delayMs, socket, send);
        }
    }

    // Shared with the facade, so the state lives as long as either of them.
    std::shared_ptr<HttpsTestServerState> m_state;
    QSslConfiguration m_config;
};

// ---------------------------------------------------------------------------
// Facade
// ---------------------------------------------------------------------------

HttpsTestServer::HttpsTestServer(QObject* parent)
    : HttpsTestServer(TlsIdentity::generate(), parent)
{
}

// The worker is created without a parent and moved into the thread before the thread starts, so
// its events run there. The server does not listen until start().
HttpsTestServer::HttpsTestServer(const TlsIdentity& identity, QObject* parent)
    : QObject(parent)
    , m_identity(identity)
{
    m_state = std::make_shared<HttpsTestServerState>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("HttpsTestServer"));
    m_worker = new HttpsTestServerWorker(m_state, m_identity);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

// The order matters. stop() closes the sockets first. Then the worker is deleted inside its own
// thread, since a QObject must be deleted in the thread it lives in. Only then is the thread's
// loop quit and joined, because the blocking calls need that loop running.
HttpsTestServer::~HttpsTestServer()
{
    stop();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; },
                              Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

// listen runs in the worker thread because the QTcpServer belongs to that thread. The blocking
// call keeps the captured locals valid while they are written. A wanted port of 0 lets the system
// choose one; after a failure port() reads 0.
bool HttpsTestServer::start(quint16 wanted)
{
    bool ok = false;
    quint16 port = 0;
    QMetaObject::invokeMethod(m_worker, [this, &ok, &port, wanted] {
        ok = m_worker->listen(QHostAddress::LocalHost, wanted);
        port = m_worker->serverPort();
    }, Qt::BlockingQueuedConnection);
    m_port = ok ? port : 0;
    return ok;
}

void HttpsTestServer::stop()
{
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->shutdown(); },
                              Qt::BlockingQueuedConnection);
}

quint16 HttpsTestServer::port() const
{
    return m_port;
}

QUrl HttpsTestServer::baseUrl(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(path.isEmpty() ? QStringLiteral("/") : path);
    return url;
}

QSslCertificate HttpsTestServer::caCertificate() const
{
    return m_identity.caCertificate;
}

const TlsIdentity& HttpsTestServer::identity() const
{
    return m_identity;
}

// Changes the process-wide default, so only configurations taken from the default after this call
// include the CA. The CA is added only if it is not already there.
void HttpsTestServer::trustCaInThisProcess() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    if (!cas.contains(m_identity.caCertificate))
        cas.append(m_identity.caCertificate);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}

// Replaces any earlier repeated answer for path. The path must equal RecordedRequest::path
// exactly, without the query.
void HttpsTestServer::setAnswer(const QString& path, const ScriptedAnswer& answer)
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    state->repeated.insert(path, answer);
}

// Appends to the path's one-shot queue; each request to the path consumes one entry.
void HttpsTestServer::queueAnswer(const QString& path, const ScriptedAnswer& answer)
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    state->queued[path].enqueue(answer);
}

void HttpsTestServer::setDefaultAnswer(const ScriptedAnswer& answer)
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    state->fallback = answer;
}

// Replacing a responder while a request is inside it does not disturb that request, because
// answerFor calls its own copy.
void HttpsTestServer::setResponder(const QString& path, Responder responder)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->responders.insert(path, std::move(responder));
}

// Requests already recorded and the counters are kept.
void HttpsTestServer::clearScripts()
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    state->queued.clear();
    state->repeated.clear();
    state->responders.clear();
    state->fallback = ScriptedAnswer::json(QJsonObject(), 404);
}

QList<RecordedRequest> HttpsTestServer::requests() const
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    return state->requests;
}

int HttpsTestServer::requestCount() const
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    return state->requests.size();
}

void HttpsTestServer::clearRequests()
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    state->requests.clear();
}

// Polls with short sleeps because requests are recorded in another thread. Processing the caller's
// events lets a client living in this thread send and receive while the test waits. A timeout of
// -1 never expires.
bool HttpsTestServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

int HttpsTestServer::failedHandshakes() const
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    return state->failedHandshakes;
}

// Can lag behind requestCount, because a delayed or silent request is recorded before, or without,
// being answered.
int HttpsTestServer::answeredCount() const
{
    auto& state = m_state;
    QMutexLocker lock(&state->mutex);
    return state->answered;
}

} // namespace testsupport
