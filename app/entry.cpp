// Program entry: the application object and the program's run (app/MainRecovery.cpp).
#include "app/Main.h"
#include "app/startup.h"
#include "cli/cli.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    // A sub-command runs on a core application from start to end: it never needs a display.
    if (argc > 1 && cli::IsCommand(argv[1])) {
        QCoreApplication Core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("videocapture"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VIDCAP_VERSION));
        return cli::Run(QCoreApplication::arguments());
    }

    startup::Options Options;
    {
        // What needs no window runs on a plain core application, so it works without a display:
        // the usage text, the version and the check that the windows can open at all.
        QCoreApplication Core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("videocapture"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VIDCAP_VERSION));
        Options = startup::ReadOptions();
        if (!Options.exitCode && !startup::HasDisplay())
            Options.exitCode = startup::ReportNoDisplay();
    }
    if (Options.exitCode)
        return *Options.exitCode;

    QApplication App(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VIDCAP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VIDCAP_APP_ID));
    startup::PrepareApplication(Options);
    return RunWorkbench(App);
}
