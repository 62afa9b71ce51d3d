/*
 * Turns a card template name into a newly allocated inspector by comparing it with each format's
 * template identity in turn: VornDes_v3, then VornDes_v2, VornLUC and VornLUCv2. Unmatched names
 * yield null.
 */
#include "inspection/RfidInspectorFactory.h"

#include "inspection/VornDesInspector_v2.h"
#include "inspection/VornDesInspector_v3.h"
#include "inspection/VornLUCInspector_v2.h"
#include "inspection/VornLucInspector.h"
#include "media/cards/CardFormats.h"

RfidInspector* RfidInspectorFactory::create(const QString& name, DBManager& db, std::shared_ptr<Basket> basket)
{
    Q_UNUSED(basket)
    if (name == VornDes_v3::FormatIdentity::MyTemplate)
        return new VornDesInspector_v3(db);
    if (name == VornDes_v2::FormatIdentity::MyTemplate)
        return new VornDesInspector_v2(db);
    if (name == VornLUC::FormatIdentity::MyTemplate)
        return new VornLucInspector(db);
    if (name == VornLUCv2::FormatIdentity::MyTemplate)
        return new VornLUCInspector_v2(db);
    return nullptr;
}
