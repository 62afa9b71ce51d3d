#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;

// Finds out how long a sound file plays by running the media tool on it
// ("-i" and the file, nothing else) and reading the "Duration:" line of its
// report. The tool runs without a shell and without blocking the caller:
// finished() comes later, exactly once per start().
//
// Only an existing local file is handed to the tool, as an absolute path, so
// a name cannot be read as an option or a protocol URL.
class AudioDurationProbe : public QObject
{
    Q_OBJECT
public:
    static const QString DefaultProgram;

    explicit AudioDurationProbe(QObject* parent = nullptr,
                                const QString& program = DefaultProgram);
    ~AudioDurationProbe() override;

    // Starts probing; a second call while one runs is ignored.
    void start(const QString& filePath);

    // Milliseconds of the first "Duration: hh:mm:ss.ff," line of the tool's
    // report; 0 when there is none or it cannot be read.
    static qint64 parseDuration(const QByteArray& report);

signals:
    // Milliseconds; 0 when the duration could not be read.
    void finished(qint64 durationMs);

private:
    void onStarted();
    void onFinished();
    void onFailed();
    void onTimeout();
    void finish(qint64 durationMs);

    QString m_program;
    QString m_filePath;
    QProcess* m_process = nullptr;
    QTimer* m_timer = nullptr;
    bool m_done = false;
};
