// A settings file (INI) as the program finds it: the settings store switched
// to it, and a configuration view asked for every default and every stored
// key (with "${key}" and "${#serialNumber}" expansion), printed and shown as
// JSON. Reading must leave the file as it was.

#include "common/FuzzSupport.h"

#include "runtime/Configuration.h"
#include "runtime/JsonSettings.h"
#include "runtime/Settings.h"

#include <QFile>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    manager::Settings::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static int round = 0;
    const QByteArray input = vekfuzz::bytes(data, size);
    // A new name every time: QSettings keeps parsed files in a cache that
    // trusts the file's size and time.
    const QString path = dir.filePath(QStringLiteral("vek-%1.conf").arg(round++ % 16));
    {
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    }
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));

    {
        Configuration configuration;
        const QVariantMap& defaults = configuration.defaults();
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            (void)configuration.get(it.key());
        const QScopedPointer<QSettings> settings(manager::Settings::instance()->create());
        const QStringList keys = settings->allKeys();
        for (const QString& key : keys)
            (void)configuration.get(key);
        configuration.print();
        (void)configuration.toJsonDoc().toJson();
        manager::JsonSettings converter;
        (void)converter.settingsToJson(*settings);
    }
    if (readFile(path) != input) {
        std::fprintf(stderr, "settings file changed while it was read\n");
        std::abort();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
