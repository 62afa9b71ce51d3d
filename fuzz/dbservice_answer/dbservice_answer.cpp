// A message of the database service as the client receives it. The first
// byte picks the topic (an answer to the request just sent, a touch-UI
// answer, status, info, a watched request), the second which request was
// sent before it; the rest is the payload. Every record handed out is read.

#include "common/FuzzSupport.h"

#include "dbservice/DBManagerPrivate.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"

#include <QTemporaryDir>

namespace {

const QString Methods[] = {
    QStringLiteral("getValidatedTicket"), QStringLiteral("getBlacklistedSmartCard"),
    QStringLiteral("loginCard"),          QStringLiteral("issueEMVTickets"),
    QStringLiteral("storeEMVTickets"),    QStringLiteral("storeEMVResult")};

void readAll(const QVariant& record)
{
    if (const auto ticket = record.value<qrticket_ptr>())
        (void)ticket->toString();
    if (const auto entry = record.value<SCBlacklistEntry::Ptr>())
        (void)entry->toString();
    if (const auto employee = record.value<Employee::Ptr>())
        (void)employee->toString();
    if (const auto answer = record.value<EMVticketResp::Ptr>())
        (void)answer->toJson();
}

DBManagerPrivate& client()
{
    static DBManagerPrivate* const instance = [] {
        // Not connected: requests are built and dropped by the MQTT client.
        auto* mqtt = new manager::MqttClient;
        auto* d = new DBManagerPrivate(mqtt);
        QObject::connect(d, &DBManagerPrivate::answerArrived,
                         [](quint64, const QVariant& record) { readAll(record); });
        QObject::connect(d, &DBManagerPrivate::onDeviceChanged, [](const Device::Ptr& device) {
            (void)device->userId();
            (void)device->carrierId();
            (void)device->vehicleId();
        });
        return d;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    static QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(settings));
    client();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray payload = vekfuzz::bytes(data + 2, size - 2);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    DBManagerPrivate& d = client();

    const quint64 waiter = PendingRequests::newWaiter();
    const QJsonArray params{QJsonObject{{QStringLiteral("name"), QStringLiteral("uid")},
                                        {QStringLiteral("value"), QStringLiteral("04A1")}}};
    const int id = d.publishRequest(Methods[data[1] % 6], params, waiter);
    QByteArray topic;
    switch (data[0] % 5) {
    case 0:
        topic = QByteArrayLiteral("vorn/db/response/vek/") + QByteArray::number(id);
        break;
    case 1:
        topic = QByteArrayLiteral("vorn/db/response/ui/") + QByteArray::number(id);
        break;
    case 2:
        topic = QByteArrayLiteral("vorn/db/status");
        break;
    case 3:
        topic = QByteArrayLiteral("vorn/db/info");
        break;
    default:
        topic = QByteArrayLiteral("vorn/db/request");
        break;
    }
    d.handleMQTTMessage(payload, topic);
    d.giveUp(waiter);
    (void)d.serviceStatus();
    (void)d.info();
    return 0;
}
