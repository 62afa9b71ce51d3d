// "fares.json" as the fare cache finds it on start, over a known-good route
// cache: loaded, linked to the stop groups, asked every lookup validation
// asks, and saved and loaded again. Loading must leave the file as it was,
// and what was saved must load into the same tables.

#include "common/BackofficeSupport.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"

namespace {

// Copies the corpus route tables into a temporary directory and starts a route cache on them once.
// It aborts if the tables are missing or empty, or cannot be written. `dir` is declared first, so
// it outlives the manager.
tulvan::RouteManager& routes()
{
    static QTemporaryDir dir;
    static tulvan::RouteManager* const instance = [] {
        const QByteArray tables =
            vekfuzz::readFile(QStringLiteral(VEK_FUZZ_DIR "/routes_cache/corpus/route_tables.json"));
        if (tables.isEmpty() || !vekfuzz::writeFile(dir.filePath(QStringLiteral("routes.json")), tables))
            std::abort();
        auto* r = new tulvan::RouteManager(vekfuzz::connector(), QStringLiteral("DEV-1"), dir.path());
        r->start(0);
        return r;
    }();
    return *instance;
}

// Thirteen table counts in a fixed order, so comparing two lists compares table by table.
QList<int> sizes(const tulvan::FareManager& fares)
{
    const tulvan::FareManager::Snapshot t = fares.snapshot();
    return {t->baseFares.size(), t->cappingRules.size(), t->ticketMaterials.size(),
            t->passengerTypes.size(), t->paymentMethods.size(), t->paymentChannels.size(),
            t->fareProducts.size(), t->cappingRuleStopGroups.size(), t->fareProductBaseFares.size(),
            t->fareProductPassengerTypes.size(), t->fareProductTicketMaterials.size(),
            t->fareProductPaymentMethods.size(), t->fareProductPaymentChannels.size()};
}

// Calls every fare lookup once per fare product and passenger type, and calls the capping lookups
// once per capping rule. It also probes fixed axes, zones and ages, including out-of-range ones.
void lookUp(const tulvan::FareManager& fares)
{
    const tulvan::FareManager::Snapshot t = fares.snapshot();
    for (auto it = t->fareProducts.cbegin(); it != t->fareProducts.cend(); ++it) {
        const tulvan::FareProduct2::Ptr& product = it.value();
        (void)product->toString();
        (void)product->price();
        (void)product->validityPeriodMin();
        (void)product->isExpired();
        (void)product->expirationDate();
        (void)product->findTicketMaterial(QStringLiteral("TM_PAPER_TICKET"));
        (void)product->findPaymentChannel(QStringLiteral("PC_DRIVER"));
        (void)product->findPaymentMethod(QStringLiteral("PM_CASH"));
        (void)product->findPassengerType(2);
        (void)fares.findFareProduct(product->code());
        (void)fares.findBaseFares(it.key());
        (void)fares.findPassengerTypes(it.key());
        (void)fares.findTicketMaterials(it.key());
        (void)fares.findPaymentMethods(it.key());
        (void)fares.findPaymentChannels(it.key());
    }
    for (auto it = t->passengerTypes.cbegin(); it != t->passengerTypes.cend(); ++it)
        (void)fares.findPassengerType(it.value()->code());
    // Covers a negative age, zero, typical ages and an implausibly large one.
    for (int age : {-1, 0, 6, 12, 30, 200})
        (void)fares.findAgeBasedPassengerType(age);
    (void)fares.findDefaultPassengerType();
    for (auto it = t->cappingRules.cbegin(); it != t->cappingRules.cend(); ++it)
        (void)fares.findCappingRuleStopGroupIds(it.key());
    // Axis 0 and three nearby ids, so lookups run both with and without matches.
    for (int axis : {0, 7, 8, 9}) {
        (void)fares.findFareProducts(axis);
        for (int zone : {10, 20, 30})
            (void)fares.findEpurseProduct(axis, zone, 2);
    }
    for (int zone : {0, 10, 20, 30}) {
        (void)fares.findCappingRules(zone, QStringLiteral("E_PURSE"));
        (void)fares.findCappingRules(zone, QStringLiteral("STORED_JOURNEYS"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    routes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = vekfuzz::jsonFileBytes(data, size);
    if (vekfuzz::hasRepeatedJsonKey(input))
        return 0;
    const QString folder = vekfuzz::storage().path();
    const QString path = QDir(folder).filePath(QStringLiteral("fares.json"));
    // The input becomes the `fares.json` that the manager reads when it starts.
    if (!vekfuzz::writeFile(path, input))
        std::abort();

    QList<int> loaded;
    {
        tulvan::FareManager fares(vekfuzz::connector(), routes(), QStringLiteral("DEV-1"), folder);
        fares.start(0);
        // Loading must not rewrite the file the manager was started on.
        vekfuzz::expectUnchanged(path, input);
        lookUp(fares);
        // The deletion runs before the counts are taken and before saving, so the reload is
        // compared with the tables after deletion.
        fares.onEntityDeleted(QStringLiteral("FareProduct"), 3);
        fares.stop();
        loaded = sizes(fares);
        // If saving fails, the input ends here without a round-trip check.
        if (!fares.saveToFile())
            return 0;
    }
    // Built after the first manager's block has closed, so the first manager is gone and only the
    // saved file carries the tables over.
    tulvan::FareManager again(vekfuzz::connector(), routes(), QStringLiteral("DEV-1"), folder);
    again.start(0);
    lookUp(again);
    again.stop();
    // A count that differs in any of the 13 tables counts as a failed round trip.
    if (sizes(again) != loaded) {
        std::fprintf(stderr, "saved fare tables did not load back whole\n");
        std::abort();
    }
    return 0;
}
