#pragma once

#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <tuple>

class AudioDurationProbe;
class QTimer;

namespace manager {
class MqttClient;
}

// The audio and statistics client's work behind Inspector: playback
// tracking, the service's busy flags, statistics, info and health.
//
// A vehicle playback is followed with two contests, each won once: the
// play response against the start timer, then the ended message against
// the end timer (the file's duration and a second, or a fixed fallback when
// the duration cannot be read).
class InspectorPrivate : public QObject
{
    Q_OBJECT
public:
    struct Info {
        QString type;
        QString version;
    };

    // Ends a playback whose length is unknown, in case the service's own
    // ended message never comes.
    static const int FallbackEndMs = 60000;

    explicit InspectorPrivate(manager::MqttClient* client);
    ~InspectorPrivate() override;

    void setDurationProbeProgram(const QString& program) { m_probeProgram = program; }

    bool getVehicleBusy() const { return m_vehicleBusy; }
    std::tuple<double, double, double> stats() const
    {
        return std::make_tuple(m_memoryUsage, m_cpuUsage, m_diskUsage);
    }
    Info infoStruct() const { return Info{m_serviceType, m_serviceVersion}; }
    QString serviceStatus() const { return m_health; }

    void requestCpuStats();
    void requestMemoryStats();
    void requestDiskStats();

signals:
    void info(const QVariantMap& info);
    void status(const QVariantMap& status);
    void playVehicleStarted();
    void playVehicleFailed();
    void playVehicleEnded();
    void microphoneDisabled();

public slots:
    void playVehicle(const QString& filepath);
    void playInternal(const QString& filepath);

private slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);

private:
    void onPlayResponse(const QJsonObject& document, quint32 id);
    void onPlayEnded(quint32 id);
    void onStartTimeout();
    void onEndTimeout();
    void onAudioStatus(const QJsonObject& document);
    void onInfo(const QJsonObject& document);
    void onStatus(const QJsonObject& document);
    void onDiskStats(const QJsonObject& document);

    // Probes the file of the accepted request and then starts the end timer.
    void launchEndTimer(quint32 id);
    void startEndTimer(qint64 ms);
    void publishPlayRequest(const QByteArray& topic, const char* device, const QString& filepath);
    void publishEmpty(const QByteArray& topic);
    void requestAudioStatus();
    // The topics of the settings compared with every message: made again
    // only when the settings may have changed.
    enum SettingTopic { InfoTopic, StatusTopic, MemoryTopic, CpuTopic, DiskTopic, SettingTopicCount };
    const QByteArray& settingTopic(SettingTopic which) const;

    bool m_headsetBusy = false;
    bool m_internalBusy = false;
    bool m_micBusy = false;
    bool m_vehicleBusy = false;
    bool m_service = false;
    Configuration m_config;
    manager::SettingsBound<std::array<QByteArray, SettingTopicCount>> m_settingTopics;
    QString m_serviceType;
    QString m_serviceVersion;
    double m_memoryUsage = 0;
    double m_cpuUsage = 0;
    double m_diskUsage = 0;
    QTimer* m_startTimer = nullptr;
    QTimer* m_endTimer = nullptr;
    std::atomic<bool> m_awaitingResponse{false};
    std::atomic<bool> m_awaitingEnd{false};
    manager::MqttClient* m_client = nullptr;
    quint32 m_nextRequestId = 0;
    // Request id -> file, until its end timer is launched or it failed.
    QMap<quint32, QString> m_pending;
    QString m_health;
    // The probe of the latest accepted playback; one end timer, one probe.
    QPointer<AudioDurationProbe> m_probe;
    QString m_probeProgram;
};
