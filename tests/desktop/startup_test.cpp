// The program as a user starts it from a terminal: without a display, asking for its usage or
// version, or with an option it does not know. Each run is the real executable in a child process.
#include "app/startup.h"

#include <QIcon>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct RunResult {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};

// The environment of a terminal with no graphical session, in an English locale.
QProcessEnvironment NoDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    return env;
}

RunResult RunProgram(const QStringList& arguments, const QProcessEnvironment& env = NoDisplay())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VIDCAP_PROGRAM), arguments);
    RunResult run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(Startup, WithoutADisplayItSaysSoInOneLineAndExitsOne)
{
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {{}, QStringLiteral("videocapture: 視窗需要圖形工作階段,但 DISPLAY、WAYLAND_DISPLAY 與 QT_QPA_PLATFORM 都沒有設定。\n")},
        {{QStringLiteral("--lang"), QStringLiteral("en")},
         QStringLiteral("videocapture: the windows need a graphical session, but none of DISPLAY, "
                        "WAYLAND_DISPLAY and QT_QPA_PLATFORM is set.\n")},
    };
    for (const Case& c : cases) {
        const RunResult run = RunProgram(c.arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit) << "crashed instead of saying why";
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.expected);
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(Startup, UsageAndVersionNeedNoDisplayAndKeepTheProgramsLanguage)
{
    // An English desktop still gets the program's own Traditional Chinese, Qt's words included.
    const RunResult help = RunProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("視訊擷取工作台"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--lang <語言>"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("用法"))) << "Qt's usage words not in Chinese: " << help.out.toStdString();

    const RunResult english = RunProgram({QStringLiteral("--lang"), QStringLiteral("en"), QStringLiteral("--help")});
    EXPECT_EQ(english.code, 0);
    EXPECT_TRUE(english.out.contains(QStringLiteral("Video capture workbench"))) << english.out.toStdString();
    EXPECT_TRUE(english.out.contains(QStringLiteral("--lang <language>"))) << english.out.toStdString();
    EXPECT_TRUE(english.out.contains(QStringLiteral("Usage:"))) << english.out.toStdString();

    const RunResult version = RunProgram({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("videocapture " VIDCAP_VERSION "\n"));
}

TEST(Startup, UsageErrorsExitTwoWithoutOpeningAWindow)
{
    for (const QStringList& arguments : {QStringList{QStringLiteral("--no-such-option")},
                                         QStringList{QStringLiteral("--lang"), QStringLiteral("fr")},
                                         QStringList{QStringLiteral("stray")}}) {
        const RunResult run = RunProgram(arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
}

// The windows carry the same icon the desktop shows for the installed program, in every size.
TEST(Startup, TheWindowsIconComesInEverySizeTheThemeHas)
{
    const QIcon icon = startup::ProgramIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        // A picture of that size whose corner lets the desktop show through.
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(size - 1, 0)), 0) << size;
    }
}

}  // namespace
