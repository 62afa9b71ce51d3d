#pragma once

#include <mutex>
#include <vector>

// libmosquitto makes a local socket pair at every connect and writes a byte
// into it for each packet it queues, to wake a network thread of its own
// from select(). Driven by the event loop there is no such thread and nobody
// reads the pair: once its buffer is full, every later write fails. The
// silencer finds the pair a connect made and points both of its ends at
// /dev/null, where those writes succeed and cost next to nothing.
//
// It tells the pair apart from everything else by what is new once the
// handle is made and connecting: exactly two unnamed, connected, non-blocking local stream sockets,
// one of them holding the byte of the queued CONNECT, which a probe byte
// through the other reaches. Anything less certain leaves the descriptors
// as they are. Connects of all clients in the process take turns for it.
class WakeupPairSilencer
{
public:
    // Call right before the handle is made (libmosquitto makes the pair with
    // the handle or at the connect, depending on its version).
    WakeupPairSilencer();
    ~WakeupPairSilencer();

    WakeupPairSilencer(const WakeupPairSilencer&) = delete;
    WakeupPairSilencer& operator=(const WakeupPairSilencer&) = delete;

    // Right after a successful connect; brokerSocket is the connection's own
    // socket. True when the pair was found and silenced.
    bool silence(int brokerSocket);
    // Other connects may go on.
    void release();

private:
    std::unique_lock<std::mutex> m_turn;
    std::vector<int> m_before;
};
