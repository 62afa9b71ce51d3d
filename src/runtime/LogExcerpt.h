#pragma once

#include <QByteArray>
#include <QString>

namespace manager {

// The most of an outside text (a payload, or a document made from one) that
// a log line shows: a message may be as large as the broker lets through,
// and a line of megabytes only buries the log. Longer than any document the
// peers send in normal operation.
constexpr int LogExcerptLength = 4096;

// The text when it is no longer than LogExcerptLength characters; otherwise
// its beginning and the whole size: "<first 4096> ... [cut, 16777216 characters]".
QString logExcerpt(const QString& text);
// The same for bytes shown as UTF-8, the whole size given in bytes.
QString logExcerpt(const QByteArray& bytes);

} // namespace manager
