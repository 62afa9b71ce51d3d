#include "data/backoffice/cache/CacheFiles.h"

#include "data/backoffice/common/DurableFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

#include <limits>

namespace tulvan {
namespace CacheFiles {

QString dateFormat()
{
    return QStringLiteral("dd/MM/yyyy hh:mm:ss");
}

QDateTime readSyncDate(const QString& folder, const QString& key, const QString& tag)
{
    QSettings settings(QDir(folder).filePath(QStringLiteral(".sync")), QSettings::IniFormat);
    const QString text = settings.value(key, QStringLiteral("01/01/1970 00:00:00")).toString();
    qDebug().noquote().nospace() << tag << "Last Sync Date is : " << text;
    return QDateTime::fromString(text, dateFormat());
}

void writeSyncDate(const QString& folder, const QString& key, const QDateTime& date,
                   const QString& tag)
{
    const QString text = date.isValid() ? date.toString(dateFormat()) : QString();
    qInfo().noquote().nospace() << tag << "Setting Last Sync Date to : " << text;
    const QString path = QDir(folder).filePath(QStringLiteral(".sync"));
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, text);
    settings.sync();
    QString error;
    if (settings.status() != QSettings::NoError)
        qCritical().noquote().nospace() << tag << "ERROR: Could not write file : " << path;
    else if (!DurableFiles::syncFolderOf(path, &error))
        qCritical().noquote().nospace() << tag << "ERROR: Could not sync folder of : " << path << " (" << error << ")";
}

bool writeJsonAtomically(const QString& path, const QJsonObject& object, const QString& tag)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not open file : " << path;
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not write file : " << path
                                        << " (" << file.errorString() << ")";
        return false;
    }
    // The commit synced the content; the rename is durable only with its
    // folder synced, and the caller stores the file's date after this.
    QString error;
    if (!DurableFiles::syncFolderOf(path, &error)) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not sync folder of : " << path << " (" << error << ")";
        return false;
    }
    return true;
}

int periodMs(int minutes)
{
    const qint64 ms = qint64(minutes) * 60000;
    return int(qMin<qint64>(ms, std::numeric_limits<int>::max()));
}

} // namespace CacheFiles
} // namespace tulvan
