#include "runtime/Logger.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace manager {

namespace {

struct SyslogForm {
    int priority;
    const char* format;
};

SyslogForm syslogFormFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return {LOG_DEBUG, "[%9.03f] [debug] %s"};
    case QtInfoMsg:
        return {LOG_INFO, "[%9.03f] %s"};
    case QtWarningMsg:
        return {LOG_WARNING, "[%9.03f] [warning] %s"};
    case QtCriticalMsg:
        return {LOG_CRIT, "[%9.03f] [error] %s"};
    case QtFatalMsg:
        return {LOG_ERR, "[%9.03f] [fatal] %s"};
    }
    return {LOG_INFO, "[%9.03f] %s"};
}

double wallClockMs()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Logger* logger = Logger::instance();
    // Held to the end, abort included, so lines never interleave.
    logger->getMutex()->lock();

    const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
    const double elapsed = (wallClockMs() - logger->getStartTime()) / 1000.0;

    if (logger->getSyslog()) {
        const SyslogForm form = syslogFormFor(type);
        // The text is always an argument, never the format.
        logger->getSyslogFunction()(form.priority, form.format, elapsed, text.constData());
    }
    if (logger->getStderr()) {
        std::fprintf(stderr, "[%9.03f] %s\n", elapsed, text.constData());
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();

    logger->getMutex()->unlock();
}

} // namespace

Logger* Logger::instance()
{
    // Never destroyed: messages may arrive during static destruction.
    static Logger* logger = new Logger;
    return logger;
}

Logger::Logger()
    : m_startTime(wallClockMs())
    , m_syslogFunction(&::syslog)
{
    setColor(false);
    setLevel(Info);
    qInstallMessageHandler(messageHandler);
}

QString Logger::filterRules(Level level)
{
    switch (level) {
    case Error:
        return QStringLiteral("*=true\n*.warning=false\n*.info=false\n*.debug=false\nqt.*=false");
    case Warning:
        return QStringLiteral("*=true\n*.info=false\n*.debug=false\nqt.*=false");
    case Info:
        return QStringLiteral("*=true\n*.debug=false\nqt.*=false");
    case Debug:
        return QStringLiteral("*=true\nqt.*=false");
    case All:
        return QStringLiteral("*=true");
    }
    return QString();
}

const char* Logger::plainPattern()
{
    return "%{if-fatal}%{function} at %{file}:%{line} (%{pid}:%{threadid}:%{qthreadptr}) - %{endif}"
           "%{message}";
}

const char* Logger::colorPattern()
{
    return "%{if-category}[%{category}] %{endif}"
           "%{if-info}%{message}%{endif}"
           "%{if-warning}\033[33m%{message}\033[39m%{endif}"
           "%{if-debug}\033[35m%{message}\033[39m%{endif}"
           "%{if-critical}\033[31m%{message}\033[39m%{endif}"
           "%{if-fatal}%{function} at %{file}:%{line} (%{pid}:%{threadid}:%{qthreadptr}) - "
           "\033[31m%{message}\033[39m%{endif}";
}

void Logger::setLevel(Level level)
{
    const QString rules = filterRules(level);
    if (rules.isEmpty())
        return; // outside 0..4: keep the rules in force
    QMutexLocker lock(&m_mutex);
    QLoggingCategory::setFilterRules(rules);
}

void Logger::setLevel(int level)
{
    switch (level) {
    case Error:
    case Warning:
    case Debug:
    case All:
        setLevel(static_cast<Level>(level));
        break;
    default:
        setLevel(Info);
        break;
    }
}

void Logger::setColor(bool color)
{
    QMutexLocker lock(&m_mutex);
    qSetMessagePattern(QString::fromLatin1(color ? colorPattern() : plainPattern()));
}

void Logger::setSyslog(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_syslog = enabled;
}

void Logger::setStderr(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_stderr = enabled;
}

QMutex* Logger::getMutex()
{
    return &m_mutex;
}

bool Logger::getSyslog() const
{
    return m_syslog;
}

bool Logger::getStderr() const
{
    return m_stderr;
}

double Logger::getStartTime() const
{
    return m_startTime;
}

void Logger::setSyslogFunction(SyslogFunction function)
{
    QMutexLocker lock(&m_mutex);
    m_syslogFunction = function ? function : &::syslog;
}

Logger::SyslogFunction Logger::getSyslogFunction() const
{
    return m_syslogFunction;
}

} // namespace manager
