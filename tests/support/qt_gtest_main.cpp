// The main of the GoogleTest programs that need a QApplication (window tests): Qt's offscreen
// platform on Linux, the windows one on Windows (under wine, on the suite's X display), unless the
// environment names another.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef _WIN32
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows");
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
