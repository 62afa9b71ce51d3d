#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace manager {
class MqttClient;
}

class FerrixLpcPrivate;

// Client of the I/O board service: ignition, input pins (the doors among
// them), switchable power outputs (the passenger display among them), the
// board's motion sensor, temperature and supply voltage.
class FerrixLpc : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // The board's last status, as sent; serviceStatus is worked out here.
    struct Status {
        bool active = false;
        QString lastBootReason;
        QString hardwareStatus;
        QString heater;
        bool ignition = false;
        QString poleId;
        double temperature = 0;
        qint32 uptime = 0;
        double voltage = 0;
        QString serviceStatus; // empty until the first status
        bool service = false;
    };

    struct Info {
        QString firmwareVersion;
        QString hardwareId;
        QString hardwareVersion;
        QString type;
        QString version;
    };

    // One motion-sensor sample in the board's units.
    struct MuiRawData {
        qint32 accx = 0;
        qint32 accy = 0;
        qint32 accz = 0;
        qint32 gyrox = 0;
        qint32 gyroy = 0;
        qint32 gyroz = 0;
    };

    explicit FerrixLpc(manager::MqttClient* client, QObject* parent = nullptr);
    ~FerrixLpc() override;

public slots:
    void setPower(const QString& component, bool value);
    FerrixLpc::Status statusStruct() const;
    FerrixLpc::Info infoStruct() const;

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& info);
    void gpioInputChanged(uint8_t pinId, uint8_t value);
    void ignitionChanged(bool ignition);
    void highGAlarm(double TotalAcc);
    void rawData(const FerrixLpc::MuiRawData& data);
    void totalAcc(double totalAcc);

private:
    FerrixLpcPrivate* const d_ptr;
    Q_DECLARE_PRIVATE(FerrixLpc)
};

Q_DECLARE_METATYPE(FerrixLpc::Status)
Q_DECLARE_METATYPE(FerrixLpc::Info)
Q_DECLARE_METATYPE(FerrixLpc::MuiRawData)
