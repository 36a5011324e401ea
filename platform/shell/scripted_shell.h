// A shell for tests: records every message, question, error and beep in order, and answers
// questions and file dialogs from scripts the test queues beforehand. An unscripted question is
// answered No and an unscripted file dialog is cancelled, and both are recorded, so a test that
// forgot to script an answer fails on its assertions instead of hanging.
#pragma once

#include "platform/shell/shell.h"

#include <deque>
#include <vector>

namespace shell {

struct ShellEvent {
    enum Kind { Message, Question, Error, Beep, SaveDialog, OpenDialog };
    Kind kind;
    QString text;          // message / question / error text; dialog: preset file name
    unsigned beepType = 0;  // Beep
    MsgDlgType dlgType = MsgDlgType::Information;  // Question
    FileDialogOptions options;  // dialogs
};

class ScriptedShell : public Shell {
public:
    ScriptedShell();   // installs itself
    ~ScriptedShell() override;  // puts the previous shell back
    ScriptedShell(const ScriptedShell&) = delete;
    ScriptedShell& operator=(const ScriptedShell&) = delete;

    void ShowMessage(const QString& text) override;
    ModalResult MessageDlgYesNo(const QString& text, MsgDlgType type) override;
    void ShowError(const QString& text) override;
    void MessageBeep(unsigned type) override;
    std::optional<QString> SaveFileDialog(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> OpenFileDialog(QWidget* owner, const FileDialogOptions& options) override;

    // Scripts, consumed in order. A scripted file name gets the dialog's default extension as the
    // real dialog would give it.
    void AnswerQuestions(std::initializer_list<ModalResult> answers);
    void AnswerFileDialogs(std::initializer_list<std::optional<QString>> answers);

    const std::vector<ShellEvent>& Events() const { return events_; }
    void Clear() { events_.clear(); }
    std::vector<QString> Messages() const;     // texts of the simple message boxes, in order
    std::vector<QString> Questions() const;
    std::vector<QString> Errors() const;
    std::vector<unsigned> Beeps() const;

private:
    std::optional<QString> FileDialog(ShellEvent::Kind kind, const FileDialogOptions& options);
    std::vector<QString> TextsOf(ShellEvent::Kind kind) const;

    Shell* previous_;
    std::vector<ShellEvent> events_;
    std::deque<ModalResult> questionAnswers_;
    std::deque<std::optional<QString>> fileAnswers_;
};

}  // namespace shell
