// A message from the QR scanner service as the QR scanner client receives it
// from the broker. The first byte picks what the rest is:
//   0  the payload of a scanned code (JSON with "data")
//   1  a scanned text, sent as {"data": text}
//   2  a ticket plaintext, enciphered here (eight bytes pick the per-ticket
//      key) and sent as a scanned text: reaches the binary layouts
//   3  the same behind the ECI header a scanner may put in front
//   4-7  the payload of a status, info, configuration or error document
// After each message the client is asked to switch the scanner on and off,
// which reads the state the status documents left.

#include "common/QrPipeline.h"

#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/QRManager.h"

namespace {

struct Client
{
    manager::MqttClient mqtt; // never connected: publications go nowhere
    QRManager scanner{&mqtt};
};

// The client's settings and its master key file, in a folder of the run.
Client& client()
{
    static QTemporaryDir dir;
    static Client* const made = [] {
        const QString settings = dir.filePath(QStringLiteral("vek.conf"));
        const QString keyFile = dir.filePath(QStringLiteral("qr_master.key"));
        QFile settingsFile(settings);
        QFile key(keyFile);
        if (!settingsFile.open(QIODevice::WriteOnly) || !key.open(QIODevice::WriteOnly)
            || key.write(vekfuzz::qrMasterKey().toHex() + '\n') < 0)
            std::abort();
        settingsFile.close();
        key.close();
        manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));
        Configuration().set(QStringLiteral("qr/master_key_file"), keyFile);
        return new Client;
    }();
    return *made;
}

QByteArray scanPayload(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), text}}).toJson(QJsonDocument::Compact);
}

// The scanned text inside a code's payload, as the client reads it.
QString scannedText(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object().value(QStringLiteral("data")).toString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    manager::Settings::instance();
    client();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const QByteArray barcode = QByteArrayLiteral("vorn/barcodeman/barcode");
    static const QByteArray documents[] = {
        QByteArrayLiteral("vorn/barcodeman/status"), QByteArrayLiteral("vorn/barcodeman/info"),
        QByteArrayLiteral("vorn/barcodeman/config"), QByteArrayLiteral("vorn/barcodeman/error")};

    const int mode = data[0] % 8;
    const QByteArray rest = vekfuzz::bytes(data + 1, size - 1);
    QByteArray topic = barcode;
    QByteArray payload;
    switch (mode) {
    case 0:
        payload = rest;
        break;
    case 1:
        payload = scanPayload(QString::fromUtf8(rest));
        break;
    case 2:
    case 3: {
        if (rest.size() < 8)
            return 0;
        const QString text = vekfuzz::qrScanText(rest.mid(8), rest.left(4), rest.mid(4, 4));
        payload = scanPayload(mode == 3 ? QStringLiteral("\\000026") + text : text);
        break;
    }
    default:
        topic = documents[mode - 4];
        payload = rest;
        break;
    }
    // Qt's parser leaks on repeated keys (see FuzzSupport.h), also in the
    // maintenance code a scanned text may hold.
    if (vekfuzz::hasRepeatedJsonKey(payload)
        || (topic == barcode && vekfuzz::hasRepeatedJsonKey(scannedText(payload).toUtf8())))
        return 0;

    Client& c = client();
    emit c.mqtt.received(payload, topic);
    c.scanner.enable();
    c.scanner.disable();
    (void)c.scanner.serviceStatus();
    return 0;
}
