#pragma once

#include "data/obu/Basket.h"
#include "media/ValidatorResult.h"
#include "media/cards/CardFormats.h"
#include "validation/CardIdentity.h"

#include <QString>

#include <memory>

class RfidValidator;

// One card transaction whose card is being written: everything its write
// reply needs, held by the transaction itself, so that cards tapped while
// the write is on its way cannot change it.
struct CardTransaction {
    // The card written, as the card object reads it: the reply is paired
    // with its uid. A bank card's token too: it stands for the card.
    CardIdentity card;
    QString templateName;
    // Kept alive, with what its verdict refers to, until the reply.
    std::shared_ptr<RfidValidator> validator;
    // The card's own verdict: for a restore write, the one of the
    // transaction whose write was interrupted.
    ValidatorResult verdict;
    // The basket a bank card paid for.
    std::shared_ptr<Basket> basket;
    // On the controller's clock: when the card-found event arrived, and
    // when the write was asked for.
    qint64 startMs = 0;
    qint64 writeSentMs = 0;
    qint64 readMs = 0;
    qint64 validateMs = 0;

    // A bank card's payment, whose outcome waits for the write's reply.
    bool isPayment() const { return templateName == VornEMV::FormatIdentity::MyTemplate; }
};
