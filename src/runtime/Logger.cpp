#include "runtime/Logger.h"

#include "runtime/SystemLogProbe.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <syslog.h>
#include <thread>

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

qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// One line as logged, with the outputs in force then. The text is encoded
// by whoever writes it: the logging thread hands the line over as it is.
struct Line {
    QtMsgType type = QtInfoMsg;
    qint64 elapsedMs = 0;
    QString text;
    Logger::SyslogFunction syslog = nullptr; // null: not written to syslog
    bool toStderr = false;
};

// The time field of a line, as printf's "%9.03f" writes ms / 1000.0: for
// whole milliseconds its three decimals are exactly those of ms.
void appendTimeField(QString& out, qint64 ms)
{
    char text[32];
    char* begin = text + sizeof text;
    quint64 magnitude = ms < 0 ? 0 - quint64(ms) : quint64(ms);
    for (int digit = 0; digit < 3; ++digit, magnitude /= 10)
        *--begin = char('0' + magnitude % 10);
    *--begin = '.';
    do {
        *--begin = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (ms < 0)
        *--begin = '-';
    const int length = int(text + sizeof text - begin);
    for (int pad = length; pad < 9; ++pad)
        out += QLatin1Char(' ');
    out += QLatin1String(begin, length);
}

// Writes lines to their outputs, in order: each to syslog, and all lines
// for standard error in one piece, one write where the stream takes it
// whole. While no system log listens, syslog() would try to connect again
// at every line (and format it first): lines go to it only while its
// socket answers, asked at most once a second, and are lost otherwise, as
// syslog() loses them. Used by one writer at a time: the logger's thread,
// or a logging thread that holds the logger's mutex.
class LineWriter
{
public:
    template <typename Lines>
    void write(const Lines& lines)
    {
        // Sized ahead: the time field and its brackets take 12 characters
        // where the elapsed time stays below a million seconds.
        int size = 0;
        for (const Line& line : lines)
            size += line.toStderr ? int(line.text.size()) + 13 : 0;
        m_stderrText.resize(0);
        m_stderrText.reserve(size);
        for (const Line& line : lines) {
            // The machine's own system log only while it listens; another
            // function (a test's) takes every line.
            if (line.syslog && (line.syslog != &::syslog || m_systemLog.reachable())) {
                const SyslogForm form = syslogFormFor(line.type);
                // The text is always an argument, never the format.
                line.syslog(form.priority, form.format, line.elapsedMs / 1000.0, line.text.toUtf8().constData());
            }
            if (line.toStderr) {
                m_stderrText += QLatin1Char('[');
                appendTimeField(m_stderrText, line.elapsedMs);
                m_stderrText += QLatin1String("] ");
                m_stderrText += line.text;
                m_stderrText += QLatin1Char('\n');
            }
        }
        if (m_stderrText.isEmpty())
            return;
        const QByteArray bytes = m_stderrText.toUtf8();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        std::fflush(stderr);
        // A burst of lines is seldom longer than this; a longer one is let go.
        if (m_stderrText.capacity() > 256 * 1024)
            m_stderrText = QString();
    }

private:
    SystemLogProbe m_systemLog;
    QString m_stderrText;
};

LineWriter& lineWriter()
{
    static LineWriter* writer = new LineWriter; // never destroyed, as the logger
    return *writer;
}

// Writes handed-over lines in its own thread, in the order handed over.
class BackgroundWriter
{
public:
    // At most this many lines wait; a caller logging faster than the system
    // log takes them waits for room rather than growing the queue forever.
    static constexpr std::size_t MaxWaiting = 10000;
    // Lines come in bursts: a card tap logs about a hundred and fifty over
    // the few milliseconds of its road, between its messages to the reader
    // and the database service. Woken by the first line of a burst, the
    // writer waits for the burst to end, until no line came for QuietTime,
    // and writes then: the callers do not wake it line by line, and its
    // writing (a system call per line into syslog, one into standard error
    // for the whole burst) does not compete with the card's road
    // while it runs, which made a tap's verdict about a tenth later. A
    // burst that goes on is written at the latest LongestGather after its
    // first line.
    static constexpr std::chrono::microseconds QuietTime{1000};
    static constexpr std::chrono::milliseconds LongestGather{20};

    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    void start()
    {
        if (isRunning())
            return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = false;
        }
        m_thread = std::thread([this] { run(); });
        m_running.store(true, std::memory_order_release);
    }

    // Writes what waits, then ends the thread.
    void stop()
    {
        if (!isRunning())
            return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
            m_sleeping = false;
        }
        m_work.notify_one();
        m_thread.join();
        m_running.store(false, std::memory_order_release);
    }

    void post(Line line)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return m_waiting.size() < MaxWaiting; });
        if (m_waiting.empty())
            m_firstWaiting = std::chrono::steady_clock::now();
        m_waiting.push_back(std::move(line));
        ++m_posted;
        const bool wake = m_sleeping;
        m_sleeping = false; // one wake-up is enough
        lock.unlock();
        if (wake)
            m_work.notify_one();
    }

    // Returns once nothing waits and nothing is being written.
    void drain()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return m_waiting.empty() && !m_writing; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (m_waiting.empty()) {
                if (m_stopping)
                    return;
                m_sleeping = true;
                m_work.wait(lock, [this] { return !m_sleeping; });
                if (m_waiting.empty())
                    continue; // woken to stop
            }
            // Also when lines came while the last batch was written: the
            // burst they belong to may still be going on.
            gather(lock);
            std::deque<Line> batch;
            batch.swap(m_waiting);
            m_writing = true;
            lock.unlock();
            m_room.notify_all(); // room for callers waiting for it
            lineWriter().write(batch);
            lock.lock();
            m_writing = false;
            m_room.notify_all();
        }
    }

    // Returns (locked) once no line came for QuietTime, the oldest waiting
    // line has waited LongestGather, half the queue's room is taken (callers
    // wait for none) or the writer is to stop.
    void gather(std::unique_lock<std::mutex>& lock)
    {
        for (;;) {
            const std::uint64_t posted = m_posted;
            lock.unlock();
            std::this_thread::sleep_for(QuietTime);
            lock.lock();
            if (m_posted == posted || m_stopping || m_waiting.size() >= MaxWaiting / 2
                || std::chrono::steady_clock::now() - m_firstWaiting >= LongestGather)
                return;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work; // the writer waits for lines
    std::condition_variable m_room; // callers wait for room or for all written
    std::deque<Line> m_waiting;
    std::uint64_t m_posted = 0; // lines handed over, ever
    std::chrono::steady_clock::time_point m_firstWaiting; // when the oldest waiting line came
    bool m_sleeping = false; // the writer waits and must be woken
    bool m_writing = false;
    bool m_stopping = false;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// Never destroyed: lines may be logged during static destruction, and a
// joinable thread must not be destroyed.
BackgroundWriter& backgroundWriter()
{
    static BackgroundWriter* writer = new BackgroundWriter;
    return *writer;
}

void writeWaitingLinesAtExit()
{
    Logger::instance()->setBackgroundWriting(false);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Logger* logger = Logger::instance();
    // Formatted before the lock: another thread's line need not wait for it.
    // The plain pattern gives any message but a fatal one as it is.
    Line line;
    line.type = type;
    line.text = logger->formatsAsMessage(type) ? message : qFormatLogMessage(type, context, message);

    // Held to the end, abort included, so lines never interleave.
    logger->getMutex()->lock();
    line.elapsedMs = wallClockMs() - qint64(logger->getStartTime());
    line.syslog = logger->getSyslog() ? logger->getSyslogFunction() : nullptr;
    line.toStderr = logger->getStderr();

    // Starting and stopping the writer take the same lock, and stopping
    // writes every waiting line first: with the writer off, nothing waits
    // and the line is written at once.
    BackgroundWriter& writer = backgroundWriter();
    if (writer.isRunning()) {
        if (type != QtFatalMsg) {
            writer.post(std::move(line));
            logger->getMutex()->unlock();
            return;
        }
        // The lines before a fatal one are written before it.
        writer.drain();
    }
    lineWriter().write(std::initializer_list<Line>{line});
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
    : m_startTime(double(wallClockMs()))
    , m_syslogFunction(&::syslog)
    // Set, it takes the place of every pattern the logger installs.
    , m_patternFromEnvironment(!qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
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
    m_plainPattern.store(!color, std::memory_order_relaxed);
}

bool Logger::formatsAsMessage(QtMsgType type) const
{
    return type != QtFatalMsg && !m_patternFromEnvironment && m_plainPattern.load(std::memory_order_relaxed);
}

QString Logger::timeField(qint64 ms)
{
    QString field;
    appendTimeField(field, ms);
    return field;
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

void Logger::setBackgroundWriting(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    BackgroundWriter& writer = backgroundWriter();
    if (!enabled) {
        writer.stop();
        return;
    }
    static const bool exitHookInstalled = std::atexit(writeWaitingLinesAtExit) == 0;
    Q_UNUSED(exitHookInstalled)
    writer.start();
}

bool Logger::getBackgroundWriting() const
{
    return backgroundWriter().isRunning();
}

void Logger::flush()
{
    backgroundWriter().drain();
}

} // namespace manager
