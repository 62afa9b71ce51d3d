// The device state, the handlers that edit it and the decision of what the
// readers and the touch UI do in each state.
#include "app/VEKPrivate.h"

#include <QDebug>
#include <QJsonValue>

namespace {

// Prefix put in front of every log line written from this file, so these messages can be told
// apart from other components' output.
const char* const VEKStateMachineTag = "[vek] ";

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Builds the published status object: each field that forEachPublishedField names is written under
// its own name, then the derived verdict and reason are added. An empty reason is written as JSON
// null rather than as an empty string.
QJsonObject VEKPrivate::State::toJson() const
{
    QJsonObject document;
    forEachPublishedField([&](const char* name, auto field) {
        document.insert(QLatin1String(name), QJsonValue(this->*field));
    });
    document.insert(QLatin1String("verdict"), verdict());
    const QString reasonText = reason();
    document.insert(QLatin1String("reason"),
                    reasonText.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reasonText));
    return document;
}

// The checks run in a fixed order and the first match wins. init beats everything. With local,
// RFID, OBU and NTP all up, a missing QR gives "degraded" whatever the route, and a present QR
// gives "online" or "out-of-service" by route. If any of those four is down the verdict is
// "offline". hasUi plays no part here.
QString VEKPrivate::State::verdict() const
{
    if (init)
        return QStringLiteral("init");
    if (hasLocal && hasRfid && hasObu && hasNtp) {
        if (!hasQr)
            return QStringLiteral("degraded");
        return hasRoute ? QStringLiteral("online") : QStringLiteral("out-of-service");
    }
    return QStringLiteral("offline");
}

// Uses the same order as verdict() and names only the first missing piece. For example, with both
// RFID and NTP down, only the RFID text is returned. During init, or when nothing is missing, the
// result is empty, which toJson publishes as null.
QString VEKPrivate::State::reason() const
{
    if (init)
        return QString();
    if (!hasLocal)
        return QStringLiteral("Disconnected from internal broker");
    if (!hasRfid)
        return QStringLiteral("RFID is not operational");
    if (!hasObu)
        return QStringLiteral("Disconnected from OBU");
    if (!hasNtp)
        return QStringLiteral("System clock not synchronized");
    if (!hasQr)
        return QStringLiteral("Barcode is not operational");
    if (!hasRoute)
        return QStringLiteral("No route selected");
    return QString();
}

// Only a lost local broker, OBU or UI counts as an error. Lost readers, clock or route are handled
// instead by the screen actions, which keep the readers off.
bool VEKPrivate::hasError(const State& state)
{
    return !state.hasLocal || !state.hasObu || !state.hasUi;
}

// Reads init from the stored state but the devices from the given one, so once the stored state
// has left init this never puts it back. Example: stored init true, and a copy with RFID and QR up
// but NTP down, stays in init.
bool VEKPrivate::isStillInitializing(const State& state) const
{
    return m_state.init && (!state.hasRfid || !state.hasQr || !state.hasNtp);
}

void VEKPrivate::setBarcode(bool enabled)
{
    setBarcode(enabled, m_state);
}

// The request is always logged, but it reaches the validator only when the given state has no
// error, a working QR reader and a route. Without a route, turning the barcode reader off is
// dropped as well as turning it on.
void VEKPrivate::setBarcode(bool enabled, const State& state)
{
    qInfo().noquote().nospace() << VEKStateMachineTag << "Requesting barcode to: " << boolText(enabled);
    if (!hasError(state) && state.hasQr && state.hasRoute)
        m_validator.setBarcode(enabled);
}

void VEKPrivate::setRfid(bool enabled)
{
    setRfid(enabled, m_state);
}

// Turning the reader off needs only no error and a working RFID reader; turning it on also needs a
// route. Example: with no route, false is forwarded and true is dropped.
void VEKPrivate::setRfid(bool enabled, const State& state)
{
    qInfo().noquote().nospace() << VEKStateMachineTag << "Requesting rfid to: " << boolText(enabled);
    if (!hasError(state) && state.hasRfid && (!enabled || state.hasRoute))
        m_validator.setRfid(enabled);
}

// The state is stored before getStatus runs, so the published status is the new one.
void VEKPrivate::storeAndPublish(const State& state)
{
    m_state = state;
    getStatus();
}

void VEKPrivate::showScreen(int screenId)
{
    m_ui.setScreen(QVariantMap{{QStringLiteral("screenId"), screenId}});
}

// Reads the named setting and logs it; the caller decides when the timer starts with it.
int VEKPrivate::announceResultTimeout(const char* timeoutKey)
{
    const int timeout = intSetting(timeoutKey);
    qInfo().noquote().nospace() << VEKStateMachineTag << "Disabling for timeout(" << timeout << ")";
    return timeout;
}

