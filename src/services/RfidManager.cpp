/*
 * Holds the card-reader client's default settings and chip-type names, and gives the client its
 * public face. The constructor makes the private object, which does the MQTT work, and relays each
 * of its signals through a signal of the same name. The autoread and write documents instead go
 * through forwardDocument, which emits the received document first and builds a variant map only
 * for connected receivers. Every public slot only forwards to the private object, so all state
 * lives there.
 */
#include "services/RfidManager.h"

#include "runtime/DefaultsRegistry.h"
#include "services/RfidManagerPrivate.h"

#include <QMetaMethod>

// Each topic starts with ${rfid/base}. Numbered request topics end in '/' because the request
// number is appended to them. Numbered response filters end in the '+' wildcard, which the private
// object strips so it can match responses by prefix.
const QVariantMap RfidManager::Defaults{
    {QStringLiteral("rfid/card_type"), QStringLiteral("VornDESv4,VornDESv3,VornDESv2,VornLUC,VornLUCv2,EMV")},
    {QStringLiteral("rfid/base"), QStringLiteral("vorn/rfid")},
    {QStringLiteral("rfid/pub_qos"), 0},
    {QStringLiteral("rfid/sub_qos"), 0},
    {QStringLiteral("rfid/sub_card_autoread"), QStringLiteral("${rfid/base}/card/autoread")},
    {QStringLiteral("rfid/sub_card_create"), QStringLiteral("${rfid/base}/card/create/response/+")},
    {QStringLiteral("rfid/sub_card_found"), QStringLiteral("${rfid/base}/card/found")},
    {QStringLiteral("rfid/sub_card_read"), QStringLiteral("${rfid/base}/card/read/response/+")},
    {QStringLiteral("rfid/sub_card_removed"), QStringLiteral("${rfid/base}/card/removed")},
    {QStringLiteral("rfid/sub_card_write"), QStringLiteral("${rfid/base}/card/write/response/+")},
    {QStringLiteral("rfid/sub_config"), QStringLiteral("${rfid/base}/config")},
    {QStringLiteral("rfid/sub_disable"), QStringLiteral("${rfid/base}/disable/response/+")},
    {QStringLiteral("rfid/sub_enable"), QStringLiteral("${rfid/base}/enable/response/+")},
    {QStringLiteral("rfid/sub_error"), QStringLiteral("${rfid/base}/error")},
    {QStringLiteral("rfid/sub_info"), QStringLiteral("${rfid/base}/info")},
    {QStringLiteral("rfid/sub_status"), QStringLiteral("${rfid/base}/status")},
    {QStringLiteral("rfid/pub_card_create"), QStringLiteral("${rfid/base}/card/create/request/")},
    {QStringLiteral("rfid/pub_card_read"), QStringLiteral("${rfid/base}/card/read/request/")},
    {QStringLiteral("rfid/pub_card_write"), QStringLiteral("${rfid/base}/card/write/request/")},
    {QStringLiteral("rfid/pub_config_get"), QStringLiteral("${rfid/base}/config/get")},
    {QStringLiteral("rfid/pub_config_set"), QStringLiteral("${rfid/base}/config/set")},
    {QStringLiteral("rfid/pub_disable"), QStringLiteral("${rfid/base}/disable/request/")},
    {QStringLiteral("rfid/pub_enable"), QStringLiteral("${rfid/base}/enable/request/")},
    {QStringLiteral("rfid/pub_info_get"), QStringLiteral("${rfid/base}/info/get")},
    {QStringLiteral("rfid/pub_status_get"), QStringLiteral("${rfid/base}/status/get")},
    {QStringLiteral("rfid/pub_led_set"), QStringLiteral("${rfid/base}/led/set/request/")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration rfidManagerRegistration(10, &RfidManager::Defaults);

} // namespace

// Every code is a distinct power of two, from 1 to 512.
const QMap<int, QString> RfidManager::CardType{
    {1, QStringLiteral("ISO14443 Part4 Type A compatible transponder")},
    {2, QStringLiteral("ISO14443 Part4 Type B compatible transponder")},
    {4, QStringLiteral("Mifare Classic 1K")},
    {8, QStringLiteral("Mifare Classic 4K")},
    {16, QStringLiteral("Mifare Plus 2K")},
    {32, QStringLiteral("Mifare Plus 4K")},
    {64, QStringLiteral("Mifare Ultralight C or EV")},
    {128, QStringLiteral("Mifare Mini")},
    {256, QStringLiteral("Mifare DESFire EV1 or EV2")},
    {512, QStringLiteral("EMV")}};

// Extra is deduced both from the document signal and from the trailing arguments, so they must
// agree: cardWrittenDocument takes a qint32, and the request number passed in is a qint32.
template <typename... Extra>
void RfidManager::forwardDocument(const QJsonObject& document,
                                  void (RfidManager::*documentSignal)(const QJsonObject&, Extra...),
                                  void (RfidManager::*mapSignal)(const QVariantMap&),
                                  Extra... extra)
{
    // Checked here rather than left to emit, so that no map is built while signals are blocked.
    if (!signalsBlocked()) {
        emit(this->*documentSignal)(document, extra...);
        // isSignalConnected spares the deep copy made by toVariantMap when nobody listens to the
        // map signal.
        if (isSignalConnected(QMetaMethod::fromSignal(mapSignal)))
            emit(this->*mapSignal)(document.toVariantMap());
    }
}

// The private object gets no QObject parent; d_ptr alone owns it and deletes it with the facade.
RfidManager::RfidManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new RfidManagerPrivate(client, nullptr))
{
    Q_D(RfidManager);
    connect(d, &RfidManagerPrivate::info, this, &RfidManager::info);
    connect(d, &RfidManagerPrivate::status, this, &RfidManager::status);
    connect(d, &RfidManagerPrivate::config, this, &RfidManager::config);
    connect(d, &RfidManagerPrivate::error, this, &RfidManager::error);
    connect(d, &RfidManagerPrivate::cardFound, this, &RfidManager::cardFound);
    connect(d, &RfidManagerPrivate::cardRemoved, this, &RfidManager::cardRemoved);
    // A lambda is needed because the private signal carries a QJsonObject while the public
    // cardAutoread carries a map; forwardDocument emits both forms.
    connect(d, &RfidManagerPrivate::cardAutoread, this, [this](const QJsonObject& document) {
        forwardDocument(document, &RfidManager::cardAutoreadDocument, &RfidManager::cardAutoread);
    });
    // The private object emits enabled and disabled only after a completed response, once its flag
    // is updated.
    connect(d, &RfidManagerPrivate::enabled, this, &RfidManager::enabled);
    connect(d, &RfidManagerPrivate::disabled, this, &RfidManager::disabled);
    connect(d, &RfidManagerPrivate::cardCreated, this, &RfidManager::cardCreated);
    connect(d, &RfidManagerPrivate::cardRead, this, &RfidManager::cardRead);
    // The request number goes only to cardWrittenDocument; the map signal cardWritten gets the
    // document alone.
    connect(d, &RfidManagerPrivate::cardWritten, this,
            [this](const QJsonObject& document, qint32 requestNumber) {
                forwardDocument(document, &RfidManager::cardWrittenDocument,
                                &RfidManager::cardWritten, requestNumber);
            });
}

