// A child process for the tests that end the whole program from outside (a signal, a kill): it
// runs the program as main() does, then picks the test pattern and starts a recording from the
// main window, answering the capture parameters dialog and the confirmation as a user would.
//   workbench_child [wait]
// With "wait" the recording does not run in the background: the start waits for its end.
// It prints, one per line:
//   capture <capture file name>         once the recording runs
//   frames <count>                      every 50 ms while it runs
//   status <id> frames <count>          for every status notification of the view
#include "app/Main.h"
#include "dialogs/CapParmsForm.h"
#include "platform/shell/scripted_shell.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    const bool Wait = argc > 1 && QByteArray(argv[1]) == "wait";
    shell::ScriptedShell Shell;
    Shell.AnswerQuestions({shell::ModalResult::Yes});
    QTimer Answer;
    QTimer Progress;
    return RunWorkbench(App, [&, Wait] {
        VideoViewForm->SetOnCapStatus([](QObject* Sender, std::int32_t ID, const QString& Text) {
            std::printf("status %d frames %u\n", ID, VideoViewForm->CurrentVideoFrame());
            std::fflush(stdout);
            Form1->VideoViewCapStatus(Sender, ID, Text);
        });
        Form1->DriverIndexComboBox->setCurrentIndex(0);
        emit Form1->DriverIndexComboBox->activated(0);
        if (Wait)
            VideoViewForm->SetBackgroundCapture(false);
        std::printf("capture %s\n", VideoViewForm->CapFileName.toLocal8Bit().constData());
        std::fflush(stdout);
        QObject::connect(&Progress, &QTimer::timeout, [] {
            if (!VideoViewForm)
                return;
            VideoViewForm->UpdateStatus(false);
            std::printf("frames %u\n", VideoViewForm->CurrentVideoFrame());
            std::fflush(stdout);
        });
        Progress.start(50);
        QObject::connect(&Answer, &QTimer::timeout, [&Answer] {
            if (auto* Dlg = qobject_cast<TCapParmsDlg*>(QApplication::activeModalWidget())) {
                Answer.stop();
                Dlg->OKButton->click();
            }
        });
        Answer.start(5);
        Form1->StartREC->click();  // returns when the recording ends if it waits
    });
}
