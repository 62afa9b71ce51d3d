// A decrypted ticket text straight into the ticket factory; a text starting
// with '{' is read as the stored JSON record of an operator ticket instead.

#include "common/QrPipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject record;
    if (size > 0 && data[0] == '{') {
        if (vekfuzz::jsonObject(data, size, &record)) {
            const Ostrana_v1 ticket(record);
            (void)ticket.toString();
            (void)ticket.isEmpty();
            (void)ticket.toJson();
            (void)ticket.expiryDate();
            (void)ticket.validityStartDate();
        }
        return 0;
    }
    vekfuzz::exerciseTicket(QString::fromUtf8(vekfuzz::bytes(data, size)));
    return 0;
}
