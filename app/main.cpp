// Program entry: the application object, the main window, the message loop.
#include "app/Main.h"
#include "app/startup.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char** argv)
{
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
    QApplication::setApplicationName(QStringLiteral("VIDEO CAPTURE"));
    QApplication::setApplicationVersion(QStringLiteral(VIDCAP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VIDCAP_APP_ID));
    startup::PrepareApplication(Options);
    // Creating the main window runs its start-up, which shows the video view and the status
    // window first; the loop then shows the main window and runs until it closes.
    Form1 = new TForm1;
    Form1->show();
    const int Result = App.exec();
    delete Form1;
    return Result;
}
