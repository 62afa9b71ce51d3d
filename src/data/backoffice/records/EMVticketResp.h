#pragma once

#include <QJsonObject>
#include <QMetaType>

#include <memory>

// The database service's answer to an EMV ticket request, kept unchanged;
// its users read the members they need.
class EMVticketResp
{
public:
    typedef std::shared_ptr<EMVticketResp> Ptr;

    explicit EMVticketResp(const QJsonObject& json);

    QJsonObject toJson() const;

private:
    QJsonObject m_json;
};

Q_DECLARE_METATYPE(EMVticketResp::Ptr)
