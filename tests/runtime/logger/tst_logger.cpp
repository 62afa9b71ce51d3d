#include "runtime/InfoLine.h"
#include "runtime/Logger.h"
#include "runtime/SystemLogProbe.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct SyslogEntry {
    int priority;
    QString format;
    QString line;
};

QList<SyslogEntry> g_syslog;
// Lines written so far, read while the logger's thread writes.
std::atomic<int> g_written{0};

void captureSyslog(int priority, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    g_syslog.append({priority, QString::fromLatin1(format), QString::fromUtf8(buffer)});
    ++g_written;
}

Q_LOGGING_CATEGORY(qtInternal, "qt.vektest")

void logOneOfEach()
{
    qDebug("debug");
    qInfo("info");
    qWarning("warning");
    qCritical("critical");
    qCDebug(qtInternal, "qt-debug");
    qCCritical(qtInternal, "qt-critical");
}

QStringList messages()
{
    QStringList result;
    for (const SyslogEntry& entry : qAsConst(g_syslog))
        result << entry.line.mid(entry.line.lastIndexOf(QLatin1Char(' ')) + 1);
    return result;
}

// Starts this test program again as a child that runs the one test function
// (with its data tag: "function:tag") under VEK_LOGGER_CHILD, where that
// function logs what the parent then reads from the child's outputs.
void startChild(QProcess& child, const QString& testFunction,
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    env.insert(QStringLiteral("VEK_LOGGER_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void levels_data();
    void levels();
    void outOfRangeLevels();
    void oneInfoLineAsFromQInfo_data();
    void oneInfoLineAsFromQInfo();
    void syslogPrioritiesAndWords_data();
    void syslogPrioritiesAndWords();
    void timePrefix();
    void timeFieldAsPrintf_data();
    void timeFieldAsPrintf();
    void systemLogAskedOncePerInterval();
    void colouredWarning();
    void plainFatalAbortsWithPlace();
    void standardErrorOutput();
    void patternFromEnvironmentWins();
    void backgroundWritingKeepsOrder();
    void switchingOffWritesWaitingLinesFirst();
    void steadyStreamWrittenWhileItGoesOn();
    void backgroundLinesWrittenBeforeFatalAndAtExit_data();
    void backgroundLinesWrittenBeforeFatalAndAtExit();
};

void TestLogger::initTestCase()
{
    manager::Logger::instance()->setSyslogFunction(captureSyslog);
}

void TestLogger::init()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setColor(false);
    logger->setLevel(manager::Logger::Info);
    logger->setSyslog(true);
    logger->setStderr(false);
    g_syslog.clear();
    g_written = 0;
}

void TestLogger::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("passed");

    QTest::newRow("0") << 0 << QStringList{"critical"};
    QTest::newRow("1") << 1 << QStringList{"warning", "critical"};
    QTest::newRow("2") << 2 << QStringList{"info", "warning", "critical"};
    QTest::newRow("3") << 3 << QStringList{"debug", "info", "warning", "critical"};
    QTest::newRow("4") << 4
                       << QStringList{"debug", "info", "warning", "critical", "qt-debug", "qt-critical"};
    QTest::newRow("7 through setLevel(int) is 2") << 7 << QStringList{"info", "warning", "critical"};
    QTest::newRow("-1 through setLevel(int) is 2") << -1 << QStringList{"info", "warning", "critical"};
}

void TestLogger::levels()
{
    QFETCH(int, level);
    QFETCH(QStringList, passed);

    manager::Logger::instance()->setLevel(level);
    logOneOfEach();
    QCOMPARE(messages(), passed);
}

void TestLogger::outOfRangeLevels()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setLevel(manager::Logger::Error);
    logger->setLevel(static_cast<manager::Logger::Level>(7));
    logOneOfEach();
    QCOMPARE(messages(), QStringList{"critical"}); // rules left as they were
}

// A line handed over in one piece is written as the same line as the
// qInfo() stream would write, with either kind of tag, and is filtered by
// the level as that one is.
void TestLogger::oneInfoLineAsFromQInfo_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("written");

    QTest::newRow("error: none") << 0 << 0;
    QTest::newRow("warning: none") << 1 << 0;
    QTest::newRow("info: all three") << 2 << 3;
    QTest::newRow("debug: all three") << 3 << 3;
}

