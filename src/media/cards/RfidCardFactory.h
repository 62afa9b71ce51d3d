#pragma once

#include <QJsonObject>
#include <QVariantMap>

class RfidCard;

// Makes the card object of a card document's format, chosen by its
// "template" compared exactly with each format's MyTemplate. No state: each
// caller keeps its own factory.
class RfidCardFactory
{
public:
    RfidCardFactory() = default;
    virtual ~RfidCardFactory() = default;

    // A new card owned by the caller, or null when no format has that
    // template (a missing template included). A format that finds a
    // mandatory key missing throws std::runtime_error, passed on unchanged.
    RfidCard* create(const QVariantMap& document);
    // The same from the document as received, with no conversion at all.
    RfidCard* create(const QJsonObject& document);
};
