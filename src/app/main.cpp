#include "app/UnixSignalWatcher.h"
#include "app/VEK.h"
#include "app/VEKPrivate.h"
#include "data/backoffice/records/RecordMetaTypes.h"
#include "data/obu/MetaTypes.h"
#include "runtime/Logger.h"
#include "runtime/ProjectVersion.h"
#include "runtime/Settings.h"

#include <QGuiApplication>
#include <QScreen>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_LSAN_AVAILABLE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_LSAN_AVAILABLE 1
#endif
#ifdef VEK_LSAN_AVAILABLE
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Qt 5.15's offscreen platform never frees its screen when the application
// ends; in a sanitizer build the leak check is told so.
void keepPlatformScreensReachable()
{
#ifdef VEK_LSAN_AVAILABLE
    for (QScreen* screen : QGuiApplication::screens())
        __lsan_ignore_object(screen->handle());
#endif
}

// The passenger LCD's images are drawn with the GUI module; the device has
// no display, so the offscreen platform is used unless one is named or a
// display is there.
void chooseOffscreenPlatformWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char* argv[])
{
    // First of all: a stop request from now on ends vek with its clean stop,
    // however early it comes. It waits until the watcher below reads it.
    UnixSignalWatcher::installHandlers();

    // Value types that travel through queued signals between the main thread
    // and the validation thread. The verdict record and the QR ticket pointer
    // register themselves when their library loads.
    tulvan::registerObuMetaTypes();
    tulvan::registerRecordMetaTypes();
    qRegisterMetaType<VEKPrivate::State>("VEKPrivate::State");

    chooseOffscreenPlatformWithoutDisplay();
    QGuiApplication app(argc, argv);
    keepPlatformScreensReachable();
    QCoreApplication::setApplicationName(QStringLiteral("vek"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v") + QString::fromLatin1(getProjectVersion()));
    QCoreApplication::setOrganizationName(QStringLiteral("VORN"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vorn.local"));

    // A card tap logs a hundred lines and more; written by the logger's own
    // thread, none of them holds up the tap's verdict.
    manager::Logger::instance()->setBackgroundWriting(true);
    manager::Settings::instance();

    // A stop request that arrived before this point, or arrives while the
    // start-up steps run, is seen by the event loop, or, when a start-up
    // step waits in a loop of its own, by the check after them.
    bool stopRequested = false;
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &app,
                     [&stopRequested](int) {
                         stopRequested = true;
                         QCoreApplication::exit(0);
                     });

    VEK vek;
    if (!vek.initialize() || stopRequested)
        return 0;
    return app.exec();
}
