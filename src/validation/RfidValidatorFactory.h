#pragma once

#include <QString>

#include <memory>

class Basket;
class DBManager;
class RfidValidator;

// Makes the validator of a card format, chosen by the card's template name
// (compared exactly, letter case included). Holds no state.
class RfidValidatorFactory
{
public:
    virtual ~RfidValidatorFactory();

    // Null for a template that no validator knows. Only the bank-card
    // validator takes the basket: a bank card pays for it.
    std::shared_ptr<RfidValidator> create(const QString& cardTemplate, DBManager& db,
                                          std::shared_ptr<Basket> basket) const;
};