void VEKPrivate::startResultTimer(const char* timeoutKey)
{
    m_resultTimer->start(announceResultTimeout(timeoutKey));
}

// Each handler proposes a new state by emitting stateChanged with an edited copy of m_state, and
// this slot is wired to that signal. It compares the proposal with the stored state, drives the
// readers and screens, and decides which parts of the proposal are stored. Some paths keep only
// the route fields.
void VEKPrivate::onStateChanged(VEKPrivate::State newState)
{
    // Losses are logged only on a change from up to down, judged against the stored state.
    if (!newState.hasUi && m_state.hasUi)
        qWarning().noquote().nospace() << VEKStateMachineTag << "Lost UI";
    if (!newState.hasObu && m_state.hasObu)
        qWarning().noquote().nospace() << VEKStateMachineTag << "Lost OBU communication";
    if (!newState.hasLocal && m_state.hasLocal)
        qWarning().noquote().nospace() << VEKStateMachineTag << "Lost local communication";

    // An error state is always stored. The readers are switched off and the fallback screen
    // requested only while the local broker link is up. setBarcode and setRfid here judge against
    // the stored state, not the proposal.
    if (hasError(newState)) {
        if (newState.hasLocal) {
            setBarcode(false);
            setRfid(false);
            // A maintenance screen stays; any other screen becomes out-of-order.
            if (newState.hasUi)
                showScreen(newState.screenId == MaintenanceScreen ? MaintenanceScreen : OutOfOrderScreen);
        }
        storeAndPublish(newState);
        return;
    }

    // Reaching this point means the proposal has local broker and UI. So if the stored state
    // lacked either, this is a recovery, and the OBU is sent the status.
    if (!m_state.hasLocal || !m_state.hasUi)
        publishStatusToObu();

    // Storing an ignition change first lets the check below see it. Turning on continues with the
    // new state; turning off stops there after keeping the route.
    if (newState.ignition != m_state.ignition)
        storeAndPublish(newState);

    // A state dropped below still carries the route the OBU started or ended
    // meanwhile: the validation controller and the database-service client
    // already follow it, so the held route does too, and the status shows it
    // once a state is stored again.
    const auto keepRoute = [this, &newState] {
        m_state.hasRoute = newState.hasRoute;
        m_state.route = newState.route;
        m_state.progress = newState.progress;
    };

    // With ignition off, onVehicleIgnitionChanged has already switched both readers off directly,
    // and nothing but the route is taken from the proposal.
    if (!m_state.ignition) {
        keepRoute();
        return;
    }

    // When card login is on and no user is logged in, RFID is switched on directly through the
    // validator, skipping setRfid's route and error checks. The screen actions are skipped. This
    // repeats, and the invalid timeout restarts, on every proposal while no user is present.
    if (m_configuration.get(QStringLiteral("vek/card_login_enabled")).toBool() && !newState.hasUser) {
        qInfo().noquote().nospace() << VEKStateMachineTag
                                    << "No logged-in user. Enabling RFID to allow scanning of Employee cards";
        m_validator.setRfid(true);
        storeAndPublish(newState);
        startResultTimer("vek/invalid_timeout");
        return;
    }

    // Screen actions run on every proposal that gets this far, whether or not it differs from the
    // stored state.
    applyScreenActions(newState);

    if (newState != m_state) {
        const QString reason = newState.reason();
        qInfo().noquote().nospace() << VEKStateMachineTag << "State changed : " << newState.verdict() << " "
                                    << (reason.isEmpty() ? QString() : QStringLiteral("(") + reason + QStringLiteral(")"));
        storeAndPublish(newState);
    } else {
        keepRoute();
    }
}

// Only logs; both callers reach it when route or clock is missing. Example: route true and clock
// false gives "system clock not synchronized".
void VEKPrivate::outOfOrderFor(bool route, bool clock)
{
    const char* cause = !route && !clock ? "no route and system clock not synchronized"
                        : !route         ? "no route"
                                         : "system clock not synchronized";
    qInfo().noquote().nospace() << VEKStateMachineTag << "Setting screen out of order due to " << cause;
}

