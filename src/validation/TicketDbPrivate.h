#pragma once

#include "validation/TicketDb.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// The SQL of the ticket store. The store belongs to one thread, so it holds
// one connection: Qt's default one, which no other store of the program uses.
class TicketDbPrivate
{
public:
    struct DbResult {
        int code = 0;
        QString text;
        QVariant value;
    };
    static const DbResult EmptyResult;

    enum Code {
        Success = 0,
        QueryFailed = 1,
        DriverMissing = 2,
        OpenFailed = 3,
        CreateFailed = 4,
        NotFound = 6,
    };

    TicketDbPrivate();
    ~TicketDbPrivate();

    DbResult dbConnect(const QString& name, const QString& driver);
    DbResult dbCreate();
    DbResult insert(const TicketDbRow& row);
    DbResult find(const QString& ticketId);
    DbResult clean(quint32 seconds);

    // The exact statements that make the two tables.
    static const QString CreateTicketsTable;
    static const QString CreateBlacklistTable;

private:
    QSqlDatabase m_database;
};
