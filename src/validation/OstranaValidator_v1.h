#pragma once

#include "runtime/Configuration.h"
#include "validation/QrValidator.h"

#include <QDateTime>
#include <QString>

#include <memory>

class DBManager;
class Ostrana_v1;

// Decides on an operator QR ticket scanned on the route being driven: its
// carrier, fare product and passenger type on the route, an earlier
// validation elsewhere (when the pass-back lookup is on), its expiry, its
// validity window, its axis, whether the product is sold at the current stop
// and its type. Writes nothing and stores nothing.
class OstranaValidator_v1 : public QrValidator
{
    Q_OBJECT
public:
    OstranaValidator_v1(QObject* parent, DBManager& db);

    // The route must be held and the ticket must be an Ostrana_v1.
    void validate(std::shared_ptr<tulvan::Route> route, std::shared_ptr<QrTicket> ticket) override;
    ValidatorResult getResult() override;

    // The origin and destination stop-group names in the passenger display's
    // language, from the back-office route cache once it is set up.
    void setStopGroupNames(std::shared_ptr<Ostrana_v1> ticket);

    // carrier of the route - user - issuing device - issued ticket id
    static QString ticketUid(const tulvan::Route& route, const Ostrana_v1& ticket);

private:
    // The steps after the verdict's preparation; false at the first refusal.
    bool decide(const tulvan::Route& route, const std::shared_ptr<Ostrana_v1>& ticket,
                const QString& uid);
    bool expiryDateReached(const Ostrana_v1& ticket);
    bool withinValidity(const Ostrana_v1& ticket);

    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_validationTime;
    DBManager& m_db;
};
