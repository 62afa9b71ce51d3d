#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace manager {

// The one process-wide Qt message handler: filters by level, formats with a
// plain or coloured pattern, prefixes the seconds since start and writes to
// syslog and, when enabled, to standard error. A fatal message aborts.
class Logger
{
public:
    enum Level {
        Error = 0,   // critical and fatal only
        Warning = 1, // warnings as well
        Info = 2,    // information as well (the default)
        Debug = 3,   // debug as well, Qt's own categories still silent
        All = 4      // everything, Qt's own categories included
    };

    // Signature of syslog(3); replaceable so tests never touch the
    // machine's own log.
    using SyslogFunction = void (*)(int priority, const char* format, ...);

    static Logger* instance();

    void setLevel(Level level);
    void setLevel(int level);
    void setColor(bool color);
    void setSyslog(bool enabled);
    void setStderr(bool enabled);

    QMutex* getMutex();
    bool getSyslog() const;
    bool getStderr() const;
    double getStartTime() const;

    void setSyslogFunction(SyslogFunction function);
    SyslogFunction getSyslogFunction() const;

    // On: a line is formatted by the thread that logs it and written to
    // syslog and standard error by a thread of the logger's own, so that no
    // caller waits for the system log. Lines keep their order; a fatal
    // message first lets every earlier line be written, and the lines still
    // waiting are written when the process exits normally. Off (the default):
    // the logging thread writes the line itself. Switching off writes the
    // waiting lines first.
    void setBackgroundWriting(bool enabled);
    bool getBackgroundWriting() const;
    // Returns once every line handed to the background writer is written.
    void flush();

    // Whether a message of the type is written as its text alone (the
    // plain pattern is in force, and the environment sets none in its
    // place): the handler then has no formatting to do.
    bool formatsAsMessage(QtMsgType type) const;
    // The time field of a line, ms after the logger was made: the seconds
    // with three decimals, right-aligned in nine characters, as printf's
    // "%9.03f" writes them.
    static QString timeField(qint64 ms);

    static QString filterRules(Level level);
    static const char* plainPattern();
    static const char* colorPattern();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    ~Logger() = default;

    QMutex m_mutex;
    bool m_syslog = true;
    bool m_stderr = false;
    double m_startTime = 0;
    SyslogFunction m_syslogFunction = nullptr;
    std::atomic<bool> m_plainPattern{true};
    const bool m_patternFromEnvironment;
};

} // namespace manager
