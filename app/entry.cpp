// Program entry: the application object and the program's run (app/MainRecovery.cpp).
#include "app/Main.h"
#include "app/startup.h"
#include "cli/cli.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Read before the core application is made, which may take its own options out of argv.
    const bool command = argc > 1 && cli::IsCommand(argv[1]);

    startup::Options Options;
    {
        // What needs no window runs on a plain core application, so it works without a display:
        // a sub-command from start to end, the usage text, the version and the check that the
        // windows can open at all.
        QCoreApplication Core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("videocapture"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VIDCAP_VERSION));
        if (command)
            return cli::Run(QCoreApplication::arguments());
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
