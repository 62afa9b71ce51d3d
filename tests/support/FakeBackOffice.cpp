/*
 * Stands in for the back office over real HTTPS, with one responder per path: synchronisations,
 * the action list and action reports. Tests set the answers and the report mode through setters,
 * and read back what arrived through counters. All of these go through m_mutex, which also guards
 * every responder. Each synchronisation answer takes the next generation number. That number sets
 * its "newsyncdate" and replaces "@GEN@" in the data, so stored files can be matched to the answer
 * that produced them. The static builders produce sample route, fare, device-parameter and action
 * data for those setters.
 */
#include "support/FakeBackOffice.h"

#include "support/VekProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>

namespace testsupport {

namespace {

const QString BasePath = QStringLiteral("/bo");
const QString SyncPath = BasePath + QStringLiteral("/web/api/sync_bo");
const QString ActionListPath = BasePath + QStringLiteral("/web/abt/client/action");
const QString ReportPath = BasePath + QStringLiteral("/web/abt/client/action/complete");
const QString DateFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");

// Builds a record whose "name", "userIdentifier" and English multi-language name all carry the
// same text.
QJsonObject named(int id, const QString& name)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"userIdentifier", name},
                       {"multiLanguageFieldsMap", QJsonObject{{"name", QJsonObject{{"en", name}}}}}};
}

// Like named(), but keyed by "code" and with no "userIdentifier".
QJsonObject coded(int id, const QString& code)
{
    return QJsonObject{{"id", id},
                       {"code", code},
                       {"multiLanguageFieldsMap", QJsonObject{{"name", QJsonObject{{"en", code}}}}}};
}

} // namespace

// Serialises the default answers once, 30 route records and the sample fares, and registers the
// three responders. Device parameters start empty, so they get the empty fallback in answerSync().
FakeBackOffice::FakeBackOffice()
    : m_server(new HttpsTestServer)
{
    m_routes = QJsonDocument(routeData(30)).toJson(QJsonDocument::Compact);
    m_fares = QJsonDocument(fareData()).toJson(QJsonDocument::Compact);
    m_server->setResponder(SyncPath, [this](const RecordedRequest& r) { return answerSync(r); });
    m_server->setResponder(ActionListPath, [this](const RecordedRequest& r) { return answerActionList(r); });
    m_server->setResponder(ReportPath, [this](const RecordedRequest& r) { return answerReport(r); });
}

FakeBackOffice::~FakeBackOffice() = default;

bool FakeBackOffice::start()
{
    // The port is read after the server has started, because comeBack() needs it to listen at the
    // same address again.
    m_up = m_server->start();
    m_port = m_server->port();
    return m_up;
}

void FakeBackOffice::goAway()
{
    m_server->stop();
    m_up = false;
}

bool FakeBackOffice::comeBack()
{
    m_up = m_server->start(m_port);
    return m_up;
}

QString FakeBackOffice::url() const
{
    // m_port is still 0 until start() has run, so the address is only usable afterwards.
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(BasePath);
}

bool FakeBackOffice::writeCaFile(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(m_server->caCertificate().toPem()) > 0;
}

// Fails without touching any settings if the certificate file cannot be written. All four
// synchronisation periods get the same number of minutes.
bool FakeBackOffice::configure(VekProcess& vek, int syncMinutes) const
{
    const QString caFile = vek.filePath(QStringLiteral("back-office-ca.pem"));
    if (!writeCaFile(caFile))
        return false;
    vek.setEnvironment(QStringLiteral("SSL_CERT_FILE"), caFile);
    vek.set(QStringLiteral("tulvan/url"), url());
    vek.set(QStringLiteral("tulvan/apiKey"), apiKey());
    for (const char* key : {"tulvan/routeDataSyncMin", "tulvan/fareDataSyncMin", "tulvan/actionListSyncMin",
                            "tulvan/deviceParamSyncMin"})
        vek.set(QLatin1String(key), syncMinutes);
    return true;
}

QString FakeBackOffice::folderOf(const VekProcess& vek) const
{
    // The host part of the folder is the address with its dots written as underscores, followed by
    // the base path.
    return vek.backOfficeRoot() + QStringLiteral("/127_0_0_1") + BasePath;
}

void FakeBackOffice::setRouteData(const QJsonObject& answer)
{
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    QMutexLocker lock(&m_mutex);
    m_routes = bytes;
}

