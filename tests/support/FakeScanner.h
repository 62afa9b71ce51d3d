#pragma once

#include "support/FakePeer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

class MosquittoBroker;

// The QR/barcode scanner service as the tests need it, on a FakePeer: it
// publishes the service's documents on demand (status, info, configuration,
// error reports, scanned codes) and answers the client's requests the way
// the service does: a status after enable, disable and reset, the
// configuration after a get or set. Its requests stay recorded on peer().
//
// It also makes the texts a scanner reads off a printed ticket: the ticket's
// plaintext enciphered under a master key as the ticket issuer does it.
class FakeScanner
{
public:
    static const QString DefaultBase; // "vorn/barcodeman"

    explicit FakeScanner(const QString& base = DefaultBase);

    // Connects and installs the answers to the client's requests.
    bool connectTo(const MosquittoBroker& broker);

    FakePeer& peer() { return m_peer; }
    // The service's topic under its root, e.g. topic("barcode").
    QString topic(const QString& suffix) const;

    // What the next status reports; the answers to enable and disable flip
    // `enabled` first.
    void setState(bool service, bool active, bool enabled);
    bool isEnabled() const { return m_enabled; }

    bool publishStatus();
    bool publishStatus(bool service, bool active, bool enabled);
    // A scanned code: {"data": text}.
    bool publishScan(const QString& text);
    bool publishError(const QString& command, const QString& error);
    bool publishInfo(const QJsonObject& info);
    bool publishConfig(const QJsonObject& config);
    // Any payload on any of the service's topics, e.g. malformed JSON.
    bool publishRaw(const QString& suffix, const QByteArray& payload);

    // The requests received on one of the service's topics ("enable",
    // "disable", "reset", "config/get", "config/set"), oldest first.
    QList<FakePeer::Message> requests(const QString& suffix) const;
    bool waitForRequests(const QString& suffix, int total = 1, int timeoutMs = 5000) const;

    // The scanned text of a ticket: block padding, triple DES under
    // masterKey (16 bytes) followed by the head and tail (4 bytes each,
    // random when not given), framed by head and tail, in Base64.
    static QString ticketText(const QByteArray& masterKey, const QByteArray& plaintext,
                              QByteArray head = QByteArray(), QByteArray tail = QByteArray());
    // A key file of the master key as the device is provisioned with it.
    static bool writeMasterKeyFile(const QString& path, const QByteArray& masterKey);

private:
    QByteArray statusDocument() const;
    void installAnswers();

    FakePeer m_peer;
    QString m_base;
    bool m_service = true;
    bool m_active = true;
    bool m_enabled = false;
    QJsonObject m_config;
};

} // namespace testsupport
