#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop: the
// C signal handler only writes a byte to a socket pair, which is all it may do.
//
// The handlers go in before anything else of the start-up (installHandlers()
// first thing in main()): a stop request that comes while the application
// is still being built waits in the socket pair and is delivered as soon as
// a watcher exists and the event loop runs.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers and unblocks both signals, which a parent may
    // have left blocked: one sent before this call is taken now. Needs no Qt
    // object. False when the socket pair could not be made.
    static bool installHandlers();

    // Watches the socket pair; installs the handlers when that was not done.
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
