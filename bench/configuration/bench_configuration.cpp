// Cost of reading settings through a configuration view: components read
// their topics at every received message, and validators make a view per card.
#include "runtime/Configuration.h"
#include "runtime/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

template <typename F>
void measure(const char* what, int rounds, F&& body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        body();
    const double perCall = static_cast<double>(timer.nsecsElapsed()) / rounds / 1000.0;
    std::printf("%-44s %10.2f us/call (%d calls)\n", what, perCall, rounds);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("[vek]\nbase=vorn/bench\n");
    file.close();

    // With the default file present the store leaves the command line alone.
    const QString defaultFile = QCoreApplication::applicationDirPath() + QStringLiteral("/")
                                + QCoreApplication::applicationName() + QStringLiteral(".conf");
    QFile placeholder(defaultFile);
    if (!placeholder.exists() && placeholder.open(QIODevice::WriteOnly))
        placeholder.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));

    const Configuration configuration;
    volatile int sink = 0;
    measure("get, plain default (db/timeout_ms)", 200000,
            [&] { sink += configuration.get(QStringLiteral("db/timeout_ms")).toInt(); });
    measure("get, stored value (vek/base)", 200000,
            [&] { sink += configuration.get(QStringLiteral("vek/base")).toString().size(); });
    measure("get, one reference (vek/pub_rfid_scanned)", 200000, [&] {
        sink += configuration.get(QStringLiteral("vek/pub_rfid_scanned")).toString().size();
    });
    measure("get, two levels (printman/sub_print_page)", 200000, [&] {
        sink += configuration.get(QStringLiteral("printman/sub_print_page")).toString().size();
    });
    measure("get, serial and key (db/pub_sc_block)", 200000, [&] {
        sink += configuration.get(QStringLiteral("db/pub_sc_block")).toString().size();
    });
    measure("construct and destroy a view", 2000, [&] {
        const Configuration view;
        sink += view.defaults().size();
    });
    return sink == -1 ? 1 : 0;
}