void FakeBackOffice::setFareData(const QJsonObject& answer)
{
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    QMutexLocker lock(&m_mutex);
    m_fares = bytes;
}

void FakeBackOffice::setActions(const QJsonArray& actions)
{
    const QByteArray bytes = QJsonDocument(actions).toJson(QJsonDocument::Compact);
    QMutexLocker lock(&m_mutex);
    m_actions = bytes;
}

void FakeBackOffice::setDeviceParams(const QJsonObject& answer)
{
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    QMutexLocker lock(&m_mutex);
    m_deviceParams = bytes;
}

void FakeBackOffice::setReports(Reports mode)
{
    QMutexLocker lock(&m_mutex);
    m_reportMode = mode;
}

void FakeBackOffice::setSyncDelayMs(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_syncDelayMs = ms;
}

int FakeBackOffice::syncCount(Sync kind) const
{
    QMutexLocker lock(&m_mutex);
    return m_syncs.value(int(kind));
}

int FakeBackOffice::actionListRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_actionListRequests;
}

QList<FakeBackOffice::Report> FakeBackOffice::reports() const
{
    QMutexLocker lock(&m_mutex);
    return m_reports;
}

QHash<QString, int> FakeBackOffice::accepted() const
{
    QMutexLocker lock(&m_mutex);
    return m_accepted;
}

QDateTime FakeBackOffice::epoch()
{
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
}

QString FakeBackOffice::generationText(int generation)
{
    return QStringLiteral("gen-%1").arg(generation, 6, 10, QLatin1Char('0'));
}

// Inverse of the date written in answerSync(): Epoch plus 5 seconds gives 5. An invalid date, or
// one before Epoch, gives -1.
int FakeBackOffice::generationOf(const QDateTime& syncDate)
{
    if (!syncDate.isValid() || syncDate < epoch())
        return -1;
    return int(epoch().secsTo(syncDate));
}

// Joins card UUID, account token, counter and action date with '|'. Repeated reports of the same
// action therefore share one key, which is what accepted() counts by.
QString FakeBackOffice::reportKey(const QJsonObject& body)
{
    return QStringList{body.value(QStringLiteral("smartCardUuid")).toString(),
                       body.value(QStringLiteral("accountToken")).toString(),
                       QString::number(body.value(QStringLiteral("counter")).toInt()),
                       body.value(QStringLiteral("actionDate")).toString()}
        .join(QLatin1Char('|'));
}

// The table list decides the kind, checked in the order 1, then 7, then 20. A request listing both
// 1 and 7 counts as Routes, and one listing none of them counts as Other.
ScriptedAnswer FakeBackOffice::answerSync(const RecordedRequest& request)
{
    const QJsonArray tables = request.jsonObject().value(QStringLiteral("syncTables")).toArray();
    Sync kind = Sync::Other;
    if (tables.contains(1))
        kind = Sync::Routes;
    else if (tables.contains(7))
        kind = Sync::Fares;
    else if (tables.contains(20))
        kind = Sync::DeviceParams;

    // The counter, generation, delay and data are all taken under one lock, so two concurrent
    // syncs can never get the same generation. The lock is released before the body is built,
    // because building it needs no shared state.
    QMutexLocker lock(&m_mutex);
    m_syncs[int(kind)] += 1;
    const int generation = ++m_generation;
    const int delayMs = m_syncDelayMs;
    QByteArray data;
    if (kind == Sync::Routes)
        data = m_routes;
    else if (kind == Sync::Fares)
        data = m_fares;
    else if (kind == Sync::DeviceParams)
        data = m_deviceParams;
    lock.unlock();

    const QByteArray date = epoch().addSecs(generation).toString(DateFormat).toLatin1();
    // Other syncs, and device-parameter syncs before setDeviceParams(), get an empty
    // device-parameter list.
    if (data.isEmpty())
        data = "{\"DeviceTypeKeyValues\":[]}";
    data.replace("@GEN@", generationText(generation).toLatin1());
    // The data object with the answer's own members in front of its arrays.
    QByteArray body = "{\"resp\":\"OK\",\"newsyncdate\":\"" + date + "\"";
    // The answer's opening brace is dropped and its members are spliced after the status fields.
    // With data {"A":[]}, the body becomes {"resp":"OK","newsyncdate":"…","A":[]}. An empty object
    // "{}" only closes the body.
    if (data.size() > 2)
        body += ',' + data.mid(1);
    else
        body += '}';
    ScriptedAnswer answer = ScriptedAnswer::raw(body, 200, "application/json");
    answer.delayMs = delayMs;
    return answer;
}

