// Status and info documents of the passenger LCD board through the board
// client's handler. The first byte picks the topic, the rest is the payload.

#include "common/FuzzSupport.h"

#include "display/FerrixLcd.h"
#include "runtime/MqttClient.h"

namespace {

struct Clients {
    manager::MqttClient bus; // never connected: messages are handed in below
    FerrixLcd lcd{&bus};
};

Clients& clients()
{
    vekfuzz::application();
    static Clients* const instance = new Clients;
    return *instance;
}

const char* const Topics[] = {"vorn/ferrix-lcd/status", "vorn/ferrix-lcd/info",
                              "vorn/ferrix-lcd/lcd/clear/request/1"};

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
    const size_t count = sizeof(Topics) / sizeof(Topics[0]);
    emit c.bus.received(payload, QByteArray(Topics[data[0] % count]));
    (void)c.lcd.statusStruct();
    (void)c.lcd.infoStruct();
    return 0;
}
