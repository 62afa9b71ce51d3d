// The periodic device-management report: one flat object of identities,
// versions, service health and telemetry, handed to the database-service
// client for the back office.
#include "app/VEKPrivate.h"

#include "runtime/SerialNumber.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>

#include <tuple>

namespace {

// Prefix of this file's log lines.
const char* const VEKReportTag = "[vek] ";

QJsonObject objectIn(const QJsonObject& document, const char* key)
{
    // An empty object when the key is missing or not an object.
    return document.value(QLatin1String(key)).toObject();
}

QString textIn(const QJsonObject& document, const char* group, const char* key)
{
    // Empty when either level is missing; e.g. with m_rfidInfo {"device":{"model":"M"}},
    // ("device","model") gives "M" and ("device","firmware") gives "".
    return objectIn(document, group).value(QLatin1String(key)).toString();
}

} // namespace

// Most values are what each component last stored, read here without waiting. Fields that need the
// device record or a route are null without them, but pisManSerialNumber is left out instead.
QJsonObject VEKPrivate::deviceManagementReport()
{
    const QJsonValue null(QJsonValue::Null);
    QJsonObject report;

    const Device::Ptr device = m_db.device();
    report.insert(QStringLiteral("vehicleId"), device ? QJsonValue(device->vehicleId()) : null);
    // The numeric user id is sent as a string.
    report.insert(QStringLiteral("userId"), device ? QJsonValue(QString::number(device->userId())) : null);
    report.insert(QStringLiteral("deviceTypeId"), device ? QJsonValue(device->type()) : null);
    if (device)
        report.insert(QStringLiteral("pisManSerialNumber"), device->pisSerialNumber());
    report.insert(QStringLiteral("serialNumber"), QString::fromStdString(getSerialNumber()));
    report.insert(QStringLiteral("ip"), m_network.statusStruct().ipv4);
    report.insert(QStringLiteral("softwareVersion"), m_update.bundleVersion());

    const QSharedPointer<tulvan::Route> route = m_db.route();
    report.insert(QStringLiteral("currentRoute"), route ? QJsonValue(route->getAxisName()) : null);
    // A nonzero trips execution id reports "notDynamic" and zero reports "dynamic"; the field is
    // null without a route.
    report.insert(QStringLiteral("routeExecutionType"),
                  route ? QJsonValue(route->getRouteExecution().tripsExecutionId != 0
                                         ? QStringLiteral("notDynamic")
                                         : QStringLiteral("dynamic"))
                        : null);
    // The route comes from the database manager and the progress from the state; both must be
    // present, else null.
    report.insert(QStringLiteral("routeProgress"),
                  route && m_state.progress ? QJsonValue(m_state.progress->getProgress()) : null);
    report.insert(QStringLiteral("ignitionStatus"), m_state.ignition);

    const FerrixLpc::Status board = m_lpc.statusStruct();
    double memory = 0;
    double cpu = 0;
    double disk = 0;
    // stats() yields memory, CPU and disk in that order.
    std::tie(memory, cpu, disk) = m_inspector.stats();
    report.insert(QStringLiteral("uptime"), board.uptime);
    report.insert(QStringLiteral("temperature"), board.temperature);
    report.insert(QStringLiteral("diskUsage"), disk);
    report.insert(QStringLiteral("lastResetReason"), board.lastBootReason);
    report.insert(QStringLiteral("memoryUsage"), memory);
    report.insert(QStringLiteral("supplyVoltage"), board.voltage);
    report.insert(QStringLiteral("cpuUsage"), cpu);
    report.insert(QStringLiteral("barcodeManServiceStatus"), m_validator.qrServiceStatus());
    report.insert(QStringLiteral("barcodeManSoftwareVersion"), textIn(m_qrInfo, "service", "version"));
    // The device's own health is derived from hasError() on the stored state.
    report.insert(QStringLiteral("vekServiceStatus"),
                  hasError(m_state) ? QStringLiteral("WARNING") : QStringLiteral("GOOD"));
    report.insert(QStringLiteral("vekSoftwareVersion"), QCoreApplication::applicationVersion());
    const FerrixLcd::Info lcdInfo = m_lcd.infoStruct();
    report.insert(QStringLiteral("ferrixLCDServiceStatus"), m_lcd.statusStruct().serviceStatus);
    report.insert(QStringLiteral("ferrixLCDSoftwareVersion"), lcdInfo.version);
    report.insert(QStringLiteral("ferrixLCDFirmwareVersion"), lcdInfo.firmwareVersion);
    const FerrixLpc::Info boardInfo = m_lpc.infoStruct();
    report.insert(QStringLiteral("ferrixLPCServiceStatus"), board.serviceStatus);
    report.insert(QStringLiteral("ferrixLPCSoftwareVersion"), boardInfo.version);
    report.insert(QStringLiteral("ferrixLPCFirmwareVersion"), boardInfo.firmwareVersion);
    report.insert(QStringLiteral("dbManServiceStatus"), m_db.serviceStatus());
    report.insert(QStringLiteral("dbManSoftwareVersion"), m_db.info().serviceVersion);

    // The OBU's receiver stands in only when the device's own is out of
    // service and the OBU's is not.
    const GpsManager* obuGps = m_obu.gps();
    // E.g. local receiver in service: the local one. Local out of service and the OBU's in
    // service: the OBU's. Both out of service, or no OBU receiver: still the local one. The log
    // calls the OBU source "OBC".
    const bool useObu = !m_gps.telemetry().service && obuGps && obuGps->telemetry().service;
    const GpsManager& gps = useObu ? *obuGps : m_gps;
    qInfo().noquote().nospace() << VEKReportTag << "Sending device management data (GPS source="
                                << (useObu ? "OBC" : "Local") << ")";
    // Every GPS field below comes from the same chosen receiver.
    const GpsManager::LocationData location = gps.locationData();
    report.insert(QStringLiteral("drivingStatus"), location.ast);
    report.insert(QStringLiteral("routeStatus"), location.rst);
    report.insert(QStringLiteral("routePosition"), location.rpo);
    report.insert(QStringLiteral("gpsManServiceStatus"), gps.serviceStatus());
    report.insert(QStringLiteral("gpsManSoftwareVersion"), gps.infoStruct().version);
    report.insert(QStringLiteral("gpsManLongitude"), gps.telemetry().longitude);
    report.insert(QStringLiteral("gpsManLatitude"), gps.telemetry().latitude);

    report.insert(QStringLiteral("inspectorServiceStatus"), m_inspector.serviceStatus());
    report.insert(QStringLiteral("inspectorSoftwareVersion"), m_inspector.infoStruct().version);
    report.insert(QStringLiteral("networkManServiceStatus"), m_network.serviceStatus());
    report.insert(QStringLiteral("networkManSoftwareVersion"), m_network.infoStruct().version);
    report.insert(QStringLiteral("networkManModemApn"), m_network.apn());
    report.insert(QStringLiteral("pisManServiceStatus"), m_pis.serviceStatus());
    report.insert(QStringLiteral("pisManSoftwareVersion"), m_pis.info().version);
    const auto printerInfo = m_printer.infoStruct();
    const auto printerStatus = m_printer.getStatus();
    report.insert(QStringLiteral("printManServiceStatus"), m_printer.serviceStatus());
    report.insert(QStringLiteral("printManSoftwareVersion"), printerInfo.serviceVersion);
    report.insert(QStringLiteral("printManFirmwareVersion"), printerInfo.deviceFirmware);
    report.insert(QStringLiteral("printManAutoCutterEnabled"), printerStatus.autocutter);
    report.insert(QStringLiteral("printManOutOfPaper"), printerStatus.outOfPaper);
    report.insert(QStringLiteral("printManPlatenOpen"), printerStatus.platenOpen);
    report.insert(QStringLiteral("printManPaperJam"), printerStatus.presenterPaperJam);
    report.insert(QStringLiteral("printManConnectionType"), printerInfo.deviceType);
    report.insert(QStringLiteral("rfidManServiceStatus"), m_validator.rfidServiceStatus());
    report.insert(QStringLiteral("rfidManSoftwareVersion"), textIn(m_rfidInfo, "service", "version"));
    report.insert(QStringLiteral("rfidManFirmwareVersion"), textIn(m_rfidInfo, "device", "firmware"));
    report.insert(QStringLiteral("rfidManFirmwareModel"), textIn(m_rfidInfo, "device", "model"));
    report.insert(QStringLiteral("rfidManTID"), textIn(m_rfidInfo, "device", "uid"));
    const QJsonObject readerDevice = objectIn(m_rfidStatus, "device");
    // The slot count is the size of the reader's "slots" array, 0 when absent.
    report.insert(QStringLiteral("rfidManSlotsNumber"),
                  readerDevice.value(QStringLiteral("slots")).toArray().size());
    report.insert(QStringLiteral("rfidManState"), readerDevice.value(QStringLiteral("state")).toInt());
    // The touch UI's status follows hasUi alone: GOOD or CRITICAL.
    report.insert(QStringLiteral("paxdeskServiceStatus"),
                  m_state.hasUi ? QStringLiteral("GOOD") : QStringLiteral("CRITICAL"));
    const QJsonObject uiStatus = QJsonObject::fromVariantMap(m_uiStatus);
    // With no driver in the UI status this is a single space.
    report.insert(QStringLiteral("loggedInUser"), textIn(uiStatus, "driver", "firstname") + QLatin1Char(' ')
                                                      + textIn(uiStatus, "driver", "lastname"));
    report.insert(QStringLiteral("updateManServiceStatus"), m_update.serviceStatus());
    report.insert(QStringLiteral("updateManSoftwareVersion"), m_update.version());
    // The reader's "sams" array as reported, empty when absent.
    report.insert(QStringLiteral("sams"), readerDevice.value(QStringLiteral("sams")).toArray());
    return report;
}

// Runs on each tick of the repeating report timer started in the constructor. The report is built
// right after the three requests go out, from whatever stats() holds at that moment.
void VEKPrivate::sendDeviceManagementInfo()
{
    m_inspector.requestCpuStats();
    m_inspector.requestDiskStats();
    m_inspector.requestMemoryStats();
    m_db.sendDeviceManagementInfo(deviceManagementReport());
}
