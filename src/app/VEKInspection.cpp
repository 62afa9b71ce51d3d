// Inspection mode: the card reader goes from the validation controller to
// the card inspector while the touch UI shows its inspection view.
#include "app/VEKInputs.h"
#include "app/VEKPrivate.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

const char* const VEKInspectionTag = "[vek] ";

} // namespace

void VEKPrivate::onInspectionState(const QByteArray& data)
{
    qInfo().noquote().nospace() << VEKInspectionTag << "Received vorn/vek/card/inspection/state message!";
    const VEKInputs::InspectionState message = VEKInputs::parseInspectionState(data);
    // Anything but a clear "inView": true ends inspection mode, so that a
    // faulty sender cannot leave the validation controller silenced.
    if (message.malformed)
        qWarning().noquote().nospace()
            << VEKInspectionTag << "Received malformed data on topic: vorn/vek/card/inspection/state ===> Continue with inView=false";
    if (message.missingKey)
        qWarning().noquote().nospace()
            << VEKInspectionTag << "Malformed topic data. 'inView' key does not exist ===> Continue with inView=false";

    if (message.inView) {
        setValidatorSilenced(true);
        m_cardInspector.blockRfidSignals(false);
        m_passengerScreen.showInspection();
        setCardInspectorState(true);
    } else {
        setValidatorSilenced(false);
        m_cardInspector.blockRfidSignals(true);
        m_passengerScreen.showIdle();
        setCardInspectorState(false);
    }
}

void VEKPrivate::setCardInspectorState(bool on)
{
    enterScreenState(on ? InspectionScreen : IdleScreen);
}

void VEKPrivate::onInspectedCard(const InspectorResult& result)
{
    publishEvent(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact), "vek/pub_card_inspected");
    m_passengerScreen.showLedPattern(result.getResult());
    playSound(result.getResult());
}

void VEKPrivate::onInspectorCardTransactionError()
{
    publishEvent(QByteArray(), "vek/pub_inspection_retry");
    m_passengerScreen.showLedPattern(false);
    playSound(false);
}
