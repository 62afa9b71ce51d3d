#pragma once

#include <QMap>
#include <QString>

// Texts of the codes every card format numbers the same way: card states,
// product states, log transaction types and device types. Built once, on
// first use.
namespace CardCodes {

// The five named product states (12 EXPIRED, 15 ACTIVE, 16 PREALLOCATED,
// 19 BLOCKED, 33 PENDING), code -> name and name -> code.
const QMap<int, QString>& productStatusNames();
const QMap<QString, int>& productStatusCodes();
// The name of a product state; "UNKNOWN" for any other code, 0 included.
QString productStatusName(int status);
// As productStatusName, but 0 (an empty slot) reads "UNALLOCATED".
QString slotStatusName(int status);

// 0 "EPurse", 1 "PeriodPass", 2 "StoredJourneys"; "Unknown" otherwise.
QString productTypeName(int type);

// "Active", "NotIssued", ...; "Unknown" for any other code.
QString cardStateName(int status);
// "Invalid", "LoadPeriodPass", ...; "Unknown" for any other code.
QString transactionTypeName(int type);
// "RegistrationTerminal", "Validator", ...; "Unknown" for any other code.
QString deviceTypeName(int type);

} // namespace CardCodes
