#pragma once

#include <memory>

class DBManager;
class QObject;
class QrTicket;
class QrValidator;

// Makes the validator of a scanned QR ticket, chosen by the ticket's type.
// Holds no state.
class QrValidatorFactory
{
public:
    virtual ~QrValidatorFactory();

    // A new child of parent; null for a ticket type no validator knows.
    QrValidator* create(std::shared_ptr<QrTicket> ticket, QObject* parent, DBManager& db) const;
};