// Chooses reader and screen actions from the screen id of the proposed state. The inspection and
// printing cases call the validator directly, so the gates in setBarcode and setRfid do not apply
// to them.
void VEKPrivate::applyScreenActions(const State& newState)
{
    const bool route = newState.hasRoute;
    const bool clock = newState.hasNtp;
    switch (newState.screenId) {
    case OutOfOrderScreen:
        // Once both route and clock are present, idle is requested from the UI. The screen change
        // then returns through onUiStatus as a new proposal.
        if (route && clock) {
            showScreen(IdleScreen);
        } else {
            qInfo().noquote().nospace() << VEKStateMachineTag << "Disabling due to out of order screen";
            setBarcode(false);
            setRfid(false);
        }
        break;
    case IdleScreen:
        if (route && clock) {
            // Judged on the state being applied: the stored one may not
            // have the route or the reader yet, and the reader would stay
            // off until the next screen report.
            qInfo().noquote().nospace() << VEKStateMachineTag << "Setting Barcode state to " << boolText(newState.barcodeEnabled);
            setBarcode(newState.barcodeEnabled, newState);
            qInfo().noquote().nospace() << VEKStateMachineTag << "Setting RFID state to " << boolText(newState.rfidEnabled);
            setRfid(newState.rfidEnabled, newState);
        } else {
            outOfOrderFor(route, clock);
            setRfid(false);
            setBarcode(false);
            showScreen(OutOfOrderScreen);
        }
        break;
    // Only the barcode reader is touched on this screen; RFID keeps whatever it had.
    case BarcodeScanScreen:
        if (route && clock) {
            qInfo().noquote().nospace() << VEKStateMachineTag << "Activating barcode due to barcode screen";
            setBarcode(newState.barcodeEnabled, newState);
        } else {
            outOfOrderFor(route, clock);
            showScreen(OutOfOrderScreen);
        }
        break;
    case BarcodeValidScreen:
    case CardValidScreen: {
        // The timeout is read and logged before the barcode reader is switched off, then the timer
        // starts. RFID is left as it is.
        const int timeout = announceResultTimeout("vek/valid_timeout");
        setBarcode(false);
        m_resultTimer->start(timeout);
        break;
    }
    // Failed results only start the invalid timeout; neither reader is touched.
    case BarcodeInvalidScreen:
    case CardInvalidScreen:
    case CardTryAgainScreen:
        startResultTimer("vek/invalid_timeout");
        break;
    case PleaseWaitScreen:
        // Stopping the timer keeps a pending result timeout from switching to idle while a card
        // transaction runs.
        m_resultTimer->stop();
        break;
    case AdsScreen:
    case MaintenanceScreen:
        setBarcode(false);
        setRfid(false);
        break;
    // RFID is switched on here even without a route or with an error present.
    case InspectionScreen:
        m_validator.setRfid(true);
        m_validator.setBarcode(false);
        break;
    case PrintingScreen:
        m_validator.setRfid(false);
        break;
    default:
        qWarning().noquote().nospace() << VEKStateMachineTag << "Unknown screen id!";
        break;
    }
}

// Readers and UI are treated as unknown until they report again. Because hasUi is false the
// proposal is an error state, so it is stored at once and no screen is requested. The info,
// config, UI-status and clock requests follow, and clock polling starts.
void VEKPrivate::onConnected()
{
    qInfo().noquote().nospace() << VEKStateMachineTag << "Connected to local broker";
    State copy = m_state;
    copy.hasLocal = true;
    copy.hasQr = false;
    copy.hasRfid = false;
    copy.hasUi = false;
    copy.screenId = OutOfOrderScreen;
    emit stateChanged(copy);
    getInfo();
    getConfig();
    m_ui.getStatus();
    requestClockStatus();
    m_clockPollTimer.start();
}

// The proposal lacks the local broker, so it is stored through the error branch without reader or
// screen calls.
void VEKPrivate::onDisconnected()
{
    qInfo().noquote().nospace() << VEKStateMachineTag << "Disconnected from local broker";
    State copy = m_state;
    copy.hasLocal = false;
    copy.hasQr = false;
    copy.hasRfid = false;
    copy.hasUi = false;
    copy.screenId = OutOfOrderScreen;
    emit stateChanged(copy);
    m_clockPollTimer.stop();
}

// Only logged; the state is unchanged.
void VEKPrivate::onError(const QString& error)
{
    qWarning().noquote().nospace() << VEKStateMachineTag << "Communication error: " << error;
}

void VEKPrivate::onObuOnlineChanged()
{
    const bool online = m_obu.online();
    qInfo().noquote().nospace() << VEKStateMachineTag << "OBU status changed : " << (online ? "online" : "offline");
    State copy = m_state;
    copy.hasObu = online;
    emit stateChanged(copy);
    // Status goes to the OBU only when it comes online, after the proposal is emitted.
    if (online)
        publishStatusToObu();
}

