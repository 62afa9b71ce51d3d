// One message of the card-reader service as the card-reader client receives
// it: the first input byte picks the topic (events, numbered responses, a
// response topic with extra segments, another service's topic), the rest is
// the payload. The signals' maps are read the way the callers read them, and
// the card documents of responses go back out as write requests.

#include "common/FuzzSupport.h"

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/RfidManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

const char* const Topics[] = {
    "vorn/rfid/info",
    "vorn/rfid/status",
    "vorn/rfid/config",
    "vorn/rfid/error",
    "vorn/rfid/card/found",
    "vorn/rfid/card/removed",
    "vorn/rfid/card/autoread",
    "vorn/rfid/enable/response/0",
    "vorn/rfid/disable/response/1",
    "vorn/rfid/card/create/response/2",
    "vorn/rfid/card/read/response/3",
    "vorn/rfid/card/write/response/4",
    "vorn/rfid/enable/response/5/extra",
    "vorn/rfid/card/write/request/6",
    "vorn/barcodeman/status",
};
constexpr size_t TopicCount = sizeof(Topics) / sizeof(Topics[0]);

// Reads a map as the validation and the inspection do: the card fields,
// the nested error and device objects, and the whole map as JSON.
void consume(const QVariantMap& map)
{
    (void)map.value(QStringLiteral("uid")).toString();
    (void)RfidManager::CardType.value(map.value(QStringLiteral("type")).toInt());
    (void)map.value(QStringLiteral("template")).toString();
    const QVariantMap error = map.value(QStringLiteral("error")).toMap();
    (void)error.value(QStringLiteral("code")).toInt();
    (void)error.value(QStringLiteral("what")).toString();
    (void)map.value(QStringLiteral("device")).toMap().value(QStringLiteral("model")).toString();
    (void)QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
}

struct Client {
    manager::MqttClient mqtt;
    RfidManager rfid{&mqtt};

    Client()
    {
        for (auto signal : {&RfidManager::info, &RfidManager::status, &RfidManager::config,
                            &RfidManager::error, &RfidManager::cardFound,
                            &RfidManager::cardRemoved, &RfidManager::cardAutoread,
                            &RfidManager::cardCreated})
            QObject::connect(&rfid, signal, &consume);
        // A read or write answer's card goes back out, as the validation
        // writes a card it was handed.
        const auto writeBack = [this](const QVariantMap& response) {
            consume(response);
            rfid.writeCard(response.value(QStringLiteral("data")).toMap());
        };
        QObject::connect(&rfid, &RfidManager::cardRead, writeBack);
        QObject::connect(&rfid, &RfidManager::cardWritten, writeBack);
        QObject::connect(&rfid, &RfidManager::cardAutoread, [this](const QVariantMap& card) {
            rfid.ledSet(QJsonObject::fromVariantMap(card.value(QStringLiteral("data")).toMap()));
        });
    }
};

Client& client()
{
    static Client* const instance = new Client;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    // An empty settings file of its own: the defaults are what is fuzzed.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    client();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray payload = vekfuzz::bytes(data + 1, size - 1);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    Client& c = client();
    emit c.mqtt.received(payload, QByteArray(Topics[data[0] % TopicCount]));
    // The enabled flag decides which of the two is sent.
    c.rfid.enable(QVariantMap{{QStringLiteral("autoread"), true}});
    c.rfid.disable();
    const QString health = c.rfid.serviceStatus();
    if (!health.isEmpty() && health != QLatin1String("GOOD") && health != QLatin1String("WARNING")
        && health != QLatin1String("CRITICAL"))
        std::abort();
    return 0;
}
