#include "validation/Validator.h"

#include "runtime/DefaultsRegistry.h"
#include "validation/ValidatorPrivate.h"

const QVariantMap Validator::Defaults{
    {QStringLiteral("validator/db_name"), QStringLiteral("tickets.sqlite")},
    {QStringLiteral("validator/db_clean_minutes"), 2},
    {QStringLiteral("validator/db_keep_minutes"), 1},
    {QStringLiteral("validator/vehicleId"), QStringLiteral("ThisVehicleId")},
    {QStringLiteral("validator/passbackTime"), 60},
    {QStringLiteral("validator/qr_passback"), true},
    {QStringLiteral("validator/checkPassengerType"), true},
    {QStringLiteral("validator/restore_corrupted_luc"), true},
    // How long a card write waits for the reader's reply before its
    // transaction ends as a failed write; 0 or less waits for good.
    {QStringLiteral("validator/write_timeout_ms"), 10000}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(11, &Validator::Defaults);

} // namespace

Validator::Validator(manager::MqttClient* client, DBManager& db, Basket::Ptr basket,
                     QObject* parent)
    : QObject(parent)
    , d_ptr(new ValidatorPrivate(client, db, std::move(basket)))
{
    Q_D(Validator);
    // The ticket store is opened here, in the thread that owns it.
    d->initDb();
    d->moveToThread(&m_thread);

    connect(d, &ValidatorPrivate::statusChanged, this, &Validator::status);
    connect(d, &ValidatorPrivate::scannedTicket, this, &Validator::scannedTicket);
    connect(d, &ValidatorPrivate::cardTransactionStarted, this,
            &Validator::cardTransactionStarted);
    connect(d, &ValidatorPrivate::cardTransactionError, this, &Validator::cardTransactionError);
    connect(d, &ValidatorPrivate::emvValidationProgress, this,
            &Validator::emvValidationProgress);
    connect(d, &ValidatorPrivate::validatedCard, this, &Validator::validatedCard);
    connect(d, &ValidatorPrivate::validatedEMVcard, this, &Validator::validatedEMVcard);
    connect(d, &ValidatorPrivate::receivedQrInfo, this, &Validator::receivedQrInfo);
    connect(d, &ValidatorPrivate::receivedRfidInfo, this, &Validator::receivedRfidInfo);
    connect(d, &ValidatorPrivate::receivedQrStatus, this, &Validator::receivedQrStatus);
    connect(d, &ValidatorPrivate::receivedRfidStatus, this, &Validator::receivedRfidStatus);
    connect(d, &ValidatorPrivate::maintenanceQrScanned, this, &Validator::maintenanceQrScanned);
    connect(d, &ValidatorPrivate::foundEmployeeCard, this, &Validator::onFoundEmployeeCard);

    m_thread.setObjectName(QStringLiteral("validator"));
    m_thread.start();
}

Validator::~Validator()
{
    m_thread.quit();
    m_thread.wait();
    // The controller's thread has ended: it is deleted here, with the
    // clients, timer and store that stayed in this thread.
    delete d_ptr;
}

void Validator::blockRfidSignals(bool block)
{
    Q_D(Validator);
    d->blockRfidSignals(block);
}

QString Validator::qrServiceStatus() const
{
    Q_D(const Validator);
    return d->qrServiceStatus();
}

QString Validator::rfidServiceStatus() const
{
    Q_D(const Validator);
    return d->rfidServiceStatus();
}

void Validator::setRfid(bool enabled)
{
    Q_D(Validator);
    d->setRfid(enabled);
}

void Validator::setBarcode(bool enabled)
{
    Q_D(Validator);
    d->setBarcode(enabled);
}

void Validator::setBasket(Basket::Ptr newBasket)
{
    Q_D(Validator);
    d->setBasket(std::move(newBasket));
}

void Validator::routeStarted(tulvan::Route route)
{
    Q_D(Validator);
    d->routeStarted(route);
}

void Validator::routeEnded()
{
    Q_D(Validator);
    d->routeEnded();
}

void Validator::routeProgress(tulvan::RouteProgress progress)
{
    Q_D(Validator);
    d->routeProgress(progress);
}

void Validator::remotelyValidatedTicket(QVariantMap ticket)
{
    Q_D(Validator);
    d->remotelyValidatedTicket(ticket);
}

void Validator::onFoundEmployeeCard(QString uid, uint employeeId)
{
    emit foundEmployeeCard(uid, employeeId);
}
