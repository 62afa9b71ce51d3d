// "action-list.json" as the action-list manager finds it: loaded, searched by
// card, cleaned of superseded actions, saved and loaded again. Loading must
// leave the file as it was.

#include "common/BackofficeSupport.h"

#include "data/backoffice/actions/ActionListManager.h"

#include <QSet>

namespace {

// One manager serves the whole run, built on first use over the offline connector and the
// temporary storage folder. It is never deleted, so every input reuses the same object.
tulvan::ActionListManager& manager()
{
    static tulvan::ActionListManager* const instance = new tulvan::ActionListManager(
        vekfuzz::connector(), QStringLiteral("DEV-1"), vekfuzz::storage().path());
    return *instance;
}

const QStringList& statuses()
{
    static const QStringList list{QStringLiteral("UNASSIGNED"), QStringLiteral("REPLACED"),
                                  QStringLiteral("COMPLETED")};
    return list;
}

} // namespace

// Installs the silent handler before the manager is built, so messages from its construction pass
// through it too.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    manager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = vekfuzz::jsonFileBytes(data, size);
    // The bytes go straight to the manager's own loader rather than through jsonObject, so inputs
    // with repeated keys are dropped here instead.
    if (vekfuzz::hasRepeatedJsonKey(input))
        return 0;
    tulvan::ActionListManager& actions = manager();
    const QString path = actions.listFilePath();
    if (!vekfuzz::writeFile(path, input))
        std::abort();

    actions.loadFromFile();
    vekfuzz::expectUnchanged(path, input);
    tulvan::Action::List all;
    for (const QString& status : statuses())
        all += actions.actionsByStatus(status, -1);
    // A set, so a card UID shared by several actions is looked up only once.
    QSet<QString> uids;
    for (const tulvan::Action::Ptr& action : all)
        uids.insert(action->smartCardUuid());
    for (const QString& uid : uids)
        (void)actions.actionsByUid(uid, 0);
    (void)actions.lastActionId();
    actions.cleanup();
    actions.printSummary();
    actions.processNewList(all);
    actions.waitForSaves();
    // Read only after pending saves finish. A different value after the save and reload means the
    // saved file lost part of the list.
    const int lastId = actions.lastActionId();
    actions.saveToFile();
    actions.loadFromFile();
    if (actions.lastActionId() != lastId) {
        std::fprintf(stderr, "saved action list did not load back whole\n");
        std::abort();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
