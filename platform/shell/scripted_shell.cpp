/*
 * Implements the test double declared beside it: each override appends a ShellEvent to events_ in
 * call order, and the question and file-dialog overrides also pop the front of their own script
 * queue, falling back to No or to a cancel when that queue is empty. Construction installs the
 * object as the current shell, and destruction reinstalls whatever was current before it. Doubles
 * must therefore be destroyed in reverse order of creation.
 */
#include "platform/shell/scripted_shell.h"

namespace shell {

// previous_ is taken before Install so that the destructor can restore it; when no shell was
// installed, this is the real Qt shell, which Current() would return anyway.
ScriptedShell::ScriptedShell() : previous_(&Current())
{
    Install(this);
}

ScriptedShell::~ScriptedShell()
{
    Install(previous_);
}

void ScriptedShell::ShowMessage(const QString& text)
{
    events_.push_back({ShellEvent::Message, text});
}

ModalResult ScriptedShell::MessageDlgYesNo(const QString& text, MsgDlgType type)
{
    ShellEvent event{ShellEvent::Question, text};
    event.dlgType = type;
    events_.push_back(event);
    if (questionAnswers_.empty())
        return ModalResult::No;
    const ModalResult answer = questionAnswers_.front();
    questionAnswers_.pop_front();
    return answer;
}

void ScriptedShell::ShowError(const QString& text)
{
    events_.push_back({ShellEvent::Error, text});
}

void ScriptedShell::MessageBeep(unsigned type)
{
    ShellEvent event{ShellEvent::Beep, QString()};
    event.beepType = type;
    events_.push_back(event);
}

std::optional<QString> ScriptedShell::SaveFileDialog(QWidget*, const FileDialogOptions& options)
{
    return FileDialog(ShellEvent::SaveDialog, options);
}

std::optional<QString> ScriptedShell::OpenFileDialog(QWidget*, const FileDialogOptions& options)
{
    return FileDialog(ShellEvent::OpenDialog, options);
}

std::optional<QString> ScriptedShell::FileDialog(ShellEvent::Kind kind, const FileDialogOptions& options)
{
    ShellEvent event{kind, options.fileName};
    event.options = options;
    events_.push_back(event);
    if (fileAnswers_.empty())
        return std::nullopt;
    // A scripted nullopt is returned as is, as a cancelled dialog; only a name gets the default
    // extension, e.g. "clip" with defaultExt "avi" becomes "clip.avi".
    std::optional<QString> answer = fileAnswers_.front();
    fileAnswers_.pop_front();
    if (answer)
        answer = ApplyDefaultExtension(*answer, options.defaultExt);
    return answer;
}

void ScriptedShell::AnswerQuestions(std::initializer_list<ModalResult> answers)
{
    // Appends rather than replaces, so answers queued by several calls are consumed in the order
    // they were queued.
    questionAnswers_.insert(questionAnswers_.end(), answers.begin(), answers.end());
}

void ScriptedShell::AnswerFileDialogs(std::initializer_list<std::optional<QString>> answers)
{
    fileAnswers_.insert(fileAnswers_.end(), answers.begin(), answers.end());
}

std::vector<QString> ScriptedShell::TextsOf(ShellEvent::Kind kind) const
{
    std::vector<QString> texts;
    for (const ShellEvent& e : events_)
        if (e.kind == kind)
            texts.push_back(e.text);
    return texts;
}

std::vector<QString> ScriptedShell::Messages() const
{
    return TextsOf(ShellEvent::Message);
}

std::vector<QString> ScriptedShell::Questions() const
{
    return TextsOf(ShellEvent::Question);
}

std::vector<QString> ScriptedShell::Errors() const
{
    return TextsOf(ShellEvent::Error);
}

std::vector<unsigned> ScriptedShell::Beeps() const
{
    std::vector<unsigned> beeps;
    for (const ShellEvent& e : events_)
        if (e.kind == ShellEvent::Beep)
            beeps.push_back(e.beepType);
    return beeps;
}

}  // namespace shell
