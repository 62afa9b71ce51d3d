#include "media/cards/RfidCard.h"

// Out of line so the vtable has one home.
RfidCard::~RfidCard() = default;
