#pragma once

#include "data/obu/Basket.h"
#include "media/ValidatorResult.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class RfidValidator;

// One card transaction whose card is being written: everything its write
// reply needs, held by the transaction itself, so that cards tapped while
// the write is on its way cannot change it.
struct CardTransaction {
    // The card written: the reply is paired with it.
    QString uid;
    QString templateName;
    // Kept alive, with what its verdict refers to, until the reply.
    std::shared_ptr<RfidValidator> validator;
    // The card's own verdict: for a restore write, the one of the
    // transaction whose write was interrupted.
    ValidatorResult verdict;
    // The basket a bank card paid for.
    std::shared_ptr<Basket> basket;
    // When the card was found, and the read and validate durations.
    QDateTime start;
    qint64 readMs = 0;
    qint64 validateMs = 0;
    // Runs from the write request on: the write duration.
    QElapsedTimer writing;
};
