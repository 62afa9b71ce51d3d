#pragma once

#include "runtime/Configuration.h"
#include "validation/QrValidator.h"

#include <QDateTime>
#include <QString>

#include <memory>

class DBManager;
class DynamicQr;

// Decides on a dynamic QR ticket scanned on the route being driven. Besides
// the tests of an operator ticket (carrier, fare product and passenger type
// on the route, pass-back, validity window, axis, product sold at the
// current stop, type) the ticket's tick count, advanced by the issuer's app
// every tick interval, must agree with the ticks elapsed since its validity
// start to within one tick: a screenshot of an old code does not pass.
class DynamicValidator : public QrValidator
{
    Q_OBJECT
public:
    DynamicValidator(QObject* parent, DBManager& db);

    // The route must be held and the ticket must be a DynamicQr.
    void validate(std::shared_ptr<tulvan::Route> route, std::shared_ptr<QrTicket> ticket) override;
    ValidatorResult getResult() override;

    // The route's name of the product, else the back office's, else empty.
    QString fareProductName(std::shared_ptr<tulvan::Route> route, int fareProductId) const;

private:
    bool decide(const tulvan::Route& route, const DynamicQr& ticket, const QString& uid);
    bool withinValidity(const DynamicQr& ticket);
    // Seconds of the validity window left at the validation time, never negative.
    qint64 remainingSeconds(const DynamicQr& ticket) const;

    Configuration m_configuration;
    ValidatorResult m_result;
    QDateTime m_validationTime;
    DBManager& m_db;
};