void TestLogger::oneInfoLineAsFromQInfo()
{
    QFETCH(int, level);
    QFETCH(int, written);

    manager::Logger::instance()->setLevel(level);
    using L = QLatin1String;
    qInfo().noquote().nospace() << "[tag] " << "Count : " << 7 << " (zone=" << QStringLiteral("B") << ")";
    manager::infoLine("[tag] ", L("Count : ") % QString::number(7) % L(" (zone=") % QStringLiteral("B") % L(")"));
    manager::infoLine(QStringLiteral("[tag] "),
                      L("Count : ") % QString::number(7) % L(" (zone=") % QStringLiteral("B") % L(")"));

    QCOMPARE(g_syslog.size(), written);
    for (const SyslogEntry& entry : qAsConst(g_syslog)) {
        QCOMPARE(entry.priority, LOG_INFO);
        // The time prefix aside.
        QCOMPARE(entry.line.mid(entry.line.indexOf(L("] ")) + 2), QStringLiteral("[tag] Count : 7 (zone=B)"));
    }
}

void TestLogger::syslogPrioritiesAndWords_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("format");

    QTest::newRow("debug") << int(QtDebugMsg) << LOG_DEBUG << "[%9.03f] [debug] %s";
    QTest::newRow("info") << int(QtInfoMsg) << LOG_INFO << "[%9.03f] %s";
    QTest::newRow("warning") << int(QtWarningMsg) << LOG_WARNING << "[%9.03f] [warning] %s";
    QTest::newRow("critical") << int(QtCriticalMsg) << LOG_CRIT << "[%9.03f] [error] %s";
}

void TestLogger::syslogPrioritiesAndWords()
{
    QFETCH(int, type);
    QFETCH(int, priority);
    QFETCH(QString, format);

    manager::Logger::instance()->setLevel(manager::Logger::Debug);
    // A percent sign in the text must reach syslog as text, not as format.
    const char* text = "[tag] 100% %s %n done";
    switch (type) {
    case QtDebugMsg: qDebug("%s", text); break;
    case QtInfoMsg: qInfo("%s", text); break;
    case QtWarningMsg: qWarning("%s", text); break;
    default: qCritical("%s", text); break;
    }
    QCOMPARE(g_syslog.size(), 1);
    QCOMPARE(g_syslog.first().priority, priority);
    QCOMPARE(g_syslog.first().format, format);
    QVERIFY(g_syslog.first().line.endsWith(QLatin1String(text)));
}

void TestLogger::timePrefix()
{
    qInfo("[tag] hello");
    QCOMPARE(g_syslog.size(), 1);
    // Seconds since the logger was made, three decimals, nine characters wide.
    const QRegularExpression prefix(QStringLiteral(R"(^\[ {4}\d\.\d{3}\] \[tag\] hello$)"));
    QVERIFY2(prefix.match(g_syslog.first().line).hasMatch(), qPrintable(g_syslog.first().line));
}

void TestLogger::timeFieldAsPrintf_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::newRow("start") << qint64(0);
    QTest::newRow("a millisecond") << qint64(1);
    QTest::newRow("below a second") << qint64(999);
    QTest::newRow("a second and a half") << qint64(1500);
    QTest::newRow("nine characters") << qint64(99999999);
    QTest::newRow("wider than nine") << qint64(123456789012);
    QTest::newRow("clock set back a little") << qint64(-1);
    QTest::newRow("clock set back") << qint64(-1500);
    QTest::newRow("clock set back far") << qint64(-98765432109);
}

// The time field of standard error written as printf writes it, for
// every width and sign the clock can give.
void TestLogger::timeFieldAsPrintf()
{
    QFETCH(qint64, ms);
    QCOMPARE(manager::Logger::timeField(ms), QString::asprintf("%9.03f", ms / 1000.0));
}

