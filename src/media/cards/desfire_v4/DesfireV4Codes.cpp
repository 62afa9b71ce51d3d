#include "media/cards/desfire_v4/DesfireV4Card.h"

#include <QHash>

// Code tables shared by every card format. Built once, on first use.

namespace VornDESv4 {

namespace {

QString lookup(const QHash<int, QString>& table, int code, const QString& fallback)
{
    const auto it = table.constFind(code);
    return it == table.constEnd() ? fallback : it.value();
}

} // namespace

QString Card::State::statusToString(int status)
{
    static const QHash<int, QString> names{
        {Active, QStringLiteral("Active")},
        {NotIssued, QStringLiteral("NotIssued")},
        {BlockedStolen, QStringLiteral("BlockedStolen")},
        {BlockedLost, QStringLiteral("BlockedLost")},
        {BlockedRefunded, QStringLiteral("BlockedRefunded")},
        {BlockedOverlimit, QStringLiteral("BlockedOverlimit")},
        {Monitored, QStringLiteral("Monitored")},
        {AutoRealoadDisabled, QStringLiteral("AutoRealoadDisabled")},
        {Unblocked, QStringLiteral("Unblocked")},
        {BlockedMisuse, QStringLiteral("BlockedMisuse")},
        {BlockedDamaged, QStringLiteral("BlockedDamaged")},
    };
    return lookup(names, status, QStringLiteral("Unknown"));
}

QString Card::ProductStruct::statusToString(int status)
{
    static const QHash<int, QString> names{
        {Unallocated, QStringLiteral("UNALLOCATED")},
        {Expired, QStringLiteral("EXPIRED")},
        {Active, QStringLiteral("ACTIVE")},
        {Preallocated, QStringLiteral("PREALLOCATED")},
        {Blocked, QStringLiteral("BLOCKED")},
        {Pending, QStringLiteral("PENDING")},
    };
    return lookup(names, status, QStringLiteral("UNKNOWN"));
}

QString Card::ProductStruct::typeToString(int type)
{
    static const QHash<int, QString> names{
        {Unknown, QStringLiteral("Unknown")},
        {PeriodPass, QStringLiteral("PeriodPass")},
        {StoredJourneys, QStringLiteral("StoredJourneys")},
    };
    return lookup(names, type, QStringLiteral("Unknown"));
}

QString Card::transTypeToString(int type)
{
    static const QHash<int, QString> names{
        {Invalid, QStringLiteral("Invalid")},
        {LoadPeriodPass, QStringLiteral("LoadPeriodPass")},
        {LoadStoredJourneys, QStringLiteral("LoadStoredJourneys")},
        {LoadEpurse, QStringLiteral("LoadEpurse")},
        {ValidationTransfer, QStringLiteral("ValidationTransfer")},
        {ValidationPeriodPass, QStringLiteral("ValidationPeriodPass")},
        {ValidationStoredJourneys, QStringLiteral("ValidationStoredJourneys")},
        {ValidationEpurse, QStringLiteral("ValidationEpurse")},
    };
    return lookup(names, type, QStringLiteral("Unknown"));
}

QString Card::deviceTypeToString(int type)
{
    static const QHash<int, QString> names{
        {1, QStringLiteral("RegistrationTerminal")},
        {2, QStringLiteral("TicketVendingMachine")},
        {3, QStringLiteral("InspectionTerminal")},
        {6, QStringLiteral("Validator")},
        {9, QStringLiteral("LoadingTerminal")},
    };
    return lookup(names, type, QStringLiteral("Unknown"));
}

} // namespace VornDESv4
