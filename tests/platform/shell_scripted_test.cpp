// The scripted shell: what it records and how it answers, so tests of the forms can trust it.
#include "platform/shell/scripted_shell.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ScriptedShell, RecordsEverythingInOrderAndAnswersFromTheScripts)
{
    // Constructing the shell installs it as Current(), so the free functions ShowMessage,
    // MessageBeep and MessageDlgYesNo below reach it without being handed it.
    ScriptedShell double_;
    // Questions take these answers in order, one answer per call.
    double_.AnswerQuestions({ModalResult::Yes, ModalResult::No});
    // Save and open dialogs share this one list of answers in call order, and nullopt stands for a
    // cancelled dialog: the first save dialog gets "/tmp/take1", the open dialog gets nullopt and
    // the last save dialog gets "/tmp/b.bmp".
    double_.AnswerFileDialogs({QStringLiteral("/tmp/take1"), std::nullopt, QStringLiteral("/tmp/b.bmp")});

    ShowMessage(QStringLiteral("first\n\rsecond"));
    MessageBeep(MB_ICONQUESTION);
    EXPECT_EQ(MessageDlgYesNo(QStringLiteral("q1"), MsgDlgType::Confirmation), ModalResult::Yes);
    FileDialogOptions save{QStringLiteral("SELECT"), QStringLiteral("AVI TEMP (*.TMP)|*.TMP"), QStringLiteral("TMP"),
                           QStringLiteral("/tmp"), QStringLiteral("/tmp/x.TMP")};
    // The scripted "/tmp/take1" has no extension, so the default extension "TMP" from the options
    // is appended, giving "/tmp/take1.TMP".
    EXPECT_EQ(Current().SaveFileDialog(nullptr, save), QStringLiteral("/tmp/take1.TMP"));
    EXPECT_EQ(MessageDlgYesNo(QStringLiteral("q2"), MsgDlgType::Warning), ModalResult::No);
    // The second answer, nullopt, goes to this open dialog even though the answer before it went
    // to a save dialog, which shows both kinds draw from the same queue.
    EXPECT_EQ(Current().OpenFileDialog(nullptr, {}), std::nullopt);
    ShowError(QStringLiteral("bad picture"));
    // An answer that already has an extension keeps it.
    EXPECT_EQ(Current().SaveFileDialog(nullptr, save), QStringLiteral("/tmp/b.bmp"));

    const std::vector<ShellEvent>& events = double_.Events();
    // Eight calls were made above, and each is recorded once, in call order.
    ASSERT_EQ(events.size(), 8u);
    const ShellEvent::Kind kinds[] = {ShellEvent::Message,    ShellEvent::Beep,       ShellEvent::Question,
                                      ShellEvent::SaveDialog, ShellEvent::Question,   ShellEvent::OpenDialog,
                                      ShellEvent::Error,      ShellEvent::SaveDialog};
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].kind, kinds[i]) << "event " << i;
    EXPECT_EQ(events[0].text, QStringLiteral("first\n\rsecond"));  // recorded as built, not as shown
    EXPECT_EQ(events[1].beepType, MB_ICONQUESTION);
    EXPECT_EQ(events[2].dlgType, MsgDlgType::Confirmation);
    EXPECT_EQ(events[4].dlgType, MsgDlgType::Warning);
    // For a save dialog the event's text holds the initial file name from the options, not the
    // scripted answer.
    EXPECT_EQ(events[3].text, QStringLiteral("/tmp/x.TMP"));
    EXPECT_EQ(events[3].options.title, QStringLiteral("SELECT"));
    EXPECT_EQ(events[3].options.filter, QStringLiteral("AVI TEMP (*.TMP)|*.TMP"));
    EXPECT_EQ(events[3].options.initialDir, QStringLiteral("/tmp"));

    // The per-kind accessors each pick their own kind from the same event list: the error is not
    // counted as a message, and the beep keeps its type.
    EXPECT_EQ(double_.Messages(), std::vector<QString>{QStringLiteral("first\n\rsecond")});
    EXPECT_EQ(double_.Questions(), (std::vector<QString>{QStringLiteral("q1"), QStringLiteral("q2")}));
    EXPECT_EQ(double_.Errors(), std::vector<QString>{QStringLiteral("bad picture")});
    EXPECT_EQ(double_.Beeps(), std::vector<unsigned>{MB_ICONQUESTION});

    double_.Clear();
    EXPECT_TRUE(double_.Events().empty());
}

TEST(ScriptedShell, UnscriptedQuestionsAnswerNoAndUnscriptedDialogsCancelButAreStillRecorded)
{
    ScriptedShell double_;
    double_.AnswerQuestions({ModalResult::Yes});
    EXPECT_EQ(MessageDlgYesNo(QStringLiteral("scripted"), MsgDlgType::Confirmation), ModalResult::Yes);
    // Once the single scripted answer is used up, every further question answers No.
    EXPECT_EQ(MessageDlgYesNo(QStringLiteral("unscripted"), MsgDlgType::Confirmation), ModalResult::No);
    // With no dialog answers scripted, both dialogs return nullopt as if cancelled, yet they still
    // appear in Events.
    EXPECT_EQ(Current().SaveFileDialog(nullptr, {}), std::nullopt);
    EXPECT_EQ(Current().OpenFileDialog(nullptr, {}), std::nullopt);
    EXPECT_EQ(double_.Questions(), (std::vector<QString>{QStringLiteral("scripted"), QStringLiteral("unscripted")}));
    ASSERT_EQ(double_.Events().size(), 4u);
    EXPECT_EQ(double_.Events()[2].kind, ShellEvent::SaveDialog);
    EXPECT_EQ(double_.Events()[3].kind, ShellEvent::OpenDialog);
}

TEST(ScriptedShell, InstallsItselfAndPutsThePreviousShellBack)
{
    // Whatever shell was current before the test must be current again once both scripted shells
    // are gone.
    Shell* before = &Current();
    {
        ScriptedShell outer;
        EXPECT_EQ(&Current(), &outer);
        {
            // A nested scripted shell shadows the outer one, so messages reach only the innermost.
            ScriptedShell inner;
            EXPECT_EQ(&Current(), &inner);
            ShowMessage(QStringLiteral("to inner"));
            EXPECT_EQ(inner.Messages().size(), 1u);
            EXPECT_TRUE(outer.Messages().empty());
        }
        // Destroying inner brings back outer rather than the shell from before outer, so
        // installation behaves as a stack.
        EXPECT_EQ(&Current(), &outer);
    }
    EXPECT_EQ(&Current(), before);
}

}  // namespace
}  // namespace shell
