#pragma once

#include "data/backoffice/actions/ActionRecordList.h"
#include "data/backoffice/actions/Clock.h"
#include "data/backoffice/records/Action.h"
#include "data/backoffice/records/ActionRecord.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

namespace tulvan {

class Connector;

// The remote card actions of the back office: fetched on a period, kept in
// memory and in "action-list.json", cleaned of superseded actions and
// offered to the card validator by card UID. Its other half stores the
// actions carried out on cards in "actionRecordList.db" and reports them to
// the back office, one at a time, retrying on a growing schedule.
class ActionListManager : public QObject
{
    Q_OBJECT

public:
    ActionListManager(Connector& connector, const QString& deviceId, const QString& folder,
                      QObject* parent = nullptr);
    // Waits for a save still running on the thread pool.
    ~ActionListManager() override;

    // Replaces the source of the current time (for the store as well).
    void setClock(Clock clock);

    // 0: stays idle. Otherwise loads, cleans, delivers what is due and
    // syncs now and every `minutes` minutes.
    void start(int minutes);
    // For a manager replaced by a new set-up: stops every timer and cuts it
    // off the connector; afterwards it sends no request and books no answer
    // (executed actions handed to it are still stored, for the next one).
    void stop();
    bool isStopped() const;

    // Called from the validation thread while a card is validated.
    Action::List actionsByUid(const QString& uid, int counter) const;
    Action::List actionsByStatus(const QString& status, int counter) const;
    int lastActionId() const;

    // Stores an action carried out on a card and starts reporting it; called
    // on the validation thread after the card write was confirmed.
    void setActionComplete(QSharedPointer<tulvan::ActionRecord> record);

    QString listFilePath() const;
    ActionRecordList& actionRecords() { return m_actionRecords; }
    // Blocks until every save started so far has finished.
    void waitForSaves();

    // Steps of the list half.
    void syncWithTulvan();
    void processNewList(tulvan::Action::List list);
    void cleanup();
    void printSummary();
    void loadFromFile();
    void saveToFile();
    void onFileChanged(const QString& path);
    void startWatcher();
    void stopWatcher();
    void connectSignals();

    // Steps of the delivery half.
    void processPending();
    // Books the answer on the record in flight, whatever its request was.
    void processActionCompleteResponse(int httpStatusCode, const QString& code, const QString& message);
    // Books the answer on the record in flight only when it is the one the
    // answer's request reported.
    void processActionCompleteAnswer(qint64 recordId, int httpStatusCode, const QString& code,
                                     const QString& message);
    QDateTime nextSendDate(QSharedPointer<tulvan::ActionRecord> record) const;
    void checkUnsent();
    void cleanActionRecords();

    // Time-out of one completion report, and how long an unanswered report
    // may hold the send gate before it counts as timed out.
    static constexpr int ReportTimeoutMs = 5000;
    static constexpr int ReportWatchdogMs = 2 * ReportTimeoutMs;
    // Quiet time after a change notification before the file is read, so
    // that a writer's several steps make one reload.
    static constexpr int ReloadSettleMs = 200;

signals:
    void syncStarted();
    void dataChanged();
    void syncEnded();

private:
    Action::List actionsByStatusLocked(const QString& status, int counter) const;
    // Brings the index by card UID up to date with the list.
    void indexByUidLocked() const;
    void mergeLocked(const Action::List& list);
    void scheduleSave();
    void onWatcherNotified(const QString& path);
    void onReloadSettled();
    void startReportWatchdog(quint64 serial);
    void onReportWatchdog();
    void retryUnsaved();
    void book(const ActionRecord::Ptr& record, int httpStatusCode, const QString& code, const QString& message);
    QDateTime now() const;

    Connector& m_connector;
    Action::List m_actions;
    // The actions by card UID, in the list's order, and the list they were
    // taken from (guarded by m_listMutex; rebuilt when the list changed).
    mutable QHash<QString, Action::List> m_actionsByUid;
    mutable Action::List m_indexedActions;
    ActionRecordList m_actionRecords;
    ActionRecord::Ptr m_inFlightRecord;
    QFileSystemWatcher m_fileWatcher;
    QTimer m_syncTimer;
    QTimer m_resendTimer;
    mutable QMutex m_listMutex;
    QAtomicInt m_sendGate; // 0 free, 1 a report in flight; released by any thread
    QString m_folder;
    QString m_deviceId;

    Clock m_clock;
    mutable QMutex m_clockMutex;
    QMutex m_flightMutex;        // guards m_inFlightRecord and its serial
    quint64 m_flightSerial = 0;
    QTimer m_reportWatchdog;
    quint64 m_watchdogSerial = 0;
    QMutex m_unsavedMutex;
    QList<ActionRecord::Ptr> m_unsaved; // executed actions whose insert failed
    QMutex m_saveMutex;                 // one save at a time
    QMutex m_knownMutex;
    QByteArray m_knownContent;          // the file as last written or read here
    QTimer m_reloadTimer;
    QMutex m_futuresMutex;
    QList<QFuture<void>> m_saves;
    bool m_signalsConnected = false;
    QAtomicInt m_stopped;
    QList<QMetaObject::Connection> m_connectorConnections;
};

} // namespace tulvan
