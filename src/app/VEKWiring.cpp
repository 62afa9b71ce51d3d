// Every connection between the components the orchestrator builds, made
// once before the brokers are connected so that no early message is lost.
// Where two receivers share a signal they run in the order made here: the
// validation controller takes a route before the orchestrator does, and the
// orchestrator shows a verdict before the OBU link forwards it.
#include "app/VEKPrivate.h"

void VEKPrivate::makeConnections()
{
    // Device broker and the state machine.
    connect(&m_deviceBroker, &manager::MqttClient::received, this, &VEKPrivate::onReceived);
    connect(&m_deviceBroker, &manager::MqttClient::connected, this, &VEKPrivate::onConnected);
    connect(&m_deviceBroker, &manager::MqttClient::disconnected, this, &VEKPrivate::onDisconnected);
    connect(&m_deviceBroker, &manager::MqttClient::error, this, &VEKPrivate::onError);
    connect(this, &VEKPrivate::stateChanged, this, &VEKPrivate::onStateChanged);

    // The OBU link to the validation controller and to the orchestrator.
    connect(&m_obu, &ObuManager::routeStarted, &m_validator, &Validator::routeStarted);
    connect(&m_obu, &ObuManager::routeEnded, &m_validator, &Validator::routeEnded);
    connect(&m_obu, &ObuManager::routeProgress, &m_validator, &Validator::routeProgress);
    connect(&m_obu, &ObuManager::remotelyValidatedTicket, &m_validator, &Validator::remotelyValidatedTicket);
    connect(&m_obu, &ObuManager::vehicleUuidChanged, this, &VEKPrivate::getStatus);
    connect(&m_obu, &ObuManager::deviceUuidChanged, this, &VEKPrivate::getStatus);
    connect(&m_obu, &ObuManager::currentDriverChanged, this, &VEKPrivate::getStatus);
    connect(&m_obu, &ObuManager::statusRequested, this, &VEKPrivate::publishStatusToObu);
    connect(&m_obu, &ObuManager::onlineChanged, this, &VEKPrivate::onObuOnlineChanged);

    // The validation controller's steps and verdicts.
    connect(&m_validator, &Validator::status, this, &VEKPrivate::onValidatorStatus);
    connect(&m_validator, &Validator::scannedTicket, this, &VEKPrivate::onScannedTicket);
    connect(&m_validator, &Validator::maintenanceQrScanned, this, &VEKPrivate::onMaintenanceQrScanned);
    connect(&m_validator, &Validator::cardTransactionStarted, this,
            &VEKPrivate::onValidatorCardTransactionStarted);
    connect(&m_validator, &Validator::cardTransactionError, this, &VEKPrivate::onValidatorCardTransactionError);
    connect(&m_validator, &Validator::emvValidationProgress, this, &VEKPrivate::onEmvValidationProgress);
    connect(&m_validator, &Validator::validatedCard, this, &VEKPrivate::onValidatedCard);
    connect(&m_validator, &Validator::validatedEMVcard, this, &VEKPrivate::onValidatedEMVcard);
    connect(&m_validator, &Validator::receivedQrInfo, this, &VEKPrivate::onQrInfo);
    connect(&m_validator, &Validator::receivedRfidInfo, this, &VEKPrivate::onRfidInfo);
    connect(&m_validator, &Validator::receivedQrStatus, this, &VEKPrivate::onQrStatus);
    connect(&m_validator, &Validator::receivedRfidStatus, this, &VEKPrivate::onRfidStatus);
    connect(&m_validator, &Validator::foundEmployeeCard, this, &VEKPrivate::onFoundEmployeeCard);

    // The card inspector's verdicts.
    connect(&m_cardInspector, &CardInspector::inspectedCard, this, &VEKPrivate::onInspectedCard);
    connect(&m_cardInspector, &CardInspector::cardInspectionError, this,
            &VEKPrivate::onInspectorCardTransactionError);

    // Card and QR verdicts go on to the OBU; bank-card verdicts do not. A
    // card verdict is handed on by onValidatedCard, after it was shown.
    connect(&m_validator, &Validator::scannedTicket, &m_obu, &ObuManager::scannedTicket);

    connect(&m_ui, &UIManager::status, this, &VEKPrivate::onUiStatus);
    connect(&m_obu, &ObuManager::routeStarted, this, &VEKPrivate::onRouteStarted);
    connect(&m_obu, &ObuManager::routeEnded, this, &VEKPrivate::onRouteEnded);
    connect(&m_obu, &ObuManager::routeProgress, this, &VEKPrivate::onRouteProgress);

    // The passenger LCD's resting screen.
    connect(&m_passengerScreen, &PassengerScreen::screenOnline, this, &VEKPrivate::showPassengerScreenIdle);
    connect(&m_passengerScreen, &PassengerScreen::screenTimeout, this, &VEKPrivate::showPassengerScreenIdle);
    connect(&m_passengerScreen, &PassengerScreen::languageChanged, this, &VEKPrivate::showPassengerScreenIdle);
    connect(&m_passengerScreen, &PassengerScreen::acceptEmvChanged, this, &VEKPrivate::showPassengerScreenIdle);

    // I/O board and database service.
    connect(&m_lpc, &FerrixLpc::ignitionChanged, this, &VEKPrivate::onVehicleIgnitionChanged);
    connect(&m_db, &DBManager::onDeviceChanged, [this](const Device::Ptr& device) { onDeviceChanged(device); });
    connect(&m_lpc, &FerrixLpc::gpioInputChanged,
            [this](uint8_t pinId, uint8_t value) { onGpioInputChanged(pinId, value); });
    connect(&m_db, &DBManager::onDeviceParamChanged, this, &VEKPrivate::onDeviceParamChanged);
    connect(&m_db, &DBManager::onDeviceParamRemoved, this, &VEKPrivate::onDeviceParamRemoved);
    connect(&m_db, &DBManager::onLanguageChanged, this, &VEKPrivate::onLanguageChanged);
    connect(&m_db, &DBManager::onPaperTicketIssuingStarted, this, &VEKPrivate::printingSingleTicketStarted);
    connect(&m_db, &DBManager::onPaperTicketIssuingEnded, this, &VEKPrivate::printingSingleTicketEnded);
    connect(&m_db, &DBManager::onMultipleTicketsIssuingStarted, this,
            &VEKPrivate::printingMultipleTicketsStarted);
    connect(&m_db, &DBManager::onMultipleTicketsIssuingEnded, this, &VEKPrivate::printingMultipleTicketsEnded);

    // PIS media service.
    connect(&m_pis, &PISManager::onlineChanged, this, &VEKPrivate::onPISStateChanged);
    connect(&m_pis, &PISManager::configChanged, this, &VEKPrivate::onPISConfigChanged);

    // Driving-behaviour detection.
    connect(&m_gps, &GpsManager::dataChanged, &m_imu, &Imu::onReceivedGpsTelemetry);
    connect(&m_lpc, &FerrixLpc::highGAlarm, &m_imu, &Imu::onReceivedHighGAlarm);
}
