// The OBU link's message handler as the OBU broker feeds it. The first byte
// picks the topic (its value modulo 8: 0 route, 1 route progress, 2 fares,
// 3 database-service status, 4 OBU status, 5 passenger message, 6 ticket
// validated elsewhere, 7 master data); the rest is the payload, malformed
// or not. A fresh link first gets a known-good route started, then the
// payload, then a progress and the fares again, so the payload meets both a
// started and an ended route. Every route, progress and message it passes
// on is used the way its receivers use it.

#include "common/FuzzSupport.h"
#include "common/ObuExercise.h"
#include "common/ObuSamples.h"

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/ObuManager.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QByteArray Topics[] = {
    "vorn/obu/services/route",
    "vorn/obu/services/route/progress",
    "vorn/obu/services/fare",
    "vorn/db/status",
    "vorn/obu/status",
    "vorn/obu/services/announcements/17",
    "vorn/validator/other/services/validated/barcode",
    "vorn/obu/services/masterdata",
};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QByteArray& sampleDbStatus()
{
    static const QByteArray status = compact(vekfuzz::sampleObject(
        R"({"service":true,"state":7,"device":{"id":9,"vehicleUuid":"42","carrierId":3,"deviceUuid":"d-9"}})"));
    return status;
}

// The payload as given, or with its numbers at the extremes (see
// vekfuzz::extremesOf) when it is a JSON document.
bool payloadOf(const uint8_t* data, size_t size, QByteArray* payload)
{
    *payload = vekfuzz::bytes(data, size);
    if (vekfuzz::hasRepeatedJsonKey(*payload))
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*payload, &error);
    if (error.error == QJsonParseError::NoError)
        *payload = vekfuzz::extremesOf(document, size).toJson(QJsonDocument::Compact);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    // A settings file of our own, so the defaults hold and nothing is
    // written beside the executable.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray payload;
    if (!payloadOf(data + 1, size - 1, &payload))
        return 0;
    const QByteArray& topic = Topics[data[0] % 8];

    manager::MqttClient client; // never connected: publishing sends nothing
    ObuManager obu(&client);
    QObject::connect(&obu, &ObuManager::routeStarted, [](tulvan::Route route) {
        vekfuzz::driveRoute(route);
    });
    QObject::connect(&obu, &ObuManager::routeProgress, [](tulvan::RouteProgress progress) {
        (void)progress.getEventTypeStr();
        (void)progress.getProgress();
    });
    QObject::connect(&obu, &ObuManager::messagePassenger, [](Message::Passenger message) {
        (void)message.toJson().toJson();
        (void)message.getName();
        (void)message.store(); // no messages folder here: always refused
    });
    QObject::connect(&obu, &ObuManager::statusRequested,
                     [&obu] { obu.publishStatus(QJsonObject{{QStringLiteral("service"), true}}); });

    emit client.received(sampleDbStatus(), Topics[3]);
    emit client.received(compact(vekfuzz::sampleRoute()), Topics[0]);
    emit client.received(compact(vekfuzz::sampleFares()), Topics[2]);

    emit client.received(payload, topic);

    emit client.received(QByteArrayLiteral(R"({"event":"arrived","routeId":7,"stopId":202})"),
                         Topics[1]);
    emit client.received(compact(vekfuzz::sampleFares()), Topics[2]);
    (void)obu.driver();
    (void)obu.vehicleUuid();
    return 0;
}
