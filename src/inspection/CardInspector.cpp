/*
 * Runs card inspection on the reader's automatic reads. Each read comes from the reader client
 * created here, is turned into a card object by the card factory, and is passed to the inspector
 * registered for its template name. The verdict then sets the reader's LEDs and is emitted.
 * Inspectors are built once, in the constructor, from the configured card type list, so a template
 * not in that list never gets one while this object lives. A reader error, a factory exception, an
 * unknown template or no card object all end the same way: red LEDs and cardInspectionError.
 */
#include "inspection/CardInspector.h"

#include "inspection/RfidInspector.h"
#include "media/cards/CardFormats.h"
#include "media/cards/LedResult.h"
#include "media/cards/RfidCard.h"
#include "services/RfidManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>

#include <exception>

namespace {

const char* const Tag = "[card_inspector] ";

} // namespace

// The reader client has this object as its parent, so it is deleted with it; the inspectors live
// in the map and are freed by the default destructor.
CardInspector::CardInspector(manager::MqttClient* client, DBManager& db, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_reader(new RfidManager(client, this))
{
    initCardInspectors();
    connect(m_reader, &RfidManager::cardAutoread, this, &CardInspector::onCardAutoread);
}

CardInspector::~CardInspector() = default;

void CardInspector::blockRfidSignals(bool block)
{
    // Blocks every signal of the reader client, not only cardAutoread.
    m_reader->blockSignals(block);
}

void CardInspector::initCardInspectors()
{
    // Empty parts and blanks are kept: such a name simply has no inspector.
    const QStringList names = m_configuration.get(QStringLiteral("rfid/card_type")).toString().split(QLatin1Char(','));
    qInfo().noquote().nospace() << Tag << "Initializing rfid inspectors for cards: " << names.join(QLatin1Char(','));
    for (const QString& name : names) {
        RfidInspector* inspector = m_inspectorFactory.create(name, m_db, nullptr);
        if (!inspector) {
            qWarning().noquote().nospace() << Tag << "Error while creating inspectors.";
            qWarning().noquote().nospace() << Tag << "No suitable card inspector for card type " << name;
            continue;
        }
        qInfo().noquote().nospace() << Tag << "Created " << name << " inspector";
        // A repeated name in the list builds a second inspector, and reset deletes the first, so
        // the map keeps one per name.
        m_inspectors[name].reset(inspector);
    }
}

void CardInspector::onCardAutoread(QVariantMap card)
{
    QElapsedTimer overall;
    overall.start();
    const QString templateName = card.value(QStringLiteral("template")).toString();

    // A read that carries an error map is never parsed; onRfidError logs its code, command and
    // what fields.
    if (card.contains(QStringLiteral("error"))) {
        const QVariantMap error = card.value(QStringLiteral("error")).toMap();
        qCritical().noquote().nospace() << Tag << "ERROR: Card read failed during inspection: "
                                        << error.value(QStringLiteral("what")).toString();
        onRfidError(error);
        return;
    }

    std::unique_ptr<RfidCard> cardObject;
    try {
        // The factory may throw on a bad read, and it may also return null; the null case is
        // handled below together with the missing inspector.
        cardObject.reset(m_cardFactory.create(card));
    } catch (const std::exception& e) {
        qCritical().noquote().nospace() << Tag << "Reading card for inspection failed: " << e.what();
        sendInspectionError();
        return;
    }

    // The EMV write-back is queued before the inspector lookup, so it is sent even when no
    // inspector exists for that template.
    if (templateName == VornEMV::FormatIdentity::MyTemplate && cardObject) {
        qInfo().noquote().nospace()
                << Tag << "EMV card tapped for inspection ===> Send writeCard to rfid to complete EMV transaction";
        // Queued by name: the reader runs writeCard later from its event loop, and a wrong name or
        // an unregistered argument type fails only at run time.
        QMetaObject::invokeMethod(m_reader, "writeCard", Qt::QueuedConnection,
                                  Q_ARG(QVariantMap, cardObject->toJson().toVariantMap()));
    }

    const auto found = m_inspectors.find(templateName);
    if (found == m_inspectors.end() || !cardObject) {
        qWarning().noquote().nospace() << Tag << "No suitable card inspector for card type '" << templateName << "'";
        sendInspectionError();
        return;
    }
    RfidInspector* inspector = found->second.get();
    qInfo().noquote().nospace() << Tag << "Parsing done in " << overall.elapsed() << "ms";

    QElapsedTimer inspection;
    inspection.start();
    // The card object stays owned by this slot and is deleted when it returns.
    const bool ok = inspector->inspectCard(cardObject.get());
    qInfo().noquote().nospace() << Tag << "Inspection result " << (ok ? "[OK]" : "[NOK]");
    qInfo().noquote().nospace() << Tag << "Inspection done in " << inspection.elapsed() << "ms";
    qInfo().noquote().nospace() << Tag << "VEK overall " << overall.elapsed() << "ms";

    // The LEDs follow the verdict itself, not the inspector's return value.
    if (inspector->getResult().getResult())
        setLeds(false, true, true, true);
    else
        setLeds(true, false, true, true);
    // The signal carries a copy of the inspector's stored verdict, which stays there until that
    // inspector's next card.
    emit inspectedCard(inspector->getResult());
}

void CardInspector::onRfidError(const QVariantMap& error)
{
    qCritical().noquote().nospace() << Tag << "Rfid error (" << error.value(QStringLiteral("code")).toInt()
                                    << "): " << error.value(QStringLiteral("command")).toString() << ": "
                                    << error.value(QStringLiteral("what")).toString();
    sendInspectionError();
}

void CardInspector::sendInspectionError()
{
    // Error pattern: red, blue and yellow on, green off; a valid verdict swaps red for green.
    setLeds(true, false, true, true);
    emit cardInspectionError();
}

void CardInspector::setLeds(bool red, bool green, bool blue, bool yellow)
{
    QMetaObject::invokeMethod(m_reader, "ledSet", Qt::QueuedConnection,
                              Q_ARG(QJsonObject, LedResult(red, green, blue, yellow).toJson()));
}
