#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// A passenger type with its code, category, age range and discount.
class PassengerType : public MultiLangObject<PassengerType>
{
public:
    enum Category {
        Default = 0,
        AgeBased = 1,
        Special = 2,
        Entity = 3
    };

    explicit PassengerType(const QJsonObject& json);

    QString code() const;
    int ageFrom() const;
    int ageTo() const;
    double discount() const;
    QString gracePeriod() const;
    int category() const;
    bool isDefault() const;
    bool isActive() const;
    bool isAgeBased() const;

    // "Default", "Age-Based", "Special", "Entity", otherwise "Unknown".
    static QString categoryToStr(int category);

    QString toString() const;
};

} // namespace tulvan

Q_DECLARE_METATYPE(tulvan::PassengerType::Ptr)
