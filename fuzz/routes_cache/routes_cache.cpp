// "routes.json" as the route cache finds it on start: loaded, linked, looked
// up, and saved and loaded again. Loading must leave the file as it was, and
// what was saved must load into the same tables.

#include "common/BackofficeSupport.h"

#include "data/backoffice/cache/RouteManager.h"

namespace {

// The five table counts in a fixed order (axes, axis stops, stops, stop groups, stop-group links),
// so comparing two lists compares table by table.
QList<int> sizes(const tulvan::RouteManager& routes)
{
    const tulvan::RouteManager::Snapshot t = routes.snapshot();
    return {t->axes.size(), t->axisStops.size(), t->stops.size(), t->stopGroups.size(),
            t->stopGroupStops.size()};
}

void lookUp(const tulvan::RouteManager& routes)
{
    // One snapshot is taken and its maps are walked, while the finder methods are called for every
    // key found there.
    const tulvan::RouteManager::Snapshot t = routes.snapshot();
    for (const tulvan::Axis::Ptr& axis : routes.findAllAxis()) {
        (void)axis->toString();
        (void)axis->oppositeAxis();
        for (const tulvan::AxisStop::Ptr& link : routes.findAxisStopsInAxis(axis->id()))
            (void)link->toJson();
    }
    for (auto it = t->stopGroups.cbegin(); it != t->stopGroups.cend(); ++it) {
        (void)it.value()->toString();
        for (const tulvan::Stop2::Ptr& stop : routes.findStopsInStopGroup(it.key()))
            (void)stop->toString();
    }
    (void)routes.findStopGroups(t->stopGroups.keys());
    for (auto it = t->stops.cbegin(); it != t->stops.cend(); ++it)
        (void)routes.findStop(it.key());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    // The connector is created once here, so every manager in every run is given the same one.
    vekfuzz::connector();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = vekfuzz::jsonFileBytes(data, size);
    if (vekfuzz::hasRepeatedJsonKey(input))
        return 0;
    const QString folder = vekfuzz::storage().path();
    const QString path = QDir(folder).filePath(QStringLiteral("routes.json"));
    // Aborts rather than loading a file that does not hold the input.
    if (!vekfuzz::writeFile(path, input))
        std::abort();

    QList<int> loaded;
    {
        // This scope ends the first manager before the second one reads the same folder.
        tulvan::RouteManager routes(vekfuzz::connector(), QStringLiteral("DEV-1"), folder);
        routes.start(0);
        // Checked right after start, so loading alone must not rewrite routes.json.
        vekfuzz::expectUnchanged(path, input);
        lookUp(routes);
        // The deletion happens before the counts and the save, so what is saved and compared
        // already lacks that stop.
        routes.onEntityDeleted(QStringLiteral("Stop"), 1);
        routes.stop();
        loaded = sizes(routes);
        // A failed save ends the run without the reload comparison.
        if (!routes.saveToFile())
            return 0;
    }
    tulvan::RouteManager again(vekfuzz::connector(), QStringLiteral("DEV-1"), folder);
    again.start(0);
    lookUp(again);
    again.stop();
    // For example, loaded {2, 4, 3, 2, 3} must come back as exactly {2, 4, 3, 2, 3} after the
    // reload.
    if (sizes(again) != loaded) {
        std::fprintf(stderr, "saved route tables did not load back whole\n");
        std::abort();
    }
    return 0;
}
