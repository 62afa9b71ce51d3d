// A ticket plaintext of the fuzzer's choosing, enciphered here the way an
// issuer does (the first eight input bytes pick the per-ticket key) and then
// scanned: reaches the binary layouts and text tickets through decryption.

#include "common/QrPipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    vekfuzz::installQrMasterKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const QByteArray input = vekfuzz::bytes(data, size);
    vekfuzz::scan(vekfuzz::qrScanText(input.mid(8), input.left(4), input.mid(4, 4)));
    return 0;
}
