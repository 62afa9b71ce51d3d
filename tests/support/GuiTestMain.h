#pragma once

// main() of a test that renders with Qt Gui (fonts, QPainter on QImage).
// Qt 5.15's offscreen platform never frees its screen when the application
// ends; the screen is marked as a root for LeakSanitizer so that what hangs
// off it is not reported as our leak.

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_LSAN_AVAILABLE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_LSAN_AVAILABLE 1
#endif

#ifdef VEK_LSAN_AVAILABLE
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

inline void keepPlatformScreensReachable()
{
#ifdef VEK_LSAN_AVAILABLE
    for (QScreen* screen : QGuiApplication::screens())
        __lsan_ignore_object(screen->handle());
#endif
}

} // namespace testsupport

#define VEK_GUI_TEST_MAIN(TestObject)                                                             \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        QGuiApplication app(argc, argv);                                                           \
        testsupport::keepPlatformScreensReachable();                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