ScriptedAnswer FakeBackOffice::answerActionList(const RecordedRequest&)
{
    QMutexLocker lock(&m_mutex);
    ++m_actionListRequests;
    return ScriptedAnswer::raw(m_actions, 200, "application/json");
}

ScriptedAnswer FakeBackOffice::answerReport(const RecordedRequest& request)
{
    Report report;
    report.body = request.jsonObject();
    report.key = reportKey(report.body);
    QMutexLocker lock(&m_mutex);
    // Accept and Refuse both record the report with its answer status, but only Accept counts it
    // in m_accepted. Hold falls through, records it with status 0 and sends no answer at all.
    switch (m_reportMode) {
    case Reports::Accept:
        report.status = 200;
        m_accepted[report.key] += 1;
        m_reports << report;
        return ScriptedAnswer::json(QJsonObject{{"code", "OK"}, {"message", "accepted"}});
    case Reports::Refuse:
        report.status = 503;
        m_reports << report;
        return ScriptedAnswer::json(QJsonObject{{"code", "E503"}, {"message", "maintenance"}}, 503);
    case Reports::Hold:
        break;
    }
    m_reports << report;
    return ScriptedAnswer::silence();
}

// Trace for 30 records: stops = 9, groups = 1, axes = 2 and axisStops = 30 − 18 − 1 − 2 = 9. That
// adds up to 9 + 9 + 1 + 2 + 9 = 30. For 1000 records: 300 stops, 10 groups, 4 axes and 386 axis
// stops.
QJsonObject FakeBackOffice::routeData(int records)
{
    // Shares of the records: stops and their group links 30 % each, axis
    // stops most of the rest, one stop group per 30 stops, an axis per 60.
    const int stops = std::max(4, records * 3 / 10);
    const int groups = std::max(1, stops / 30);
    // Clearing the lowest bit keeps the axis count even, so every axis has its opposite partner in
    // the pairing below.
    const int axes = std::max(2, (stops / 60) & ~1);
    const int axisStops = std::max(axes, records - 2 * stops - groups - axes);

    QJsonArray stopArray, groupArray, groupStopArray, axisArray, axisStopArray;
    for (int i = 1; i <= stops; ++i) {
        QJsonObject stop = named(i, QStringLiteral("Stop %1").arg(i));
        stop.insert(QStringLiteral("latitude"), 37.9 + i * 1e-4);
        stop.insert(QStringLiteral("longitude"), 23.7 + i * 1e-4);
        stopArray.append(stop);
        // Stops are spread round-robin over the groups: with 2 groups, stop 1 goes to group 1,
        // stop 2 to group 2, stop 3 to group 1 again.
        groupStopArray.append(QJsonObject{{"id", 100000 + i}, {"stopGroupId", 1 + (i - 1) % groups}, {"stopId", i}});
    }
    for (int g = 1; g <= groups; ++g)
        groupArray.append(named(g, QStringLiteral("Zone %1").arg(g)));
    for (int a = 1; a <= axes; ++a) {
        QJsonObject axis = named(a, QStringLiteral("Line %1").arg(a));
        // Opposite axes in pairs: 1 and 2, 3 and 4, ...
        axis.insert(QStringLiteral("oppositeAxisId"), a % 2 ? a + 1 : a - 1);
        axis.insert(QStringLiteral("useAxisProducts"), false);
        axis.insert(QStringLiteral("axisStopList"), QJsonArray());
        if (a == 1)
            axis.insert(QStringLiteral("userIdentifier"), QStringLiteral("@GEN@"));
        axisArray.append(axis);
    }
    for (int i = 0; i < axisStops; ++i) {
        // Axis stops alternate over the axes, and the ordinal counts per axis. With 2 axes, i =
        // 0..3 give axis 1 ordinal 0, axis 2 ordinal 0, axis 1 ordinal 1, axis 2 ordinal 1.
        const int axis = 1 + i % axes;
        axisStopArray.append(QJsonObject{
            {"id", 200000 + i}, {"axisId", axis}, {"stopId", 1 + i % stops}, {"ordinal", i / axes}});
    }
    return QJsonObject{{"Axis", axisArray},
                       {"AxisStops", axisStopArray},
                       {"Stops", stopArray},
                       {"StopGroups", groupArray},
                       {"StopGroupStops", groupStopArray}};
}

