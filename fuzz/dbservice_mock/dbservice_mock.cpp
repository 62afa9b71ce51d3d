// A request on the database service's request topic as the client answers
// it when it stands in for the service: the request read, its answer topic,
// the route parameter, and the answer built from route and fare caches
// loaded from the files beside this target.

#include "common/BackofficeSupport.h"

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/MockAnswers.h"

namespace {

struct Caches {
    tulvan::RouteManager* routes = nullptr;
    tulvan::FareManager* fares = nullptr;
};

const Caches& caches()
{
    static QTemporaryDir dir;
    static const Caches instance = [] {
        for (const char* name : {"routes.json", "fares.json"}) {
            const QByteArray data = vekfuzz::readFile(QStringLiteral(VEK_FUZZ_DIR "/dbservice_mock/") + name);
            if (data.isEmpty() || !vekfuzz::writeFile(dir.filePath(QLatin1String(name)), data))
                std::abort();
        }
        Caches made;
        made.routes = new tulvan::RouteManager(vekfuzz::connector(), QStringLiteral("DEV-1"), dir.path());
        made.routes->start(0);
        made.fares = new tulvan::FareManager(vekfuzz::connector(), *made.routes, QStringLiteral("DEV-1"), dir.path());
        made.fares->start(0);
        return made;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    caches();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload = vekfuzz::bytes(data, size);
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    const MockAnswers::Request request = MockAnswers::read(QJsonDocument::fromJson(payload));
    if (MockAnswers::hasAnswerTopic(request)) {
        // One topic level each: the answer topic has exactly five.
        if (MockAnswers::answerTopic(request).split(QLatin1Char('/')).size() != 5)
            std::abort();
    }
    const int axisId = MockAnswers::axisParameter(request.params);
    QJsonArray resp;
    if (request.method == QLatin1String("getRoutes")) {
        resp = MockAnswers::routes(caches().routes);
    } else if (request.method == QLatin1String("getStopGroups")) {
        if (const tulvan::Axis::Ptr axis = caches().routes->findAxis(axisId))
            resp = MockAnswers::stopGroups(*axis);
    } else if (request.method == QLatin1String("getFareProducts")) {
        resp = MockAnswers::fareProducts(caches().fares, axisId);
    }
    const QJsonObject answer = MockAnswers::ok(request.method, resp, QJsonObject{{QStringLiteral("numberOfColumns"), 3}});
    (void)QJsonDocument(answer).toJson(QJsonDocument::Indented);
    (void)MockAnswers::error(request.method, 301, QStringLiteral("Parameter Missing: 'axis_id'"));
    return 0;
}
