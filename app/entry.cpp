// Program entry: the application object and the program's run (app/MainRecovery.cpp).
#include "app/Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    return RunWorkbench(App);
}
