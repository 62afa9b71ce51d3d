#pragma once

#include <QString>
#include <QStringBuilder>
#include <QtGlobal>

namespace manager {

namespace detail {
// Hands the line to the log as a qInfo() stream would.
inline void writeInfoLine(const QString& line)
{
    const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default");
    qt_message_output(QtInfoMsg, context, line);
}
} // namespace detail

// One info line: the tag and the text put together into one string (the
// text may be a QStringBuilder expression, built once with the tag) and
// handed to the log in one piece. The handler gets the same message as from
// qInfo().noquote().nospace() << tag << text (level, "default" category, and
// the same filtering by level, which Qt applies to that category itself),
// without the QDebug stream such a line sets up and tears down: the lines of
// a card tap are many and each one's stream costs more than its text.
template <typename Text>
void infoLine(const char* tag, const Text& text)
{
    detail::writeInfoLine(QLatin1String(tag) % text);
}

template <typename Text>
void infoLine(const QString& tag, const Text& text)
{
    detail::writeInfoLine(tag % text);
}

} // namespace manager