// The screen id comes from status.currentScreen.id and is 0 when that is missing. A proposal is
// made only when the service flag or the screen changes. Each such proposal sets both reader
// requests back to enabled.
void VEKPrivate::onUiStatus(const QVariantMap& status)
{
    const bool service = status.value(QStringLiteral("service")).toBool();
    const int uiScreen = status.value(QStringLiteral("status"))
                             .toMap()
                             .value(QStringLiteral("currentScreen"))
                             .toMap()
                             .value(QStringLiteral("id"))
                             .toInt();
    // Inspection and printing are this program's own screens, shown while
    // validation is silenced: the UI's screen does not end them.
    const bool internal = m_state.screenId == InspectionScreen || m_state.screenId == PrintingScreen;
    const int screen = internal ? m_state.screenId : uiScreen;
    if (service != m_state.hasUi || screen != m_state.screenId) {
        State copy = m_state;
        copy.hasUi = service;
        copy.screenId = screen;
        copy.rfidEnabled = true;
        copy.barcodeEnabled = true;
        emit stateChanged(copy);
    }
    // The raw status is kept on every call, even when no proposal is made.
    m_uiStatus = status;
}

void VEKPrivate::onValidatorStatus(const QVariantMap& status)
{
    State copy = m_state;
    copy.hasQr = status.value(QStringLiteral("qr")).toBool();
    copy.hasRfid = status.value(QStringLiteral("rfid")).toBool();
    // init is worked out again from the new reader flags, and a proposal is made only when
    // something changed.
    copy.init = isStillInitializing(copy);
    if (copy != m_state)
        emit stateChanged(copy);
}

// The info is stored and republished on each call. EMV support follows from the reported model
// name. Only when that changes is it written straight into m_state, skipping onStateChanged, then
// published and passed to the passenger screen.
void VEKPrivate::onRfidInfo(const QVariantMap& info)
{
    m_rfidInfo = QJsonObject::fromVariantMap(info);
    getInfo();
    const QString model = info.value(QStringLiteral("device")).toMap().value(QStringLiteral("model")).toString();
    const bool emv = model == QLatin1String("Tesra");
    if (emv == m_state.hasEmv)
        return;
    qInfo().noquote().nospace() << VEKStateMachineTag << "RFID Reader " << (emv ? "supports" : "does not support")
                                << " EMV. Model is : " << model;
    m_state.hasEmv = emv;
    getStatus();
    m_passengerScreen.setAcceptEmv(emv);
}

void VEKPrivate::onQrInfo(const QVariantMap& info)
{
    m_qrInfo = QJsonObject::fromVariantMap(info);
    getInfo();
}

void VEKPrivate::onRfidStatus(const QVariantMap& status)
{
    m_rfidStatus = QJsonObject::fromVariantMap(status);
}

void VEKPrivate::onQrStatus(const QVariantMap& status)
{
    m_qrStatus = QJsonObject::fromVariantMap(status);
}

// Only the requested flag changes; applyScreenActions uses it on the idle and barcode screens.
void VEKPrivate::onRfidRequest(bool enabled)
{
    State copy = m_state;
    copy.rfidEnabled = enabled;
    emit stateChanged(copy);
}

void VEKPrivate::onQrRequest(bool enabled)
{
    State copy = m_state;
    copy.barcodeEnabled = enabled;
    emit stateChanged(copy);
}

void VEKPrivate::setDoorsStatus(bool open)
{
    // A repeated door report makes no proposal.
    if (open == m_state.doorsOpen)
        return;
    qInfo().noquote().nospace() << VEKStateMachineTag << "Doors status changed : " << (open ? "Open" : "Closed");
    State copy = m_state;
    copy.doorsOpen = open;
    emit stateChanged(copy);
}

// Hardware side effects happen at once, before the proposal is handled. Turning off switches both
// readers off directly and starts the screen-off timer; turning on stops that timer and powers the
// display.
void VEKPrivate::onVehicleIgnitionChanged(bool on)
{
    qWarning().noquote().nospace() << VEKStateMachineTag << "Ignition changed : " << (on ? "ON" : "OFF");
    State copy = m_state;
    copy.ignition = on;
    if (on) {
        m_announcer.setEnabled(true);
        m_lcd.lcdOn();
        m_screenOffTimer.stop();
        m_lpc.setPower(QStringLiteral("display"), true);
    } else {
        m_validator.setRfid(false);
        m_validator.setBarcode(false);
        m_announcer.setEnabled(false);
        m_lcd.lcdOff();
        m_screenOffTimer.start();
    }
    emit stateChanged(copy);
}

