#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

namespace tulvan {

// One fare product of the on-board unit's fare message. The route sets the
// active flag for the zone the bus is in.
class FareProduct
{
public:
    // From/to stop group id of a product whose key was absent.
    static constexpr int AnyStopGroup = 2147483647;

    struct PassengerType
    {
        int id = 0;
        int ageFrom = 0;
        int ageTo = 0;
        QString code;
        QString description;
        double discount = 0;
        QString gracePeriod;
        int category = 0;
        bool isDefault = false;
        bool active = false;
    };

    FareProduct() = default;
    explicit FareProduct(const QJsonObject& json);
    FareProduct(const FareProduct&) = default;
    FareProduct(FareProduct&&) = default;
    FareProduct& operator=(const FareProduct&) = default;
    FareProduct& operator=(FareProduct&&) = default;
    virtual ~FareProduct() = default;

    int getId() const { return m_id; }
    const QString& getName() const { return m_name; }
    bool getActive() const { return m_active; }
    int getFromStopGroupId() const { return m_fromStopGroupId; }
    int getToStopGroupId() const { return m_toStopGroupId; }
    bool getFromAnywhere() const { return m_fromAnywhere; }
    bool getToAnywhere() const { return m_toAnywhere; }
    int getAxisId() const { return m_axisId; }
    int getValidityPeriodMin() const { return m_validityPeriodMin; }

    bool isAxisFare() const { return m_isAxisFare; }
    bool isZoneFare() const { return m_isZoneFare; }
    bool isCityZoneFare() const { return m_isCityZoneFare; }

    const QVector<int>& getValidStopGroupIds() const { return m_validStopGroupIds; }
    // Passenger type id -> description, ascending id.
    QMap<int, QString> getPassengerTypes() const;

    // "AxisFare", "SpecialOffer", "CityZoneFare" or empty, tested in that
    // order.
    QString type() const;
    // Stores the flag and logs the decision at debug level.
    void setActive(bool active);
    QString toString() const;

private:
    bool m_active = false;
    int m_fromStopGroupId = 0;
    int m_toStopGroupId = 0;
    int m_id = 0;
    int m_fareDiscount = 0;
    int m_validityPeriodMin = 0;
    int m_axisId = 0;
    int m_numberOfTrips = 0;
    QString m_name;
    QString m_image;
    QString m_validFrom;
    bool m_isReturnFee = false;
    double m_price = 0;
    bool m_fromAnywhere = false;
    bool m_toAnywhere = false;
    bool m_validPerRoute = false;
    bool m_isAxisFare = false;
    bool m_isZoneFare = false;
    bool m_isCityZoneFare = false;
    QMap<int, PassengerType> m_passengerTypes;
    QMap<int, QString> m_paymentChannels;
    QMap<int, QString> m_paymentMethods;
    QMap<int, QString> m_ticketMaterials;
    QVector<int> m_validStopGroupIds;
};

} // namespace tulvan
