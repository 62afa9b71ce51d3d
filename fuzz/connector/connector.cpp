// A back-office answer body as the connector's completion handler hands it
// on. The first byte picks the request it answers (sync, customer, device
// management, action completion, action list); the rest is the body. Route
// and fare caches and the action-list manager listen as in the program, so
// records received go on into their tables and files.

#include "common/BackofficeSupport.h"

#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"

#include <QJsonArray>

namespace {

// Works on any list whose elements are reached through `->` and have `toJson()`. It serializes
// each record and drops the result, so every field is read. An empty list does nothing.
template <typename List>
void readAll(const List& list)
{
    for (const auto& record : list)
        (void)record->toJson();
}

// Runs once, from `LLVMFuzzerInitialize`, because the connector is shared by all inputs.
// `QObject::connect` without `Qt::UniqueConnection` adds another handler on each call, so calling
// this per input would read every record several times.
void listen(tulvan::Connector& c)
{
    QObject::connect(&c, &tulvan::Connector::customerInfoReceived,
                     [](const tulvan::Customer::Ptr& customer) {
                         (void)customer->toString();
                         (void)customer->toJson();
                     });
    QObject::connect(&c, &tulvan::Connector::deviceParamsReceived,
                     [](const QList<tulvan::KeyValue::Ptr>& list) { readAll(list); });
    QObject::connect(&c, &tulvan::Connector::cappingRulesReceived,
                     [](const tulvan::CappingRule::List& list) { readAll(list); });
    QObject::connect(&c, &tulvan::Connector::actionListReceived,
                     [](const tulvan::Action::List& list) { readAll(list); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    listen(vekfuzz::connector());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no selector byte for `data[0]` below.
    if (size == 0)
        return 0;
    // The selector byte is not part of the body.
    const QByteArray body = vekfuzz::bytes(data + 1, size - 1);
    if (vekfuzz::hasRepeatedJsonKey(body))
        return 0;
    tulvan::Connector& c = vekfuzz::connector();
    const QString folder = vekfuzz::storage().path();
    // The three cache files are removed before the managers below are built. That way no input
    // sees what an earlier input saved into the same storage folder.
    QFile::remove(QDir(folder).filePath(QStringLiteral("routes.json")));
    QFile::remove(QDir(folder).filePath(QStringLiteral("fares.json")));
    QFile::remove(QDir(folder).filePath(QStringLiteral("action-list.json")));

    // A body that is not JSON gives a null document. `object()` and `array()` on a document of the
    // other kind, or on a null document, give an empty container, so every case still runs.
    const QJsonDocument document =
        vekfuzz::extremesOf(QJsonDocument::fromJson(body), size - 1);
    // For example, `data[0] = 13` picks case 3, and `data[0] = 9` picks the action list.
    switch (data[0] % 5) {
    case 0: {
        // Both managers live only inside this block. They are started before the response is
        // parsed and stopped after it, and they are destroyed at the `break`.
        tulvan::RouteManager routes(c, QStringLiteral("DEV-1"), folder);
        tulvan::FareManager fares(c, routes, QStringLiteral("DEV-1"), folder);
        routes.start(0);
        fares.start(0);
        c.parseSyncBoResponse(document.object());
        routes.stop();
        fares.stop();
        break;
    }
    case 1:
        c.parseCustomerInfo(document.object(),
                            QJsonObject{{QStringLiteral("smartCardUuid"), QStringLiteral("04A1B2C3")}});
        break;
    case 2:
        c.parseObuMgmtResponse(document.object());
        break;
    case 3:
        // The same byte also yields the action id by integer division. For `data[0] = 13`: 13 % 5
        // = 3 selects this case, and 13 / 5 * 10 = 20 is the id. Ids lie between 0 and 510.
        c.parseActionCompleteResponse(data[0] / 5 * 10, document.object());
        break;
    default: {
        // The manager's signals are connected before the list is parsed. `waitForSaves` runs
        // before the manager leaves scope at the `break`.
        tulvan::ActionListManager actions(c, QStringLiteral("DEV-1"), folder);
        actions.connectSignals();
        c.parseActionListResponse(document.array());
        actions.waitForSaves();
        break;
    }
    }
    // Delivers events posted during parsing before the next input arrives.
    QCoreApplication::sendPostedEvents();
    return 0;
}
