/*
 * Turns the numeric codes kept on cards into display names. Each table is a function-local static,
 * so it is built on the first call. Codes missing from a table fall back to "Unknown", or to
 * "UNKNOWN" for product states. The product-state map is also inverted once, into a name-to-code
 * map.
 */
#include "media/cards/CardCodes.h"

#include <QHash>

namespace CardCodes {

namespace {

// Uses a single hash probe through constFind, and returns the caller's fallback for any code not
// in the table.
QString lookup(const QHash<int, QString>& table, int code, const QString& fallback)
{
    const auto it = table.constFind(code);
    return it == table.constEnd() ? fallback : it.value();
}

} // namespace

const QMap<int, QString>& productStatusNames()
{
    static const QMap<int, QString> names{
        {12, QStringLiteral("EXPIRED")},
        {15, QStringLiteral("ACTIVE")},
        {16, QStringLiteral("PREALLOCATED")},
        {19, QStringLiteral("BLOCKED")},
        {33, QStringLiteral("PENDING")},
    };
    return names;
}

const QMap<QString, int>& productStatusCodes()
{
    // The lambda runs once, on the first call, and inverts productStatusNames(). The five names
    // are distinct, so each maps back to its own code: for example, "ACTIVE" gives 15.
    static const QMap<QString, int> codes = [] {
        QMap<QString, int> map;
        const QMap<int, QString>& names = productStatusNames();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            map.insert(it.value(), it.key());
        return map;
    }();
    return codes;
}

QString productStatusName(int status)
{
    // QMap::value with a default: 0 is not a key, so status 0 reads "UNKNOWN" here.
    return productStatusNames().value(status, QStringLiteral("UNKNOWN"));
}

QString slotStatusName(int status)
{
    // 0 is checked before the lookup because the product table has no entry for it. So 0 reads
    // "UNALLOCATED", while 19 still reads "BLOCKED".
    return status == 0 ? QStringLiteral("UNALLOCATED") : productStatusName(status);
}

QString productTypeName(int type)
{
    static const QHash<int, QString> names{
        {0, QStringLiteral("EPurse")},
        {1, QStringLiteral("PeriodPass")},
        {2, QStringLiteral("StoredJourneys")},
    };
    return lookup(names, type, QStringLiteral("Unknown"));
}

QString cardStateName(int status)
{
    // Codes 10 to 12, and any above 13, have no entry and read "Unknown".
    static const QHash<int, QString> names{
        {0, QStringLiteral("Active")},
        {1, QStringLiteral("NotIssued")},
        {2, QStringLiteral("BlockedStolen")},
        {3, QStringLiteral("BlockedLost")},
        {4, QStringLiteral("BlockedRefunded")},
        {5, QStringLiteral("BlockedOverlimit")},
        {6, QStringLiteral("Monitored")},
        {7, QStringLiteral("AutoRealoadDisabled")},
        {8, QStringLiteral("Unblocked")},
        {9, QStringLiteral("BlockedMisuse")},
        {13, QStringLiteral("BlockedDamaged")},
    };
    return lookup(names, status, QStringLiteral("Unknown"));
}

QString transactionTypeName(int type)
{
    // Codes 4 to 19 fall between the load and validation groups, so they read "Unknown".
    static const QHash<int, QString> names{
        {0, QStringLiteral("Invalid")},
        {1, QStringLiteral("LoadPeriodPass")},
        {2, QStringLiteral("LoadStoredJourneys")},
        {3, QStringLiteral("LoadEpurse")},
        {20, QStringLiteral("ValidationTransfer")},
        {21, QStringLiteral("ValidationPeriodPass")},
        {22, QStringLiteral("ValidationStoredJourneys")},
        {23, QStringLiteral("ValidationEpurse")},
    };
    return lookup(names, type, QStringLiteral("Unknown"));
}

QString deviceTypeName(int type)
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

} // namespace CardCodes
