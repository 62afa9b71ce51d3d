#pragma once

// main() of an MQTT client test that runs every test function twice: first
// with each client's socket work on the thread that owns it, then on a
// network thread of its own. The tests give their clients
// setOwnNetworkThread(testsupport::ownNetworkThread).

#include <QCoreApplication>
#include <QtTest>

namespace testsupport {

inline bool ownNetworkThread = false;

template <typename Test>
int runInBothNetworkModes(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const bool own : {false, true}) {
        ownNetworkThread = own;
        qInfo("Clients with %s", own ? "a network thread of their own" : "no network thread");
        Test test; // a fresh one per run: its initTestCase starts what it needs again
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

} // namespace testsupport

#define VEK_TEST_MAIN_IN_BOTH_NETWORK_MODES(TestObject)                                            \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        return testsupport::runInBothNetworkModes<TestObject>(argc, argv);                        \
    }