RfidManager::~RfidManager() = default;

QString RfidManager::serviceStatus() const
{
    Q_D(const RfidManager);
    return d->serviceStatus();
}

void RfidManager::getInfo()
{
    Q_D(RfidManager);
    d->getInfo();
}

void RfidManager::getStatus()
{
    Q_D(RfidManager);
    d->getStatus();
}

void RfidManager::getConfig()
{
    Q_D(RfidManager);
    d->getConfig();
}

void RfidManager::setConfig()
{
    Q_D(RfidManager);
    d->setConfig();
}

void RfidManager::enable(const QVariantMap& data)
{
    Q_D(RfidManager);
    d->enable(data);
}

void RfidManager::disable()
{
    Q_D(RfidManager);
    d->disable();
}

void RfidManager::createCard(const QVariantMap& card)
{
    Q_D(RfidManager);
    d->createCard(card);
}

void RfidManager::readCard(const QVariantMap& card)
{
    Q_D(RfidManager);
    d->readCard(card);
}

// The returned number lets the caller match the later cardWrittenDocument to this write.
qint32 RfidManager::writeCard(const QVariantMap& card)
{
    Q_D(RfidManager);
    return d->writeCard(card);
}

void RfidManager::ledSet(const QJsonObject& ledState)
{
    Q_D(RfidManager);
    d->ledSet(ledState);
}
