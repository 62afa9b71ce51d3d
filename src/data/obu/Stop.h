#pragma once

#include <QJsonObject>
#include <QString>

namespace tulvan {

// One stop of the on-board unit's route. Stops order (and compare equal) by
// ordinal alone, so a zone's set holds at most one stop per ordinal.
class Stop
{
public:
    Stop() = default;
    explicit Stop(const QJsonObject& json);
    Stop(const Stop&) = default;
    Stop(Stop&&) = default;
    Stop& operator=(const Stop&) = default;
    Stop& operator=(Stop&&) = default;
    virtual ~Stop() = default;

    int getId() const { return m_id; }
    int getPublicId() const { return m_publicId; }
    const QString& getName() const { return m_name; }
    int getOrdinal() const { return m_ordinal; }

    bool operator<(const Stop& other) const { return m_ordinal < other.m_ordinal; }

    QString toString() const;

private:
    int m_id = 0;
    int m_publicId = 0;
    float m_latitude = 0;
    float m_longitude = 0;
    QString m_name;
    int m_ordinal = 0;
};

} // namespace tulvan
