#include "media/cards/desfire_v4/DesfireV4Card.h"

#include "media/cards/CardCodes.h"

// The code tables are the numbering every card format shares; the texts
// live in CardCodes.

namespace VornDESv4 {

static_assert(Card::State::BlockedDamaged == 13 && Card::ProductStruct::Pending == 33
                  && Card::ValidationEpurse == 23,
              "card codes follow the shared numbering of CardCodes");

QString Card::State::statusToString(int status)
{
    return CardCodes::cardStateName(status);
}

QString Card::ProductStruct::statusToString(int status)
{
    return CardCodes::slotStatusName(status);
}

// 0 reads "Unknown" here: this format has no e-purse product type.
QString Card::ProductStruct::typeToString(int type)
{
    return type == PeriodPass || type == StoredJourneys ? CardCodes::productTypeName(type)
                                                        : QStringLiteral("Unknown");
}

QString Card::transTypeToString(int type)
{
    return CardCodes::transactionTypeName(type);
}

QString Card::deviceTypeToString(int type)
{
    return CardCodes::deviceTypeName(type);
}

} // namespace VornDESv4
