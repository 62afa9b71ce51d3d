// The JSON view of the settings: a JSON document flattened into settings keys
// (as the "json" settings format reads a file), turned back into JSON, and
// the same document read through a QSettings of the "json" format.

#include "common/FuzzSupport.h"

#include "runtime/JsonSettings.h"
#include "runtime/Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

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
    if (vekfuzz::hasRepeatedJsonKey(input))
        return 0;

    QVariantMap flat;
    manager::JsonSettings().jsonToSettings(QJsonDocument::fromJson(input), flat);
    const QJsonDocument nested = manager::JsonSettings().settingsToJson(flat);
    QVariantMap again;
    manager::JsonSettings().jsonToSettings(nested, again);
    (void)manager::JsonSettings().settingsToJson(again).toJson();

    const QString path = dir.filePath(QStringLiteral("vek-%1.json").arg(round++ % 16));
    {
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    }
    QSettings settings(path, manager::Settings::instance()->jsonFormat());
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        (void)manager::JsonSettings::valueText(settings.value(key));
    return 0;
}
