// A decrypted QR ticket text (first byte: operator or dynamic format and the
// route's stop) judged by its validator against a two-zone route, with the
// pass-back lookup off: every step of both validators on any field values,
// the tick arithmetic on any interval, count and validity window.

#include "common/FuzzSupport.h"

#include "data/obu/FareProducts.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "validation/DynamicValidator.h"
#include "validation/OstranaValidator_v1.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// The fixed route both validators judge against. It has two zones, group 10 holding stop 101 and
// group 20 holding stop 201, and the fares share axis 7 with the route's routeId. Two products
// reuse fareProductId 1 in group 10 with different passenger types, so product lookups meet a
// duplicate id.
const char RouteJson[] = R"({
  "route": {"status": "start", "data": {
    "axis": {"routeId": 7, "name": "Harbour", "publicRouteId": "712", "useAxisProducts": false},
    "routeExecution": {"departureDate": "2023-11-14T10:00:00Z", "tripsExecutionId": 5551,
                       "tripsRouteId": 66},
    "stopGroups": [
      {"id": 10, "name": "Zone A", "publicStopGroupId": "1", "ordinal": 1,
       "stops": [{"id": 101, "name": "Harbour", "publicStopId": "1001", "ordinal": 1}]},
      {"id": 20, "name": "Zone B", "publicStopGroupId": "2", "ordinal": 2,
       "stops": [{"id": 201, "name": "Market", "publicStopId": "2001", "ordinal": 2}]}]}},
  "fares": {"axisId": 7, "products": [
    {"fareProductId": 1, "fareProductName": "Single A", "fromStopGroupId": 10,
     "toStopGroupId": 10, "passengerTypes": [{"id": 1, "description": "Adult"}]},
    {"fareProductId": 1, "fareProductName": "Single A2", "fromStopGroupId": 10,
     "toStopGroupId": 10, "passengerTypes": [{"id": 1, "description": "Adult"},
                                             {"id": 2, "description": "Student"}]},
    {"fareProductId": 2, "fareProductName": "Single B", "fromStopGroupId": 20,
     "toStopGroupId": 20, "passengerTypes": [{"id": 3, "description": "Senior"}]}]}
})";

// Handed to CardTime at init, so validity windows and tick arithmetic are judged against one fixed
// instant on every run.
QDateTime fixedClock()
{
    return QDateTime::fromSecsSinceEpoch(1700000600, Qt::UTC);
}

std::shared_ptr<tulvan::Route> routeAt(int stopId)
{
    // Parses the whole literal again on each call, which is cheap because only two routes are ever
    // built.
    const QJsonObject json = QJsonDocument::fromJson(RouteJson).object();
    auto route = std::make_shared<tulvan::Route>(json.value(QStringLiteral("route")).toObject());
    // Fare products are set after the route is constructed from its own sub-object and before
    // progress is accepted.
    route->setFareProducts(tulvan::FareProducts(json.value(QStringLiteral("fares")).toObject()));
    route->setCarrierId(9);
    // The 7 is the same value as the route's routeId and the fares' axisId, and stopId places the
    // vehicle at that stop.
    route->acceptRouteProgress(tulvan::RouteProgress(7, stopId));
    return route;
}

DBManager& database()
{
    static manager::MqttClient client; // never connected: no lookup is made
    // Function-local statics are built on first call, the client before the database, so they are
    // destroyed in reverse order and the client outlives the DBManager that holds its address.
    static DBManager db(&client);
    return db;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::application();
    // Static so the folder and the settings file outlive this function, since Settings keeps
    // pointing at the path.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    // Aborts rather than fuzzing with a settings file that lacks the pass-back switch.
    if (!file.open(QIODevice::WriteOnly)
        || file.write("[validator]\nqr_passback=false\n") <= 0)
        std::abort();
    file.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));
    // From here on, card time reads fixedClock instead of the system clock.
    CardTime::setClock(fixedClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is the selector, so an input needs at least one byte.
    if (size < 1)
        return 0;
    // Built once on the first input and reused by every later one.
    static const std::shared_ptr<tulvan::Route> routes[2] = {routeAt(101), routeAt(201)};
    // Bit 1 of the selector picks the stop. For example, 0x02 gives (2 >> 1) & 1 = 1, so routes[1]
    // at stop 201 in Zone B, while 0x00 or 0x01 give stop 101.
    const std::shared_ptr<tulvan::Route>& route = routes[(data[0] >> 1) & 1];
    // Invalid UTF-8 in the rest becomes replacement characters, so any bytes reach the ticket
    // parsers as text.
    const QString text = QString::fromUtf8(vekfuzz::bytes(data + 1, size - 1));

    // Bit 0 picks the validator and higher bits are ignored. 0x03 runs the dynamic validator at
    // stop 201, and 0x00 runs the operator validator at stop 101.
    if (data[0] & 1) {
        // Both branches share the one static database, whose client is never connected.
        DynamicValidator validator(nullptr, database());
        validator.validate(route, std::make_shared<DynamicQr>(text));
        (void)validator.getResult().toJson();
    } else {
        OstranaValidator_v1 validator(nullptr, database());
        // The ticket is built from the text inside the call, so parsing and validation both run on
        // each input.
        validator.validate(route, std::make_shared<Ostrana_v1>(text));
        (void)validator.getResult().toJson();
    }
    return 0;
}
