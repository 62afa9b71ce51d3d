// The database-service client standing in for the service: the route,
// stop-group and fare-product requests of other clients answered from the
// back office's caches.

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/DBManagerPrivate.h"
#include "dbservice/MockAnswers.h"
#include "runtime/MqttClient.h"

#include <QDebug>

namespace {

const char* const DBManagerMockTag = "[DBManager] ";
// Error id sent with every error answer of this file, for a missing axis_id as well as for an axis
// the route cache does not hold.
const int ParameterError = 301;

} // namespace

// Reached from handleMQTTMessage only when db/mock_dbman is set. The three methods answered from
// the caches get their own handlers, and any other method falls to the one-argument overload,
// which only signals the start of ticket issuing.
void DBManagerPrivate::handleRequestMessage(const QJsonDocument& doc, const QByteArray& topic)
{
    Q_UNUSED(topic)
    const MockAnswers::Request request = MockAnswers::read(doc);
    if (request.method == QLatin1String("getRoutes"))
        handleGetRoutesRequest(request.id, request.src, request.method, request.params);
    else if (request.method == QLatin1String("getFareProducts"))
        handleGetFareProductsRequest(request.id, request.src, request.method, request.params);
    else if (request.method == QLatin1String("getStopGroups"))
        handleGetStopGroupsRequest(request.id, request.src, request.method, request.params);
    else
        handleRequestMessage(doc);
}

// Every route of the route cache goes into the answer; the request's params are not read.
void DBManagerPrivate::handleGetRoutesRequest(const QString& id, const QString& src, const QString& method,
                                              const QJsonArray& params)
{
    Q_UNUSED(params)
    qInfo().noquote().nospace() << DBManagerMockTag << "Handling 'getRoutes' DB request";
    publishResponseOk(id, src, method, MockAnswers::routes(routeData().data()));
}

void DBManagerPrivate::handleGetStopGroupsRequest(const QString& id, const QString& src, const QString& method,
                                                  const QJsonArray& params)
{
    qInfo().noquote().nospace() << DBManagerMockTag << "Handling 'getStopGroups' DB request";
    // A negative id is taken as no axis_id given and is answered with the same error as empty
    // params.
    const int axisId = MockAnswers::axisParameter(params);
    if (params.isEmpty() || axisId < 0) {
        qCritical().noquote().nospace() << DBManagerMockTag << "ERROR: Could not find axis_id in 'getStopGroups' request params";
        publishResponseError(id, src, method, ParameterError, QStringLiteral("Parameter Missing: 'axis_id'"));
        return;
    }
    const QSharedPointer<tulvan::RouteManager> routes = routeData();
    // Without a route cache no axis can be found, so that case ends in the same "Could not find
    // axis" error as an unknown id.
    const tulvan::Axis::Ptr axis = routes ? routes->findAxis(axisId) : tulvan::Axis::Ptr();
    if (!axis) {
        qCritical().noquote().nospace() << DBManagerMockTag << "ERROR: Could not find axis : " << axisId;
        publishResponseError(id, src, method, ParameterError, QStringLiteral("Could not find axis id : %1").arg(axisId));
        return;
    }
    publishResponseOk(id, src, method, MockAnswers::stopGroups(*axis));
}

void DBManagerPrivate::handleGetFareProductsRequest(const QString& id, const QString& src, const QString& method,
                                                    const QJsonArray& params)
{
    qInfo().noquote().nospace() << DBManagerMockTag << "Handling 'getFareProducts' DB request";
    // Read as in getStopGroups, but the id is handed to the fare cache without looking the axis up
    // in the route cache first.
    const int axisId = MockAnswers::axisParameter(params);
    if (params.isEmpty() || axisId < 0) {
        qCritical().noquote().nospace() << DBManagerMockTag << "ERROR: Could not find axis_id in 'getFareProducts' request params";
        publishResponseError(id, src, method, ParameterError, QStringLiteral("Parameter Missing: 'axis_id'"));
        return;
    }
    // The fare cache reads the route cache it was made with, which it keeps.
    publishResponseOk(id, src, method, MockAnswers::fareProducts(fareData().data(), axisId),
                      QJsonObject{{QStringLiteral("numberOfColumns"), 3}});
}

void DBManagerPrivate::publishResponseOk(const QString& id, const QString& src, const QString& method,
                                         const QJsonArray& resp, const QJsonObject& extra)
{
    // Success and error answers differ only in the object MockAnswers builds; both go out through
    // publishResponse.
    publishResponse(id, src, MockAnswers::ok(method, resp, extra));
}

void DBManagerPrivate::publishResponseError(const QString& id, const QString& src, const QString& method,
                                            int errorId, const QString& errorText)
{
    publishResponse(id, src, MockAnswers::error(method, errorId, errorText));
}

void DBManagerPrivate::publishResponse(const QString& id, const QString& src, const QJsonObject& answer)
{
    // Only id and src shape the answer topic, so method and params are left empty here.
    const MockAnswers::Request request{id, src, QString(), QJsonArray()};
    // A requester or id that is no single topic level would send the answer
    // to another topic than the requester's own.
    if (!MockAnswers::hasAnswerTopic(request)) {
        qWarning().noquote().nospace() << DBManagerMockTag << "WARN: Request without a usable 'src' or 'id'. Not answered.";
        return;
    }
    // Sent as indented JSON with QoS 0 and not retained, unlike own requests, whose QoS comes from
    // the configuration.
    m_mqttClient->publish(QJsonDocument(answer).toJson(QJsonDocument::Indented),
                          MockAnswers::answerTopic(request).toUtf8(), 0, false);
}
