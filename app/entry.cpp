// Program entry: the application object, the main window, the message loop.
#include "app/Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VIDEO CAPTURE"));
    // Creating the main window runs its start-up, which shows the video view and the status
    // window first; the loop then shows the main window and runs until it closes.
    Form1 = new TForm1;
    Form1->show();
    const int Result = App.exec();
    delete Form1;
    return Result;
}
