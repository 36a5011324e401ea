// Every test executable owns one QApplication on Qt's offscreen platform, and sees only the
// built-in test pattern driver unless a test chooses other drivers, so a camera plugged into the
// machine never changes a result.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VIDCAP_DRIVERS"))
        qputenv("VIDCAP_DRIVERS", "testpattern");
    if (qEnvironmentVariableIsEmpty("VIDCAP_WAVE_DEVICES"))
        qputenv("VIDCAP_WAVE_DEVICES", "tone");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
