#pragma once

#include "data/obu/Basket.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Readers of the messages other programs send to the orchestrator: the
// configuration change, the touch UI's basket and its inspection view. They
// only read; what follows from a message is the orchestrator's affair.
namespace VEKInputs {

struct SetConfig
{
    bool malformed = false;   // a non-empty payload that is not JSON
    QVariantMap settings;     // settings key -> value, only the keys given
    QStringList ignored;      // keys given but unknown or of the wrong type
    QString loggable;         // the payload as JSON without the OBU password
};

// Only the OBU broker's address and credentials and three validator
// settings may be changed from outside; anything else is ignored, and a
// key the message leaves out keeps its value.
SetConfig parseSetConfig(const QByteArray& payload);

struct BasketMessage
{
    bool malformed = false; // a non-empty payload that is not JSON
    bool hasTickets = false; // the object has a "tickets" entry
    QJsonObject object;
};
BasketMessage parseBasketMessage(const QByteArray& payload);

struct InspectionState
{
    bool malformed = false;  // a non-empty payload that is not JSON
    bool missingKey = false; // no "inView" entry
    bool inView = false;     // true only for a boolean true
};
InspectionState parseInspectionState(const QByteArray& payload);

// The database service's issue request: one object per ticket, in the
// basket's order.
QJsonArray issueRequest(const Basket& basket);

} // namespace VEKInputs
