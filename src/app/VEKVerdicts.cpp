// What the outside sees of each validation step: touch-UI screens, events on
// this program's topics, the passenger LCD and sounds; and the driver login.
#include "app/VEKPrivate.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

// Prefix for this file's log lines.
const char* const VEKVerdictsTag = "[vek] ";
// Passed to every passenger-screen call in this file.
const int PassengerScreenTimeMs = 3000;

} // namespace

void VEKPrivate::publishEvent(const QByteArray& payload, const char* topicKey)
{
    // Every event goes out with the same fixed false third argument.
    publish(payload, topicKey, false);
}

void VEKPrivate::playSound(bool valid)
{
    m_inspector.playInternal(
        valid ? QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Valid.wav")
              : QStringLiteral("/opt/vorn/paxdesk/KavroResources/Resources/Sounds/Invalid.wav"));
}

// The touch UI switches to please-wait, the event carries an empty payload, and the passenger LCD
// shows busy.
void VEKPrivate::onValidatorCardTransactionStarted()
{
    showScreen(PleaseWaitScreen);
    publishEvent(QByteArray(), "vek/pub_rfid_detected");
    m_passengerScreen.showBusy(PassengerScreenTimeMs);
}

// The retry event also carries no payload; the invalid sound plays.
void VEKPrivate::onValidatorCardTransactionError()
{
    showScreen(CardTryAgainScreen);
    publishEvent(QByteArray(), "vek/pub_rfid_retry");
    m_passengerScreen.showTryAgain(PassengerScreenTimeMs);
    playSound(false);
}

void VEKPrivate::onEmvValidationProgress()
{
    publishEvent(QJsonDocument(QJsonObject{{QStringLiteral("state"), QStringLiteral("processing")}})
                     .toJson(QJsonDocument::Compact),
                 "vek/pub_emv_progress");
    m_passengerScreen.showBusy(PassengerScreenTimeMs);
}

// Builds the UI request from the result: the same JSON data, the valid or invalid timeout and the
// matching screen. For example, a valid card gets CardValidScreen with vek/valid_timeout. The
// texts are returned so the caller can forward them without building them again.
ValidatorResult::JsonTexts VEKPrivate::showVerdict(const ValidatorResult& result, int validScreen, int invalidScreen,
                                                   const char* topicKey)
{
    // Written once (on the validation thread, mostly) for the UI, this
    // program's topic and the OBU.
    const ValidatorResult::JsonTexts verdict = result.jsonTexts();
    const bool valid = result.getResult();
    QVariantMap request;
    request.insert(QStringLiteral("data"), verdict.json);
    request.insert(QStringLiteral("timeout"), intSetting(valid ? "vek/valid_timeout" : "vek/invalid_timeout"));
    request.insert(QStringLiteral("screenId"), valid ? validScreen : invalidScreen);
    m_ui.setScreen(request, verdict.indented);
    publishEvent(verdict.compact, topicKey);
    m_passengerScreen.showValidationResult(result, PassengerScreenTimeMs);
    return verdict;
}

void VEKPrivate::onValidatedCard(const ValidatorResult& result)
{
    const ValidatorResult::JsonTexts verdict =
        showVerdict(result, CardValidScreen, CardInvalidScreen, "vek/pub_rfid_scanned");
    // Then the OBU link forwards it, in the text already made.
    m_obu.validatedCardText(verdict.indented);
}

void VEKPrivate::onValidatedEMVcard(const ValidatorResult& result)
{
    // Bank-card verdicts are not forwarded to the OBU.
    showVerdict(result, CardValidScreen, CardInvalidScreen, "vek/pub_emv_scanned");
}

void VEKPrivate::onScannedTicket(const ValidatorResult& result)
{
    showVerdict(result, BarcodeValidScreen, BarcodeInvalidScreen, "vek/pub_barcode_scanned");
}

void VEKPrivate::onMaintenanceQrScanned(const QJsonObject& data)
{
    publishEvent(QJsonDocument(data).toJson(QJsonDocument::Compact), "vek/pub_maintenance_barcode_scanned");
}

void VEKPrivate::showPassengerScreenIdle()
{
    // With no basket or an empty one the idle screen is shown. Otherwise the value is divided by
    // 100 for display; for example, 250 becomes 2.5.
    if (!m_basket || m_basket->getTicketsInBasket() == 0) {
        m_passengerScreen.showIdle();
        return;
    }
    m_passengerScreen.showBasket(m_basket->getTicketsInBasket(), m_basket->getValue() / 100.0);
}

void VEKPrivate::onFoundEmployeeCard(const QString& uid, uint employeeId)
{
    Q_UNUSED(employeeId) // the database service finds the employee by the card
    qInfo().noquote().nospace() << VEKVerdictsTag << "Found Employee Card! Performing Login with Card.";
    // The login result is published whether or not an employee was found.
    const Employee::Ptr employee = m_db.login(uid);
    if (employee)
        qInfo().noquote().nospace() << VEKVerdictsTag << "Successfully Logged-in with card\n" << employee->toString();
    else
        qCritical().noquote().nospace() << VEKVerdictsTag << "ERROR: Login failed : User not found.";
    publishLoginResult(employee);
}

// The event always has both keys. On success it holds the employee and a null error; on failure it
// holds a null user and an error object with id 400.
void VEKPrivate::publishLoginResult(const Employee::Ptr& employee)
{
    QJsonObject event;
    if (employee) {
        event.insert(QStringLiteral("user"), employee->toJson());
        event.insert(QStringLiteral("error"), QJsonValue(QJsonValue::Null));
    } else {
        event.insert(QStringLiteral("user"), QJsonValue(QJsonValue::Null));
        event.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("id"), 400},
                                                          {QStringLiteral("error"), QStringLiteral("User not Found")}});
    }
    publishEvent(QJsonDocument(event).toJson(QJsonDocument::Compact), "vek/pub_event_login");
}