// The machine's system log is asked whether it listens at most once an
// interval: a log that stops or starts listening is seen at the next
// question, not before.
void TestLogger::systemLogAskedOncePerInterval()
{
    using std::chrono::milliseconds;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("log")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const auto listen = [&](int type) {
        const int fd = ::socket(AF_UNIX, type, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && (type != SOCK_STREAM || ::listen(fd, 1) == 0))
            return fd;
        return -1;
    };
    const auto stop = [&](int fd) {
        ::close(fd);
        ::unlink(path.constData());
    };

    manager::SystemLogProbe probe(path, milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!probe.reachable(start));
    const int datagrams = listen(SOCK_DGRAM);
    QVERIFY(datagrams >= 0);
    QVERIFY(!probe.reachable(start + milliseconds(999)));
    QVERIFY(probe.reachable(start + milliseconds(1000)));
    stop(datagrams);
    QVERIFY(probe.reachable(start + milliseconds(1999)));
    QVERIFY(!probe.reachable(start + milliseconds(2000)));
    // A log listening on a stream socket, as some daemons do.
    const int stream = listen(SOCK_STREAM);
    QVERIFY(stream >= 0);
    QVERIFY(probe.reachable(start + milliseconds(3000)));
    stop(stream);
}

void TestLogger::colouredWarning()
{
    manager::Logger::instance()->setColor(true);
    qWarning("[tag] careful");
    qInfo("[tag] plain");
    QCOMPARE(g_syslog.size(), 2);
    QVERIFY2(g_syslog[0].line.endsWith(QStringLiteral("] \033[33m[tag] careful\033[39m")),
             qPrintable(g_syslog[0].line));
    QVERIFY(g_syslog[1].line.endsWith(QStringLiteral("] [tag] plain")));

    qCWarning(qtInternal, "named");
    // Qt's own categories are silent at level 2; at 4 the category leads.
    manager::Logger::instance()->setLevel(manager::Logger::All);
    qCWarning(qtInternal, "named");
    QCOMPARE(g_syslog.size(), 3);
    QVERIFY(g_syslog[2].line.endsWith(QStringLiteral("] [qt.vektest] \033[33mnamed\033[39m")));
}

void TestLogger::plainFatalAbortsWithPlace()
{
    if (qEnvironmentVariableIsSet("VEK_LOGGER_CHILD")) {
        manager::Logger::instance()->setSyslogFunction(nullptr);
        manager::Logger::instance()->setSyslog(false);
        manager::Logger::instance()->setStderr(true);
        qFatal("[tag] the end");
    }
    QProcess child;
    startChild(child, QStringLiteral("plainFatalAbortsWithPlace"));
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral(
                 R"(\[ +\d+\.\d{3}\] \S*plainFatalAbortsWithPlace\S* at \S*tst_logger\.cpp:\d+ \(\d+:\d+:0x[0-9a-f]+\) - \[tag\] the end\n)"))),
             qPrintable(err));
}

void TestLogger::standardErrorOutput()
{
    if (qEnvironmentVariableIsSet("VEK_LOGGER_CHILD")) {
        manager::Logger::instance()->setSyslog(false);
        manager::Logger::instance()->setStderr(true);
        qInfo("[tag] to stderr");
        manager::Logger::instance()->setStderr(false);
        qInfo("[tag] not shown");
        std::exit(0);
    }
    QProcess child;
    startChild(child, QStringLiteral("standardErrorOutput"));
    QVERIFY(child.waitForFinished(10000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[ {4}\d\.\d{3}\] \[tag\] to stderr\n$)"))
                 .match(err).hasMatch(),
             qPrintable(err));
}

// A message pattern set in the environment takes the place of the logger's
// own, plain one included.
void TestLogger::patternFromEnvironmentWins()
{
    if (qEnvironmentVariableIsSet("VEK_LOGGER_CHILD")) {
        manager::Logger::instance()->setSyslog(false);
        manager::Logger::instance()->setStderr(true);
        qInfo("[tag] framed");
        std::exit(0);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("<%{type}> %{message}"));
    startChild(child, QStringLiteral("patternFromEnvironmentWins"), env);
    QVERIFY(child.waitForFinished(10000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[ {4}\d\.\d{3}\] <info> \[tag\] framed\n$)"))
                 .match(err).hasMatch(),
             qPrintable(err));
}

