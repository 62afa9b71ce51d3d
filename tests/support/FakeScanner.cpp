/*
 * Plays the barcode scanner service on a FakePeer under a base topic. Once connected, it installs
 * rules that answer enable, disable and reset with a status document and answer config get and set
 * with the whole configuration. Both answers read the shared m_enabled and m_config at reply time,
 * and the same fields are changed by the publish methods. The file also builds enciphered ticket
 * texts with OpenSSL, joining a master key with random or given 4-byte head and tail bytes into a
 * three-key triple DES key, and writes master key files.
 */
#include "support/FakeScanner.h"

#include "support/MosquittoBroker.h"

#include <QFile>
#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace testsupport {

const QString FakeScanner::DefaultBase = QStringLiteral("vorn/barcodeman");

namespace {

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // Fills the buffer from OpenSSL's random generator.
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size);
    return bytes;
}

// Three-key triple DES in ECB mode over whole blocks, without padding.
QByteArray encryptEcb(const QByteArray& key, const QByteArray& blocks)
{
    // With padding off, the output is exactly the input length. The extra 8 bytes only give
    // EVP_CipherFinal_ex room, and the resize trims them. The key must be 24 bytes and the input a
    // whole number of 8-byte blocks.
    QByteArray out(blocks.size() + 8, '\0');
    int length = 0;
    int final = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.constData()), nullptr, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(blocks.constData()), blocks.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &final);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(length + final);
    return out;
}

} // namespace

FakeScanner::FakeScanner(const QString& base)
    : m_peer(QStringLiteral("fake-scanner")), m_base(base)
{
}

bool FakeScanner::connectTo(const MosquittoBroker& broker)
{
    if (!m_peer.connectTo(broker))
        return false;
    // Answers are installed only after a successful connect, since respond() subscribes each
    // filter on the live connection.
    installAnswers();
    return true;
}

QString FakeScanner::topic(const QString& suffix) const
{
    return m_base + QLatin1Char('/') + suffix;
}

void FakeScanner::setState(bool service, bool active, bool enabled)
{
    m_service = service;
    m_active = active;
    m_enabled = enabled;
}

QByteArray FakeScanner::statusDocument() const
{
    // Produces {"service":…, "device":{"active":…, "enabled":…}} from the current fields.
    const QJsonObject device{{QStringLiteral("active"), m_active},
                             {QStringLiteral("enabled"), m_enabled}};
    const QJsonObject status{{QStringLiteral("service"), m_service},
                             {QStringLiteral("device"), device}};
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

void FakeScanner::installAnswers()
{
    const QString statusTopic = topic(QStringLiteral("status"));
    // Builds the document when the reply is made, so the enable and disable handlers' change of
    // m_enabled is already in the status they send.
    const auto statusReply = [this, statusTopic] {
        FakePeer::Reply reply;
        reply.topic = statusTopic;
        reply.payload = statusDocument();
        return QList<FakePeer::Reply>{reply};
    };
    m_peer.respond(topic(QStringLiteral("enable")), [this, statusReply](const FakePeer::Message&) {
        m_enabled = true;
        return statusReply();
    });
    m_peer.respond(topic(QStringLiteral("disable")), [this, statusReply](const FakePeer::Message&) {
        m_enabled = false;
        return statusReply();
    });
    // Reset reports the current state without changing it.
    m_peer.respond(topic(QStringLiteral("reset")),
                   [statusReply](const FakePeer::Message&) { return statusReply(); });

    const QString configTopic = topic(QStringLiteral("config"));
    const auto configReply = [this, configTopic] {
        FakePeer::Reply reply;
        reply.topic = configTopic;
        reply.payload = QJsonDocument(m_config).toJson(QJsonDocument::Compact);
        return QList<FakePeer::Reply>{reply};
    };
    m_peer.respond(topic(QStringLiteral("config/get")),
                   [configReply](const FakePeer::Message&) { return configReply(); });
    m_peer.respond(topic(QStringLiteral("config/set")),
                   [this, configReply](const FakePeer::Message& message) {
                       // The merge is shallow, so a nested object in the request replaces the
                       // stored one whole. A payload that is not a JSON object changes nothing,
                       // but the full configuration is still sent back.
                       const QJsonObject changes = message.json();
                       for (auto it = changes.begin(); it != changes.end(); ++it)
                           m_config.insert(it.key(), it.value());
                       return configReply();
                   });
}

bool FakeScanner::publishStatus()
{
    return m_peer.publish(topic(QStringLiteral("status")), statusDocument());
}

bool FakeScanner::publishStatus(bool service, bool active, bool enabled)
{
    setState(service, active, enabled);
    return publishStatus();
}

bool FakeScanner::publishScan(const QString& text)
{
    return m_peer.publishJson(topic(QStringLiteral("barcode")),
                              QJsonObject{{QStringLiteral("data"), text}});
}

bool FakeScanner::publishError(const QString& command, const QString& error)
{
    return m_peer.publishJson(topic(QStringLiteral("error")),
                              QJsonObject{{QStringLiteral("command"), command},
                                          {QStringLiteral("error"), error}});
}

bool FakeScanner::publishInfo(const QJsonObject& info)
{
    return m_peer.publishJson(topic(QStringLiteral("info")), info);
}

bool FakeScanner::publishConfig(const QJsonObject& config)
{
    // Stored so that later config/get answers report the same configuration.
    m_config = config;
    return m_peer.publishJson(topic(QStringLiteral("config")), config);
}

bool FakeScanner::publishRaw(const QString& suffix, const QByteArray& payload)
{
    return m_peer.publish(topic(suffix), payload);
}

QList<FakePeer::Message> FakeScanner::requests(const QString& suffix) const
{
    return m_peer.received(topic(suffix));
}

bool FakeScanner::waitForRequests(const QString& suffix, int total, int timeoutMs) const
{
    return m_peer.waitFor(topic(suffix), total, timeoutMs);
}

QString FakeScanner::ticketText(const QByteArray& masterKey, const QByteArray& plaintext,
                                QByteArray head, QByteArray tail)
{
    if (head.isEmpty())
        head = randomBytes(4);
    if (tail.isEmpty())
        tail = randomBytes(4);
    // A full block is added when the length is already a multiple of 8. For example, 13 bytes get
    // 3 bytes of value 3, giving 16. With 16 bytes, 8 bytes of value 8 are added, giving 24.
    const int padding = 8 - plaintext.size() % 8;
    const QByteArray blocks = plaintext + QByteArray(padding, static_cast<char>(padding));
    // 16 + 4 + 4 bytes make the 24-byte key. For example, a 16-byte cipher text framed by head and
    // tail is 24 bytes, which becomes 32 Base64 characters.
    const QByteArray cipherText = encryptEcb(masterKey + head + tail, blocks);
    return QString::fromLatin1((head + cipherText + tail).toBase64());
}

bool FakeScanner::writeMasterKeyFile(const QString& path, const QByteArray& masterKey)
{
    QFile file(path);
    // Lowercase hex plus a newline, so a 16-byte key gives a 33-byte file. True only when the file
    // opens and every byte is written.
    const QByteArray content = masterKey.toHex() + '\n';
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace testsupport
