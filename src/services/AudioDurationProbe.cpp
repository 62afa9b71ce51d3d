#include "services/AudioDurationProbe.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QTime>
#include <QTimer>

namespace {

const char Tag[] = "[inspector] ";

// How long the tool may take to start, and then to report.
const int StartTimeoutMs = 30000;
const int RunTimeoutMs = 1000;

} // namespace

const QString AudioDurationProbe::DefaultProgram = QStringLiteral("/usr/bin/ffmpeg");

AudioDurationProbe::AudioDurationProbe(QObject* parent, const QString& program)
    : QObject(parent), m_program(program), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AudioDurationProbe::onTimeout);
}

AudioDurationProbe::~AudioDurationProbe()
{
    // A tool still running is no longer wanted: end it without a word.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(RunTimeoutMs);
    }
}

void AudioDurationProbe::start(const QString& filePath)
{
    if (m_process || m_done)
        return;
    m_filePath = filePath;

    const QFileInfo file(filePath);
    if (filePath.isEmpty() || !file.isFile()) {
        // Reported asynchronously like every other outcome.
        QTimer::singleShot(0, this, [this] { finish(0); });
        return;
    }

    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments({QStringLiteral("-i"), file.absoluteFilePath()});
    // The tool reads commands from its input; it gets none.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::started, this, &AudioDurationProbe::onStarted);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &AudioDurationProbe::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFailed();
    });
    m_timer->start(StartTimeoutMs);
    m_process->start();
}

void AudioDurationProbe::onStarted()
{
    m_timer->start(RunTimeoutMs);
}

void AudioDurationProbe::onFinished()
{
    // The exit code says nothing: without an output file the tool always
    // fails, after it has printed the report.
    finish(parseDuration(m_process->readAllStandardError()));
}

void AudioDurationProbe::onFailed()
{
    finish(0);
}

void AudioDurationProbe::onTimeout()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
    }
    finish(0);
}

void AudioDurationProbe::finish(qint64 durationMs)
{
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    if (durationMs == 0)
        qWarning().noquote().nospace()
            << Tag << "Could not parse duration of '" << m_filePath << "'";
    emit finished(durationMs);
}

qint64 AudioDurationProbe::parseDuration(const QByteArray& report)
{
    // The line reads "  Duration: 00:01:05.16, start: 0.138125, bitrate: 8 kb/s";
    // some containers leave out "start:". Only a line that begins with the
    // word counts: a file name or a tag holding "Duration" shows up earlier.
    for (const QByteArray& line : report.split('\n')) {
        const QList<QByteArray> pieces = line.simplified().split(' ');
        if (pieces.size() < 2 || pieces.at(0) != "Duration:")
            continue;
        const QByteArray& stamp = pieces.at(1); // "hh:mm:ss.ff,"
        const int dot = stamp.indexOf('.');
        if (!stamp.endsWith(',') || dot < 0)
            return 0;
        const QTime time = QTime::fromString(QString::fromLatin1(stamp.left(dot)),
                                             QStringLiteral("HH:mm:ss"));
        const QByteArray fraction = stamp.mid(dot + 1, stamp.size() - dot - 2);
        if (!time.isValid() || fraction.isEmpty() || fraction.size() > 3)
            return 0;
        qint64 milliseconds = 0;
        for (int i = 0; i < 3; ++i) {
            const char digit = i < fraction.size() ? fraction.at(i) : '0';
            if (digit < '0' || digit > '9')
                return 0;
            milliseconds = milliseconds * 10 + (digit - '0');
        }
        return time.hour() * qint64(3600000) + time.minute() * 60000 + time.second() * 1000
               + milliseconds;
    }
    return 0;
}
