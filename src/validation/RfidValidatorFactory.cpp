#include "validation/RfidValidatorFactory.h"

#include "media/cards/CardFormats.h"
#include "validation/VornDESValidator_v4.h"
#include "validation/VornEmvValidator.h"

#include <utility>

RfidValidatorFactory::~RfidValidatorFactory() = default;

std::shared_ptr<RfidValidator> RfidValidatorFactory::create(const QString& cardTemplate,
                                                            DBManager& db,
                                                            std::shared_ptr<Basket> basket) const
{
    // In the order in which the formats are tried.
    // GAP: the validators of "VornDESv3", "VornDESv2", "VornLUC" and
    // "VornLUCv2" are not built yet; they come first, in that order. Until
    // then those cards get no validator and are handled as unsupported.
    if (cardTemplate == VornEMV::FormatIdentity::MyTemplate)
        return std::make_shared<VornEmvValidator>(db, std::move(basket));
    if (cardTemplate == VornDESv4::FormatIdentity::MyTemplate)
        return std::make_shared<VornDESValidator_v4>(db);
    return nullptr;
}
