// Status, info, configuration and event payloads of the printer, network,
// update, passenger-information media and I/O board services, through each
// client's own handler. The first byte picks the topic, the rest is the
// payload.

#include "common/FuzzSupport.h"

#include "runtime/MqttClient.h"
#include "services/FerrixLpc.h"
#include "services/NetworkManager.h"
#include "services/PISManager.h"
#include "services/PrinterManager.h"
#include "services/UpdateManager.h"

namespace {

// `bus` is declared first, so it is constructed before the clients that take its address and
// destroyed after them.
struct Clients {
    manager::MqttClient bus; // never connected: messages are handed in below
    PrinterManager printer{&bus};
    NetworkManager network{&bus};
    UpdateManager update{&bus};
    // Only this client takes a topic argument. Its messages are not routed through `bus` but
    // through slots called by name below.
    PISManager pis{&bus, QStringLiteral("vorn/pisman")};
    FerrixLpc lpc{&bus};
};

// `vekfuzz::application()` runs before the clients are first constructed. The clients are
// allocated once and never deleted, so they live for the whole run.
Clients& clients()
{
    vekfuzz::application();
    static Clients* const instance = new Clients;
    return *instance;
}

// Thirteen bus topics; the three PIS slots add three more choices, 16 in all.
const char* const BusTopics[] = {
    "vorn/printman/status",       "vorn/printman/info",  "vorn/printman/print/page/response/1",
    "vorn/network/status",        "vorn/network/info",   "vorn/network/modem/config",
    "vorn/update/status",         "vorn/update/info",
    "vorn/ferrix-lpc/status",     "vorn/ferrix-lpc/info",        "vorn/ferrix-lpc/imu/rawData",
    "vorn/ferrix-lpc/imu/totalAcceleration", "vorn/ferrix-lpc/event",
};
const char* const PisSlots[] = {"onInfoReceived", "onStatusReceived", "onConfigReceived"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    clients();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray payload = vekfuzz::bytes(data + 1, size - 1);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    Clients& c = clients();
    const size_t busCount = sizeof(BusTopics) / sizeof(BusTopics[0]);
    // For example, `data[0] = 14` gives 14 % 16 = 14. That is not below 13, so it calls
    // `PisSlots[1]`, `onStatusReceived`.
    const size_t choice = data[0] % (busCount + 3);
    if (choice < busCount) {
        emit c.bus.received(payload, QByteArray(BusTopics[choice]));
    } else {
        const QMqttMessage message(QMqttTopicName(QStringLiteral("vorn/pisman/x")), payload, 0,
                                   false);
        // `Qt::DirectConnection` makes the named slot run synchronously, before the status reads
        // below.
        QMetaObject::invokeMethod(&c.pis, PisSlots[choice - busCount], Qt::DirectConnection,
                                  Q_ARG(QMqttMessage, message));
    }
    (void)c.printer.serviceStatus();
    (void)c.network.serviceStatus();
    (void)c.update.serviceStatus();
    (void)c.pis.serviceStatus();
    (void)c.lpc.statusStruct();
    // All statuses are read after every message, whichever client received it.
    return 0;
}
