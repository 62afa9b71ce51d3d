// A configuration message of the database service as the back-office set-up
// reads it: the announced URL, whether it is taken, and the storage folder it
// names. Whatever the URL holds, a folder handed out lies under the root.

#include "common/FuzzSupport.h"

#include "dbservice/BackOfficeFolder.h"

#include <QDir>
#include <QUrl>

namespace {

const QString Root = QStringLiteral("/opt/vorn/data/tulvan/");

void checkFolder(const QUrl& url)
{
    const QString folder = BackOfficeFolder::folderFor(Root, url);
    if (folder.isEmpty())
        return;
    if (!BackOfficeFolder::isInside(folder, Root) || folder != QDir::cleanPath(folder)
        || folder.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload = vekfuzz::bytes(data, size);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    // The dispatcher reads an empty payload as an empty object and drops
    // what is no JSON; the raw text is tried as a URL as well.
    const QString url = BackOfficeFolder::configuredUrl(QJsonDocument::fromJson(payload));
    (void)BackOfficeFolder::isAcceptableAnnouncedUrl(url);
    checkFolder(QUrl(url, QUrl::TolerantMode));
    const QString raw = QString::fromUtf8(payload);
    (void)BackOfficeFolder::isAcceptableAnnouncedUrl(raw);
    checkFolder(QUrl(raw, QUrl::TolerantMode));
    checkFolder(QUrl(raw, QUrl::StrictMode));
    return 0;
}
