/*
 * Builds each window and dialog of the program and hands it to a check callback together with a
 * readable name; it also gives the text a caption shows once its mnemonic ampersands are stripped.
 * ForEachWindow keeps capture files in a temporary folder and uses a scripted shell. It creates
 * the main form, sets the global Form1 and connects the first driver. It then checks the main,
 * video view and status windows, five dialogs shown without blocking, and three driver dialogs
 * that run modally. Each non-modal dialog lives in its own block, so it is destroyed before the
 * next one appears.
 */
#include "tests/desktop/window_walk.h"

#include "app/Main.h"
#include "audio/AudioFormatSet.h"
#include "dialogs/AVITempAlloc.h"
#include "dialogs/CapParmsForm.h"
#include "dialogs/ManualCap.h"
#include "dialogs/PreviewRateSet.h"
#include "platform/shell/scripted_shell.h"
#include "status/CapStatusWin.h"
#include "tests/common/test_support.h"

#include <QComboBox>
#include <QDialog>
#include <gtest/gtest.h>

#include <memory>

namespace desktoptest {

namespace {

// Checks a driver dialog while it runs, then cancels it.
void CheckModal(bool (TVideoViewForm::*show)(), const QString& name,
                const std::function<void(QWidget*, const QString&)>& check)
{
    // The answer must exist before the show call, because the modal dialog blocks that call and
    // only the answer's timer, firing inside the modal loop, can reach it.
    testsupport::ModalAnswer<QDialog> answer([&](QDialog* dialog) {
        check(dialog, name);
        // Rejecting ends the modal loop so the show call returns.
        dialog->reject();
    });
    (VideoViewForm->*show)();
    EXPECT_TRUE(answer.Seen()) << name.toStdString() << " did not open";
}

}  // namespace

void ForEachWindow(const std::function<void(QWidget* window, const QString& name)>& check)
{
    testsupport::ScopedTempDir temp;
    shell::ScriptedShell shell;
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    form->DriverIndexComboBox->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the code
    // that connects the driver.
    emit form->DriverIndexComboBox->activated(0);
    EXPECT_TRUE(VideoViewForm->Connected());

    check(form.get(), QStringLiteral("main window"));
    check(VideoViewForm, QStringLiteral("video view"));
    check(VideoStatusForm, QStringLiteral("capture status window"));
    {
        TCapParmsDlg dialog(form.get());
        dialog.show();
        check(&dialog, QStringLiteral("capture parameters"));
    }
    {
        TAVITempAllocDlg dialog(form.get());
        dialog.SetCapFile(temp.file(QStringLiteral("take.TMP")), 20);
        dialog.show();
        check(&dialog, QStringLiteral("capture file"));
    }
    {
        TCapSignFrameDlg dialog(form.get());
        dialog.show();
        check(&dialog, QStringLiteral("manual capture"));
    }
    {
        TPreviewRateDlg dialog(form.get());
        dialog.show();
        check(&dialog, QStringLiteral("preview rate"));
    }
    {
        TAudioFormatDlg dialog(form.get());
        dialog.show();
        check(&dialog, QStringLiteral("audio format"));
    }
    CheckModal(&TVideoViewForm::ShowSourceDialog, QStringLiteral("video source"), check);
    CheckModal(&TVideoViewForm::ShowFormatDialog, QStringLiteral("video format"), check);
    CheckModal(&TVideoViewForm::ShowCompressionDialog, QStringLiteral("video compression"), check);

    // The form is destroyed before Form1 is cleared, so the global never points at a freed form
    // while code still runs.
    form.reset();
    Form1 = nullptr;
}

QString ShownCaption(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&Save" shows "Save" and "A&&B" shows "A&B"; a lone trailing '&' is kept because no
        // character follows it.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;  // "&&" shows one ampersand, "&x" shows x underlined
        shown += text[i];
    }
    return shown;
}

}  // namespace desktoptest