// Only product 72 is linked, through the join tables, to base fare 50, payment method 1, passenger
// type 1, ticket material 2 and payment channel 1. Product 12 has no links. The single capping
// rule applies to stop group 1.
QJsonObject FakeBackOffice::fareData()
{
    QJsonObject adult = coded(1, QStringLiteral("PT_ADULT"));
    adult.insert(QStringLiteral("active"), true);
    adult.insert(QStringLiteral("default"), true);
    QJsonObject pass = coded(72, QStringLiteral("PASS_7D"));
    pass.insert(QStringLiteral("validityUnit"), QStringLiteral("DAYS"));
    pass.insert(QStringLiteral("validityDuration"), 7);
    pass.insert(QStringLiteral("numberOfTrips"), 0);
    QJsonObject trips = coded(12, QStringLiteral("SJ10"));
    trips.insert(QStringLiteral("numberOfTrips"), 10);
    return QJsonObject{
        {"PassengerTypes", QJsonArray{adult}},
        {"TicketMaterials", QJsonArray{coded(2, QStringLiteral("@GEN@"))}},
        {"PaymentChannels", QJsonArray{coded(1, QStringLiteral("PC_DRIVER"))}},
        {"PaymentMethods", QJsonArray{coded(1, QStringLiteral("PM_CARD"))}},
        {"BaseFares", QJsonArray{QJsonObject{{"id", 50}, {"code", "BF_1"}, {"isAxisFare", true}, {"axisId", 1},
                                             {"fareAmount", 1.5}}}},
        {"FareProducts", QJsonArray{pass, trips}},
        {"FareProductBaseFares", QJsonArray{QJsonObject{{"id", 1001}, {"fareProductId", 72}, {"baseFareId", 50}}}},
        {"FareProductPaymentMethods",
         QJsonArray{QJsonObject{{"id", 1004}, {"fareProductId", 72}, {"paymentMethodId", 1}}}},
        {"FareProductPassengerTypes",
         QJsonArray{QJsonObject{{"id", 1007}, {"fareProductId", 72}, {"passengerTypeId", 1}}}},
        {"FareProductTicketMaterials",
         QJsonArray{QJsonObject{{"id", 1010}, {"fareProductId", 72}, {"ticketMaterialId", 2}}}},
        {"FareProductPaymentChannels",
         QJsonArray{QJsonObject{{"id", 1013}, {"fareProductId", 72}, {"paymentChannelId", 1}}}},
        {"CappingRules", QJsonArray{QJsonObject{{"id", 1}, {"type", "DAILY"}, {"productType", "STORED_JOURNEYS"},
                                                {"thresholdAmount", 3}, {"active", true}}}},
        {"CappingRuleStopGroups", QJsonArray{QJsonObject{{"id", 501}, {"ruleId", 1}, {"stopGroupId", 1}}}},
    };
}

// Every parameter and every deletion uses carrier 3.
QJsonObject FakeBackOffice::deviceParam(int id, const QString& key, const QString& value)
{
    return QJsonObject{{"id", id}, {"carriersId", 3}, {"key", key}, {"value", value}, {"keyDescription", key}};
}

QJsonObject FakeBackOffice::deletedDeviceParam(int id)
{
    return QJsonObject{{"tableName", "DEVICE_TYPE_KEY_VALUE"}, {"tableId", id}, {"carriersId", 3}};
}

// Every action is PENDING, has an empty passenger type code, and is dated at Epoch in the format
// used for sync dates.
QJsonObject FakeBackOffice::action(int id, const QString& cardUid, const QString& accountToken, int counter,
                                   const QString& type, const QString& fareProductCode)
{
    return QJsonObject{{"id", id},
                       {"accountToken", accountToken},
                       {"smartCardUuid", cardUid},
                       {"status", "PENDING"},
                       {"counter", counter},
                       {"transactionType", type},
                       {"fareProductCode", fareProductCode},
                       {"passengerTypeCode", ""},
                       {"actionDate", epoch().toString(DateFormat)}};
}

} // namespace testsupport
