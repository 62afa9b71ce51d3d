#pragma once

#include "data/backoffice/records/Axis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace tulvan {
class FareManager;
class RouteManager;
}

// The answers the database-service client gives in the service's place when
// it stands in for it: routes, the stop groups of a route and the fare
// products sold on a route, built from the back office's route and fare
// caches and wrapped in the service's answer envelope.
class MockAnswers
{
public:
    // A request on the service's request topic, as the stand-in reads it.
    struct Request {
        // The request id as it came, text or number; it names the answer topic.
        QString id;
        QString src;
        QString method;
        QJsonArray params;
    };

    static Request read(const QJsonDocument& doc);
    // Whether the requester and id are each one topic level, so that the
    // answer goes to the requester's own answer topic and nowhere else.
    static bool hasAnswerTopic(const Request& request);
    static QString answerTopic(const Request& request);

    // The value of the last parameter whose name contains "axis_id", read as
    // a whole number (0 when no number); -1 when there is none.
    static int axisParameter(const QJsonArray& params);

    // One object per active route of the cache; empty without a cache.
    static QJsonArray routes(const tulvan::RouteManager* routes);
    // The route's stop groups with their stops, numbered along the route.
    static QJsonArray stopGroups(const tulvan::Axis& axis);
    // One object per product sold on the route and base fare of it, each
    // with its log line; empty without the caches.
    static QJsonArray fareProducts(const tulvan::FareManager* fares, int axisId);

    static QJsonObject ok(const QString& method, const QJsonArray& resp, const QJsonObject& extra = QJsonObject());
    static QJsonObject error(const QString& method, int errorId, const QString& errorText);

    // A record's translated names: one {"lang", "value"} per language of its
    // first translated field, in ascending order of the language codes.
    // Texts are the record's own reading (axisTexts) or the stored values.
    template <typename Record>
    static QJsonArray languages(const Record& record, bool axisTexts);
};
