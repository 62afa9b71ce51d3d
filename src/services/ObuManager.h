#pragma once

#include "data/backoffice/records/Employee.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "media/ValidatorResult.h"
#include "services/GpsManager.h"
#include "services/PassengerMessage.h"

#include <QJsonObject>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class ObuManagerPrivate;

// Link to the vehicle's on-board unit over the OBU broker: routes, route
// progress and fares become the route model; the OBU's and the database
// service's status, master data, passenger messages and tickets validated
// by the vehicle's other validators are passed on; this device's status and
// verdicts go to the OBU. Owns the GPS client of the OBU broker.
class ObuManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    ObuManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~ObuManager() override;

    // The OBU broker as configured for the orchestrator; never carries the
    // password.
    QUrl url() const;
    bool online() const;
    // Null when no driver is logged in at the OBU.
    Employee::Ptr driver() const;
    QString vehicleUuid() const;
    QString deviceUuid() const;
    GpsManager* gps();

signals:
    void routeStarted(tulvan::Route route);
    void routeEnded();
    void routeProgress(tulvan::RouteProgress progress);
    void remotelyValidatedTicket(QVariantMap ticket);
    void assetdata(QString assetDir, QString version);
    void messagePassenger(Message::Passenger message);
    void currentDriverChanged();
    void vehicleUuidChanged();
    void deviceUuidChanged();
    void localeChanged();
    void statusRequested();
    void onlineChanged();
    // Never emitted: url() reads the settings at each call.
    void urlChanged();

public slots:
    // Publishes the status unless it equals the last one published since
    // the last status request.
    void publishStatus(QJsonObject value);
    void scannedTicket(ValidatorResult result);
    void validatedCard(ValidatorResult result);
    // The same with the verdict already written: the indented text of its
    // JSON form (ValidatorResult::jsonTexts()).
    void validatedCardText(const QByteArray& verdict);

private:
    Q_DECLARE_PRIVATE(ObuManager)
    QScopedPointer<ObuManagerPrivate> d_ptr;
};
