#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tulvan {

// One object per thread, owned by one owner: made by the owner on a
// thread's first use, released when that thread finishes (in that thread)
// or when the owner goes (in the owner's thread), whichever comes first.
//
// QThreadStorage is no fit here: Qt hands the slot of a destroyed storage to
// the next one made, of whatever type, and a thread still running keeps its
// old value in it; the next owner would then take another owner's object
// for its own.
template <typename T>
class PerThread
{
public:
    // Called once for every object: in the object's own thread when that
    // thread finishes, otherwise in the thread that destroys or clears this.
    using Release = std::function<void(T*)>;

    explicit PerThread(Release release)
        : m_state(std::make_shared<State>(std::move(release)))
    {
    }
    ~PerThread() { clear(); }

    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's object; null until setLocal was called there.
    T* local() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->objects.value(QThread::currentThread()).object;
    }

    // Stores the calling thread's object, releasing one stored before.
    void setLocal(T* object)
    {
        QThread* thread = QThread::currentThread();
        const std::weak_ptr<State> weak = m_state;
        Entry entry;
        entry.object = object;
        // Emitted in the finishing thread itself, with its event loop done.
        entry.finished = QObject::connect(
                thread, &QThread::finished, thread,
                [weak, thread] {
                    if (const std::shared_ptr<State> state = weak.lock())
                        state->releaseThread(thread);
                },
                Qt::DirectConnection);
        Entry previous;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            previous = m_state->objects.take(thread);
            m_state->objects.insert(thread, entry);
        }
        m_state->release(previous);
    }

    // Releases every thread's object.
    void clear()
    {
        QHash<QThread*, Entry> objects;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            objects.swap(m_state->objects);
        }
        for (const Entry& entry : qAsConst(objects))
            m_state->release(entry);
    }

private:
    struct Entry {
        T* object = nullptr;
        QMetaObject::Connection finished;
    };

    // Shared with the thread-end connections, which may outlive the owner.
    struct State {
        explicit State(Release r)
            : releaseObject(std::move(r))
        {
        }
        void release(const Entry& entry)
        {
            QObject::disconnect(entry.finished);
            if (entry.object)
                releaseObject(entry.object);
        }
        void releaseThread(QThread* thread)
        {
            Entry entry;
            {
                std::lock_guard<std::mutex> lock(mutex);
                entry = objects.take(thread);
            }
            release(entry);
        }

        // A standard mutex, so that thread checkers see it too.
        std::mutex mutex;
        QHash<QThread*, Entry> objects;
        Release releaseObject;
    };

    std::shared_ptr<State> m_state;
};

} // namespace tulvan
