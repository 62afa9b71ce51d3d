#pragma once

#include "services/InspectorPrivate.h"

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariantMap>

#include <tuple>

namespace manager {
class MqttClient;
}

// Client of the audio and system-statistics service: plays files on the
// vehicle speakers and follows each playback from request to end, plays
// short sounds on the internal speaker, and keeps the service's last
// statistics, version and health for the device report.
//
// Every vehicle play request is followed by exactly one of
// playVehicleFailed() (refused, or no answer within "inspector/timeout_ms")
// and playVehicleStarted() then playVehicleEnded(). Main thread only.
class Inspector : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // The client is shared with the other components on the device broker
    // and not owned.
    Inspector(manager::MqttClient* client, QObject* parent = nullptr);
    ~Inspector() override;

    // The vehicle speakers' busy flag of the last audio status.
    bool getVehicleBusy() const;
    // The last memory, CPU and disk usage, in that order.
    std::tuple<double, double, double> stats() const;
    InspectorPrivate::Info infoStruct() const;
    // "GOOD" or "CRITICAL"; empty before the first status message.
    QString serviceStatus() const;

    // Ask for fresh figures; stats() shows them once they have arrived.
    void requestCpuStats();
    void requestMemoryStats();
    void requestDiskStats();

    // The media tool that reads a file's length for the end timer
    // (AudioDurationProbe::DefaultProgram unless set).
    void setDurationProbeProgram(const QString& program);

signals:
    void info(const QVariantMap& info);
    void status(const QVariantMap& status);
    void playVehicleStarted();
    void playVehicleFailed();
    void playVehicleEnded();
    // The microphone went from busy to free.
    void microphoneDisabled();

public slots:
    void playVehicle(const QString& filepath);
    void playInternal(const QString& filepath);

private:
    Q_DECLARE_PRIVATE(Inspector)
    QScopedPointer<InspectorPrivate> d_ptr;
};
