/*
 * Maps a scanned QR ticket's type string to a new validator, parented to the caller's object and
 * sharing the given database manager.
 */
#include "validation/QrValidatorFactory.h"

#include "media/qr/QrTicket.h"
#include "validation/DynamicValidator.h"
#include "validation/OstranaValidator_v1.h"

QrValidatorFactory::~QrValidatorFactory() = default;

QrValidator* QrValidatorFactory::create(std::shared_ptr<QrTicket> ticket, QObject* parent,
                                        DBManager& db) const
{
    if (!ticket)
        return nullptr;
    const QString type = ticket->getQrType();
    if (type == QLatin1String("DynamicQr"))
        return new DynamicValidator(parent, db);
    if (type == QLatin1String("Ostrana_v1"))
        return new OstranaValidator_v1(parent, db);
    // Both comparisons are exact, letter case included; a null ticket or any other type gets no
    // validator.
    return nullptr;
}
