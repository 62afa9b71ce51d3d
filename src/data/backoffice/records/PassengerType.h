/*
 * Declares a passenger-type record whose JSON keys are bound to members by the plainFields
 * visitor, which the Object base reaches as a friend. category() returns the stored int unchanged,
 * so values outside the Category enum pass straight through to callers.
 */
#pragma once

#include "data/backoffice/records/Object.h"

#include <QMetaType>

namespace tulvan {

// A passenger type with its code, category, age range and discount.
class PassengerType : public MultiLangObject<PassengerType>
{
public:
    // These values are compared with the int held in m_category, as in isAgeBased and
    // categoryToStr.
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

private:
    friend class Object<PassengerType>;
    // Pairs each JSON key with the member it fills. Self is a template parameter, so the same list
    // serves both a const and a mutable record.
    template <typename Self, typename Visit>
    static void plainFields(Self& self, Visit&& visit)
    {
        visit("code", self.m_code);
        visit("ageFrom", self.m_ageFrom);
        visit("ageTo", self.m_ageTo);
        visit("discount", self.m_discount);
        visit("gracePeriod", self.m_gracePeriod);
        visit("category", self.m_category);
        visit("default", self.m_default);
        visit("active", self.m_active);
    }

    QString m_code;
    int m_ageFrom = 0;
    int m_ageTo = 0;
    double m_discount = 0;
    QString m_gracePeriod;
    int m_category = 0;
    bool m_default = false;
    bool m_active = false;
};

} // namespace tulvan

// Lets PassengerType::Ptr sit in a QVariant; registerRecordMetaTypes adds the runtime
// registration.
Q_DECLARE_METATYPE(tulvan::PassengerType::Ptr)
