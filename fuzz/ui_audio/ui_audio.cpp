// Messages of the touch-UI program and the audio and statistics service as
// both clients receive them on the shared device-broker connection, and the
// media tool's report that the duration probe reads.
//
// Input: one selector byte, then the payload. Below 0xF0 the selector picks
// a topic of the two services; from 0xF0 on the topic is the payload's first
// line and the payload the rest (odd shapes of numbered response topics).
// An odd selector first asks for a vehicle playback of a file that does not
// exist, so that play responses meet a waiting request and its probe.

#include "common/FuzzSupport.h"

#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "services/AudioDurationProbe.h"
#include "services/Inspector.h"
#include "services/UIManager.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const char* const Topics[] = {
    "vorn/ui/info",
    "vorn/ui/status",
    "vorn/ui/event",
    "vorn/ui/screen/response/7",
    "vorn/ui/status/response/2147483647",
    "vorn/inspector/info",
    "vorn/inspector/status",
    "vorn/inspector/audio",
    "vorn/inspector/stats/memory",
    "vorn/inspector/stats/cpu",
    "vorn/inspector/stats/disk",
    "vorn/inspector/audio/play/response/0",
    "vorn/inspector/audio/play/response/4294967295",
    "vorn/inspector/audio/play/ended/0",
    "vorn/inspector/audio/play/ended/x",
};
const int TopicCount = int(sizeof(Topics) / sizeof(Topics[0]));

struct Clients {
    manager::MqttClient bus; // never connected: requests go nowhere
    UIManager ui{&bus};
    Inspector inspector{&bus};
};

Clients* clients = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    manager::Settings::instance();
    // Real mode: the UI client dispatches what arrives instead of emulating.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("[ui]\nemulated=false\n") <= 0)
        std::abort();
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    clients = new Clients;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto selector = static_cast<unsigned char>(data[0]);
    QByteArray payload = vekfuzz::bytes(data + 1, size - 1);
    QByteArray topic;
    if (selector < 0xF0) {
        topic = Topics[selector % TopicCount];
    } else {
        const int newline = payload.indexOf('\n');
        if (newline < 0)
            return 0;
        topic = payload.left(newline);
        payload = payload.mid(newline + 1);
    }
    (void)AudioDurationProbe::parseDuration(payload);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;

    if (selector & 1)
        clients->inspector.playVehicle(QStringLiteral("/nonexistent/fuzz.wav"));
    emit clients->bus.received(payload, topic);
    (void)clients->inspector.stats();
    (void)clients->inspector.serviceStatus();
    (void)clients->inspector.getVehicleBusy();

    // Probe results of missing files arrive through the event queue.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
