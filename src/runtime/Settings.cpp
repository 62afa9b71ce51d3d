#include "runtime/Settings.h"

#include "runtime/CLI.h"
#include "runtime/JsonSettings.h"
#include "runtime/OwnerOnlyFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QReadLocker>
#include <QScopedPointer>
#include <QWriteLocker>

namespace manager {

namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    JsonSettings converter;
    converter.jsonToSettings(QJsonDocument::fromJson(device.readAll()), map);
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    JsonSettings converter;
    device.write(converter.settingsToJson(map).toJson(QJsonDocument::Indented));
    return true;
}

bool sameFile(const QFileInfo& a, const QFileInfo& b)
{
    const QString canonicalA = a.canonicalFilePath();
    if (!canonicalA.isEmpty() && canonicalA == b.canonicalFilePath())
        return true;
    return a.absoluteFilePath() == b.absoluteFilePath();
}

constexpr int rewatchIntervalMs = 1000;

// QSettings syncs once more when it handles the update it posts to itself on
// a write, and that sync reads the file again if it changed on disk since:
// a new generation then, so that no view keeps what it read before.
class GenerationCountingSettings : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QSettings::event(event);
        if (event->type() == QEvent::UpdateRequest)
            Settings::valuesChanged();
        return handled;
    }
};

} // namespace

std::atomic<quint64> Settings::s_generation{1};


Settings* Settings::instance()
{
    static Settings* const settings = new Settings;
    return settings;
}

Settings::Settings()
{
    m_jsonFormat = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson,
                                             Qt::CaseSensitive);

    const QString directory = QCoreApplication::applicationDirPath();
    setLocation(QFileInfo(directory + QLatin1Char('/') + QCoreApplication::applicationName()
                          + QStringLiteral(".conf")));

    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Settings::onWatchedFileChanged);
    m_rewatchTimer.setInterval(rewatchIntervalMs);
    connect(&m_rewatchTimer, &QTimer::timeout, this, &Settings::rewatch);

    const CLI cli(QCoreApplication::applicationName());
    if (!fileExists(m_location)) {
        const QVariantMap options = cli.parse();
        // With a file named on the command line nothing is made here: the
        // orchestrator switches to that file later.
        if (!options.contains(QStringLiteral("conf")))
            makeOwnerOnly(directory + QDir::separator() + name(), true);
    }
    // Only an existing file can be watched (the watcher complains otherwise);
    // with a file named on the command line the default may be missing, and
    // is watched once it appears.
    if (fileExists(m_location))
        m_watcher.addPath(m_absoluteFilePath);
    else
        m_rewatchTimer.start();
}

QSettings* Settings::create()
{
    QReadLocker locker(&m_lock);
    // A new object reads the file again if it changed on disk; the file is
    // looked at on both sides, since it may change while being read.
    const FileStamp before = FileStamp::of(m_absoluteFilePath);
    QSettings* settings =
        new GenerationCountingSettings(m_absoluteFilePath, QSettings::NativeFormat);
    noticeFileRead(before, FileStamp::of(m_absoluteFilePath));
    return settings;
}

void Settings::readAgainIfChanged()
{
    {
        QReadLocker locker(&m_lock);
        const FileStamp now = FileStamp::of(m_absoluteFilePath);
        QMutexLocker stampLocker(&m_fileOnDiskMutex);
        if (now == m_fileOnDisk)
            return;
    }
    delete create();
}

QString Settings::filePath()
{
    QReadLocker locker(&m_lock);
    return m_absoluteFilePath;
}

QString Settings::name()
{
    QReadLocker locker(&m_lock);
    return m_fileName;
}

QString Settings::path()
{
    QReadLocker locker(&m_lock);
    return m_absolutePath;
}

QJsonDocument Settings::toJsonDoc()
{
    const QScopedPointer<QSettings> settings(create());
    JsonSettings converter;
    return converter.settingsToJson(*settings);
}

bool Settings::fileExists(const QFileInfo& file)
{
    QFileInfo fresh(file);
    fresh.refresh();
    return fresh.exists() && fresh.isFile();
}

void Settings::setDefaultLocation(const QFileInfo& file)
{
    bool changed = false;
    {
        QWriteLocker locker(&m_lock);
        qInfo().noquote().nospace() << "[settings] " << "Setting location to "
                                    << file.absoluteFilePath();
        if (!fileExists(file)) {
            qWarning().noquote().nospace() << "[settings] " << "Location not found, keeping current "
                                           << m_absoluteFilePath;
        } else if (sameFile(file, m_location)) {
            qInfo().noquote().nospace() << "[settings] "
                                        << "Location found and same as current, no action taken";
        } else {
            qInfo().noquote().nospace() << "[settings] " << "Location found, changing";
            m_watcher.removePath(m_absoluteFilePath);
            setLocation(QFileInfo(file.absoluteFilePath()));
            m_watcher.addPath(m_absoluteFilePath);
            m_rewatchTimer.stop();
            changed = true;
        }
    }
    if (changed) {
        valuesChanged();
        emit locationChanged();
    }
}

void Settings::setLocation(const QFileInfo& file)
{
    m_location = file;
    m_absoluteFilePath = m_location.absoluteFilePath();
    m_fileName = m_location.fileName();
    m_absolutePath = m_location.absolutePath();
}

void Settings::noticeFileRead(const FileStamp& before, const FileStamp& after)
{
    QMutexLocker locker(&m_fileOnDiskMutex);
    const bool changed = !(before == m_fileOnDisk) || !(after == before);
    // Changed while being read: kept as before, so the next create() starts
    // a new generation again for whatever it then reads.
    m_fileOnDisk = before;
    if (changed)
        valuesChanged();
}

void Settings::onWatchedFileChanged(const QString& path)
{
    valuesChanged();
    emit fileChanged();
    // QSettings saves by writing a new file and renaming it over the old one;
    // the watcher then drops the path, so it is watched again.
    if (!m_watcher.files().contains(path)) {
        rewatch();
        if (!m_watcher.files().contains(path))
            m_rewatchTimer.start();
    }
}

void Settings::rewatch()
{
    QString current;
    {
        QReadLocker locker(&m_lock);
        current = m_absoluteFilePath;
    }
    if (m_watcher.files().contains(current)) {
        m_rewatchTimer.stop();
        return;
    }
    if (QFileInfo::exists(current) && m_watcher.addPath(current))
        m_rewatchTimer.stop();
}

} // namespace manager
