#pragma once

#include <QJsonDocument>
#include <QString>
#include <QUrl>

// Where the data of one back office is kept, and which back-office URLs a
// configuration message may bring. Every back office has a folder of its
// own under the storage root, named after the URL's host and path, so that
// the data of two back offices never mix. The folder must stay under the
// root whatever the URL holds: a URL from the broker must never make the
// program write elsewhere.
class BackOfficeFolder
{
public:
    // The folder of the URL under root: root, then the host with its dots
    // turned into underscores, then the URL's path, made absolute and
    // cleaned. Empty when the host is empty or the host or a path segment
    // holds anything but letters, digits and "-", ".", "_", "~", or a path
    // segment is made of dots only: such a folder could leave the root.
    static QString folderFor(const QString& root, const QUrl& url);

    // The "bo_url" text of a configuration message; empty when the key is
    // missing or its value is no text.
    static QString configuredUrl(const QJsonDocument& message);

    // Whether a back-office URL announced over the broker may be taken:
    // https with a host, nothing else, since the connector hands its API key
    // to that address.
    static bool isAcceptableAnnouncedUrl(const QString& text);

    // Whether the path lies inside the folder root (not the root itself).
    static bool isInside(const QString& path, const QString& root);

private:
    static bool isSafeName(const QString& name);
};
