// Stores one executed action through the manager, says so on standard
// output, and waits to be killed.
#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/connector/Connector.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    tulvan::Connector connector; // no address: the report never leaves
    tulvan::ActionListManager manager(connector, QStringLiteral("dev"), QString::fromLocal8Bit(argv[1]));
    auto action = tulvan::Action::fromJson(QJsonObject{{"id", 77},
                                                       {"accountToken", "killed-token"},
                                                       {"smartCardUuid", "04DEAD"},
                                                       {"counter", 9}});
    auto record = tulvan::ActionRecord::Ptr::create(action);
    record->setDeviceUuid(QStringLiteral("dev-1"));
    record->setSnapshot(QStringLiteral("after-kill"));
    record->setJourneysBefore(1);
    record->setJourneysAfter(11);
    manager.setActionComplete(record);
    std::printf("STORED\n");
    std::fflush(stdout);
    return app.exec();
}
