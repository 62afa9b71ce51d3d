#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace tulvan {

// Log lines of work done ahead of the moment it belongs to (linking a file
// read ahead of the cache's start): while a Scope is in force on a thread,
// the lines given to log() on that thread are kept, to be logged by
// replay(), in their order, when that moment comes.
class HeldLines
{
public:
    // Logs the line now, or keeps it when lines are held on this thread.
    static void log(QtMsgType type, const QString& line);

    class Scope
    {
    public:
        explicit Scope(HeldLines& lines);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HeldLines* m_previous;
    };

    void replay() const;

private:
    QVector<QPair<QtMsgType, QString>> m_lines;
};

} // namespace tulvan
