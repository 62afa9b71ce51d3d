#include "validation/RfidValidatorFactory.h"

#include "media/cards/CardFormats.h"
#include "validation/VornDESValidator_v4.h"
#include "validation/VornDesValidator_v2.h"
#include "validation/VornDesValidator_v3.h"
#include "validation/VornEmvValidator.h"
#include "validation/VornLUCValidator_v2.h"
#include "validation/VornLucValidator.h"

#include <utility>

RfidValidatorFactory::~RfidValidatorFactory() = default;

std::shared_ptr<RfidValidator> RfidValidatorFactory::create(const QString& cardTemplate,
                                                            DBManager& db,
                                                            std::shared_ptr<Basket> basket) const
{
    // In the order in which the formats are tried; only the bank card pays
    // for the basket.
    if (cardTemplate == VornDes_v3::FormatIdentity::MyTemplate)
        return std::make_shared<VornDesValidator_v3>(db);
    if (cardTemplate == VornDes_v2::FormatIdentity::MyTemplate)
        return std::make_shared<VornDesValidator_v2>(db);
    if (cardTemplate == VornLUC::FormatIdentity::MyTemplate)
        return std::make_shared<VornLucValidator>(db);
    if (cardTemplate == VornLUCv2::FormatIdentity::MyTemplate)
        return std::make_shared<VornLUCValidator_v2>(db);
    if (cardTemplate == VornEMV::FormatIdentity::MyTemplate)
        return std::make_shared<VornEmvValidator>(db, std::move(basket));
    if (cardTemplate == VornDESv4::FormatIdentity::MyTemplate)
        return std::make_shared<VornDESValidator_v4>(db);
    return nullptr;
}
