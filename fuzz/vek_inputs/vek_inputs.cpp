// The orchestrator's inputs from other programs: the configuration change,
// the touch UI's basket (read, put in a basket and turned into the issue
// request) and the inspection view. The first byte picks the reader.

#include "common/FuzzSupport.h"

#include "app/VEKInputs.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray payload(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if (vekfuzz::hasRepeatedJsonKey(payload))
        return 0;
    switch (data[0] % 3) {
    case 0: {
        const VEKInputs::SetConfig request = VEKInputs::parseSetConfig(payload);
        // Only the seven changeable settings ever come out, and the password
        // never shows in the loggable text.
        for (auto it = request.settings.constBegin(); it != request.settings.constEnd(); ++it) {
            if (!it.key().startsWith(QLatin1String("vek/obu_"))
                && !it.key().startsWith(QLatin1String("validator/")))
                std::abort();
        }
        const QJsonObject shown = QJsonDocument::fromJson(request.loggable.toUtf8()).object();
        if (shown.value(QLatin1String("vek")).toObject().contains(QLatin1String("obu_password")))
            std::abort();
        break;
    }
    case 1: {
        const VEKInputs::BasketMessage message = VEKInputs::parseBasketMessage(payload);
        if (message.malformed || !message.hasTickets)
            break;
        Basket basket;
        basket.populateBasket(message.object);
        (void)QJsonDocument(VEKInputs::issueRequest(basket)).toJson(QJsonDocument::Compact);
        break;
    }
    default: {
        const VEKInputs::InspectionState state = VEKInputs::parseInspectionState(payload);
        if (state.inView && (state.malformed || state.missingKey))
            std::abort();
        break;
    }
    }
    return 0;
}
