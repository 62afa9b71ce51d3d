#pragma once

#include "media/ValidatorResult.h"

#include <QObject>

#include <memory>

class QrTicket;

namespace tulvan {
class Route;
}

// Base of every QR ticket validator; one is made for every scan.
class QrValidator : public QObject
{
    Q_OBJECT
public:
    explicit QrValidator(QObject* parent = nullptr);

    virtual void validate(std::shared_ptr<tulvan::Route> route, std::shared_ptr<QrTicket> ticket) = 0;
    virtual ValidatorResult getResult() = 0;

signals:
    // Once per validate() call, before it returns.
    void validated();
};
