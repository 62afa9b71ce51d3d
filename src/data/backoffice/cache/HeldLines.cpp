/*
 * Sends log lines straight to Qt's logging, or keeps them in the HeldLines that a Scope has put in
 * force on the calling thread; nested Scopes put back the one before them when they end.
 */
#include "data/backoffice/cache/HeldLines.h"

#include <QDebug>

namespace tulvan {

namespace {

// Kept per thread, so holding lines on one thread leaves other threads logging at once.
thread_local HeldLines* t_held = nullptr;

void logNow(QtMsgType type, const QString& line)
{
    switch (type) {
    case QtDebugMsg:
        qDebug().noquote().nospace() << line;
        break;
    case QtWarningMsg:
        qWarning().noquote().nospace() << line;
        break;
    case QtCriticalMsg:
    // Logged as critical, so replay() never aborts.
    case QtFatalMsg:
        qCritical().noquote().nospace() << line;
        break;
    case QtInfoMsg:
        qInfo().noquote().nospace() << line;
        break;
    }
}

} // namespace

void HeldLines::log(QtMsgType type, const QString& line)
{
    if (t_held)
        t_held->m_lines.append({type, line});
    else
        logNow(type, line);
}

HeldLines::Scope::Scope(HeldLines& lines)
    : m_previous(t_held)
{
    t_held = &lines;
}

HeldLines::Scope::~Scope()
{
    t_held = m_previous;
}

void HeldLines::replay() const
{
    for (const auto& line : m_lines)
        logNow(line.first, line.second);
}

} // namespace tulvan