void VEKPrivate::onScreenOffTimeout()
{
    qWarning().noquote().nospace() << VEKStateMachineTag << "Turning off main LCD Screen after : "
                                   << intSetting("vek/screen_off_timeout_min") << " min(s)";
    m_lpc.setPower(QStringLiteral("display"), false);
}

// Does nothing if init is already false. Otherwise it logs the verdict the state will have after
// init and proposes that state.
void VEKPrivate::onInitTimeout()
{
    State copy = m_state;
    copy.init = false;
    if (copy == m_state)
        return;
    qWarning().noquote().nospace() << VEKStateMachineTag << "WARN: Init timer expired. State is : " << copy.verdict();
    emit stateChanged(copy);
}

void VEKPrivate::onResultTimeout()
{
    qInfo().noquote().nospace() << VEKStateMachineTag << "Reached timeout, returning to idle";
    showScreen(IdleScreen);
}

// The screen is reset to idle on every device record.
void VEKPrivate::onDeviceChanged(const Device::Ptr& device)
{
    State copy = m_state;
    // A record without a user id (absent or null) names no logged-in user.
    const QJsonValue userId = device ? device->toJson().value(QStringLiteral("userId")) : QJsonValue();
    // When the device is null the value is undefined, so isDouble fails before device is
    // dereferenced. Example: userId null gives no user; userId 7 gives a user.
    copy.hasUser = userId.isDouble() && device->userId() >= 0;
    copy.screenId = IdleScreen;
    emit stateChanged(copy);
}

void VEKPrivate::onGpioInputChanged(uint8_t pinId, uint8_t value)
{
    // Only the configured doors pin counts; any nonzero value means open.
    if (pinId == intSetting("announcer/doors_gpio"))
        setDoorsStatus(value != 0);
}

void VEKPrivate::onRouteStarted(const tulvan::Route& route)
{
    // A start without an end replaces the held route: the validation
    // controller has taken the new one already.
    qInfo().noquote().nospace() << VEKStateMachineTag << "Starting route :\n" << route.toString();
    State copy = m_state;
    copy.hasRoute = true;
    // The state and the database client each get their own copy of the route.
    copy.route = std::make_shared<tulvan::Route>(route);
    m_db.setRoute(QSharedPointer<tulvan::Route>::create(route));
    emit stateChanged(copy);
}

void VEKPrivate::onRouteEnded()
{
    // An end with no held route is ignored.
    if (!m_state.hasRoute)
        return;
    qInfo().noquote().nospace() << VEKStateMachineTag << "Stoppping route :\n"
                                << (m_state.route ? m_state.route->getAxisName() : QString());
    State copy = m_state;
    copy.hasRoute = false;
    copy.route.reset();
    m_db.setRoute(QSharedPointer<tulvan::Route>());
    emit stateChanged(copy);
}

void VEKPrivate::onRouteProgress(const tulvan::RouteProgress& progress)
{
    // Progress with no held route is only logged.
    if (!m_state.route) {
        qWarning().noquote().nospace() << VEKStateMachineTag << "Not on route";
        return;
    }
    // The route object is shared with the stored state, so it is updated in place. m_state itself
    // is then proposed, which onStateChanged finds equal to the stored state.
    m_state.route->acceptRouteProgress(progress);
    m_state.progress = std::make_shared<tulvan::RouteProgress>(progress);
    emit stateChanged(m_state);
    qInfo().noquote().nospace() << VEKStateMachineTag << "--- ROUTE PROGRESS ---------------------------------";
    const tulvan::Route& route = *m_state.route;
    const int stopId = progress.getStopId();
    qInfo().noquote().nospace() << VEKStateMachineTag << " Event    : " << progress.getEventTypeStr().toUpper();
    qInfo().noquote().nospace() << VEKStateMachineTag << " Stop     : " << route.getStop(stopId).toString();
    qInfo().noquote().nospace() << VEKStateMachineTag << " Zone     : " << route.getStopGroupFromStop(stopId).toString();
    qInfo().noquote().nospace() << VEKStateMachineTag << " Progress : " << QString::number(progress.getProgress()) << "%";
    qInfo().noquote().nospace() << VEKStateMachineTag << "----------------------------------------------------";
    const int event = progress.getEventType();
    // Valid fare products are listed only on approaching or arrived events.
    if (event == tulvan::RouteProgress::Approaching || event == tulvan::RouteProgress::Arrived) {
        qInfo().noquote().nospace() << VEKStateMachineTag << "Valid products for this stop/zone : ";
        const auto products = route.validFareProducts();
        for (const auto& product : products)
            qInfo().noquote().nospace() << VEKStateMachineTag << "  " << product.toString();
    }
}
