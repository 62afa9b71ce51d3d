/*
 * Maps a back-office URL to a folder under a storage root, and vets URLs that come in
 * configuration messages. folderFor first checks the host and each path segment with isSafeName.
 * It then builds the path and confirms with isInside that the cleaned result still lies below the
 * root.
 */
#include "dbservice/BackOfficeFolder.h"

#include <QDir>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

QString BackOfficeFolder::folderFor(const QString& root, const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    // The URL is fully decoded, so an encoded slash or dot is checked as the character it stands
    // for.
    if (host.isEmpty() || !isSafeName(host))
        return QString();
    const QString path = url.path(QUrl::FullyDecoded);
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (!isSafeName(segment))
            return QString();
    }

    const QString absoluteRoot = QDir::cleanPath(QDir(root).absolutePath());
    QString hostName = host;
    // For example, host bo.example.net with root /data and path /v1 gives the folder
    // /data/bo_example_net/v1.
    hostName.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString folder = QDir::cleanPath(QStringLiteral("%1/%2/%3").arg(absoluteRoot, hostName, path));
    // The names are checked above; this holds whatever a later change of the
    // rules lets through.
    return isInside(folder, absoluteRoot) ? folder : QString();
}

QString BackOfficeFolder::configuredUrl(const QJsonDocument& message)
{
    return message.object().value(QStringLiteral("bo_url")).toString();
}

bool BackOfficeFolder::isAcceptableAnnouncedUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool BackOfficeFolder::isInside(const QString& path, const QString& root)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    // The trailing slash keeps a sibling such as /data2 from matching root /data. The size test
    // rejects the root itself.
    return QDir::cleanPath(path).startsWith(prefix) && QDir::cleanPath(path).size() > prefix.size();
}

bool BackOfficeFolder::isSafeName(const QString& name)
{
    bool onlyDots = true;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool letterOrDigit = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!letterOrDigit && u != '-' && u != '.' && u != '_' && u != '~')
            return false;
        // A name made of dots only, such as "." or "..", would stay in place or climb a level when
        // the path is cleaned.
        onlyDots = onlyDots && u == '.';
    }
    // An empty name is refused as well.
    return !name.isEmpty() && !onlyDots;
}