// Lines from two threads, written by the logger's thread: each thread's lines
// in their order, every line once; switched off, the caller writes again.
void TestLogger::backgroundWritingKeepsOrder()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setBackgroundWriting(true);
    QVERIFY(logger->getBackgroundWriting());
    const int count = 300;
    QThread* other = QThread::create([] {
        for (int i = 0; i < count; ++i)
            qInfo("[other] %d", i);
    });
    other->start();
    for (int i = 0; i < count; ++i)
        qWarning("[main] %d", i);
    QVERIFY(other->wait(20000));
    delete other;
    qCritical("[main] last");
    logger->flush();

    QCOMPARE(g_syslog.size(), 2 * count + 1);
    int nextMain = 0;
    int nextOther = 0;
    for (const SyslogEntry& entry : qAsConst(g_syslog)) {
        if (entry.line.endsWith(QLatin1String("[main] last")))
            continue;
        const bool main = entry.line.contains(QLatin1String("[main] "));
        int& next = main ? nextMain : nextOther;
        QVERIFY2(entry.line.endsWith(QStringLiteral(" %1").arg(next)), qPrintable(entry.line));
        QCOMPARE(entry.priority, main ? LOG_WARNING : LOG_INFO);
        ++next;
    }
    QCOMPARE(nextMain, count);
    QCOMPARE(nextOther, count);
    QCOMPARE(g_syslog.last().priority, LOG_CRIT);

    logger->setBackgroundWriting(false);
    QVERIFY(!logger->getBackgroundWriting());
    qInfo("[main] at once");
    QCOMPARE(g_syslog.size(), 2 * count + 2);
}

// Switched off with lines still waiting: they are written before the caller
// writes its next line itself, so the order holds across the switch.
void TestLogger::switchingOffWritesWaitingLinesFirst()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setBackgroundWriting(true);
    const int count = 500;
    for (int i = 0; i < count; ++i)
        qInfo("[main] %d", i);
    logger->setBackgroundWriting(false);
    qInfo("[main] %d", count);

    QCOMPARE(g_syslog.size(), count + 1);
    for (int i = 0; i <= count; ++i)
        QVERIFY2(g_syslog.at(i).line.endsWith(QStringLiteral("] [main] %1").arg(i)),
                 qPrintable(g_syslog.at(i).line));
}

// The logger's thread waits for a burst of lines to end before it writes
// them; lines that never pause are written all the same while they go on,
// long before the queue fills (a line every 0.1 ms or more, written within
// tens of milliseconds: a few hundred lines, where half the queue is 5,000).
void TestLogger::steadyStreamWrittenWhileItGoesOn()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setBackgroundWriting(true);
    int logged = 0;
    while (g_written == 0 && logged < 2500) {
        qInfo("[main] %d", logged++);
        QThread::usleep(100);
    }
    QVERIFY2(g_written > 0, qPrintable(QStringLiteral("nothing written after %1 lines").arg(logged)));
    logger->setBackgroundWriting(false);
    QCOMPARE(g_syslog.size(), logged);
    for (int i = 0; i < logged; ++i)
        QVERIFY2(g_syslog.at(i).line.endsWith(QStringLiteral("] [main] %1").arg(i)),
                 qPrintable(g_syslog.at(i).line));
}

void TestLogger::backgroundLinesWrittenBeforeFatalAndAtExit_data()
{
    QTest::addColumn<bool>("fatal");
    QTest::newRow("fatal") << true;
    QTest::newRow("exit") << false;
}

// Lines still waiting for the logger's thread are written before a fatal
// message aborts, and when the process exits.
void TestLogger::backgroundLinesWrittenBeforeFatalAndAtExit()
{
    QFETCH(bool, fatal);
    const int count = 500;
    if (qEnvironmentVariableIsSet("VEK_LOGGER_CHILD")) {
        manager::Logger::instance()->setSyslogFunction(nullptr);
        manager::Logger::instance()->setSyslog(false);
        manager::Logger::instance()->setStderr(true);
        manager::Logger::instance()->setBackgroundWriting(true);
        for (int i = 0; i < count; ++i)
            qInfo("[tag] line %d", i);
        if (fatal)
            qFatal("[tag] the end");
        std::exit(0);
    }
    QProcess child;
    startChild(child, QStringLiteral("backgroundLinesWrittenBeforeFatalAndAtExit:")
                          + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), fatal ? QProcess::CrashExit : QProcess::NormalExit);
    QStringList lines = QString::fromUtf8(child.readAllStandardError()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    QCOMPARE(lines.size(), count + (fatal ? 1 : 0));
    for (int i = 0; i < count; ++i)
        QVERIFY2(lines.at(i).endsWith(QStringLiteral("] [tag] line %1").arg(i)), qPrintable(lines.at(i)));
    if (fatal)
        QVERIFY2(lines.last().endsWith(QLatin1String(" - [tag] the end")), qPrintable(lines.last()));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
