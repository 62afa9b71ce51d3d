#pragma once

// Qt 5.15's JSON parser leaks the earlier value when an object repeats a key
// whose value is an object or an array (inside QJsonDocument::fromJson; Qt
// has no frame pointers, so LeakSanitizer cannot name it for a suppression).
// A test that reads such a document on purpose holds this while it does, so
// that only allocations made meanwhile go unreported.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_REPEATED_KEYS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_REPEATED_KEYS_LSAN 1
#endif

#ifdef VEK_REPEATED_KEYS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

class RepeatedJsonKeys
{
public:
    RepeatedJsonKeys()
    {
#ifdef VEK_REPEATED_KEYS_LSAN
        __lsan_disable();
#endif
    }
    ~RepeatedJsonKeys()
    {
#ifdef VEK_REPEATED_KEYS_LSAN
        __lsan_enable();
#endif
    }
    RepeatedJsonKeys(const RepeatedJsonKeys&) = delete;
    RepeatedJsonKeys& operator=(const RepeatedJsonKeys&) = delete;
};

} // namespace testsupport
