// A scanned QR text as the scanner delivers it: Base64 of a triple-DES
// payload, decrypted, laid out and handed to the ticket factory.

#include "common/QrPipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::installQrMasterKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vekfuzz::scan(QString::fromUtf8(vekfuzz::bytes(data, size)));
    return 0;
}
