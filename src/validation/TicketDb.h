#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One QR ticket validated by another device, as the on-board unit reported it.
struct TicketDbRow {
    QString deviceId;
    QString ticketId;
    QString vehicleId;
    quint32 routeExecutionId = 0;
    quint32 routeId = 0;
    quint32 stopId = 0;
    quint32 validationTime = 0; // seconds since the epoch
};

class TicketDbPrivate;

// The local store of QR tickets that other devices validated, so that a
// ticket shown again on this bus is recognised. It belongs to the thread
// that made it. Failing to open it ends the process; failing queries at run
// time are logged and reported through degraded().
class TicketDb : public QObject
{
    Q_OBJECT
public:
    explicit TicketDb(QObject* parent = nullptr);
    ~TicketDb() override;

    void dbConnect(const QString& name, const QString& driver);
    void dbCreate();

    bool exists(const QString& ticketId);
    void insert(const TicketDbRow& row);
    // Removes the rows validated at or before the time; the number removed.
    int clean(const QDateTime& olderThan);

signals:
    void degraded();

private:
    TicketDbPrivate* const d_ptr;
    Q_DECLARE_PRIVATE(TicketDb)
};
