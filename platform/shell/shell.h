// Everything that talks to the user outside a form: message boxes, questions, beeps, file dialogs.
//
// The program uses the Qt implementation; tests install the scripted double (scripted_shell.h),
// which records every text, beep and answer, so no test ever waits on a real modal dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace shell {

// MessageBeep types.
constexpr unsigned MB_OK = 0x00000000;  // the default beep
constexpr unsigned MB_ICONHAND = 0x00000010;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONEXCLAMATION = 0x00000030;
constexpr unsigned MB_ICONASTERISK = 0x00000040;

// Types of the Yes/No message dialog.
enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };
enum class ModalResult { None, OK, Cancel, Yes, No };

struct FileDialogOptions {
    QString title;          // empty: the framework's own title
    QString filter;         // old-style "Description|*.ext|Description2|*.ext2"; empty: all files
    QString defaultExt;     // without the dot; appended when the chosen name has no extension
    QString initialDir;
    QString fileName;       // preset file name (may hold a folder)
};

class Shell {
public:
    virtual ~Shell() = default;
    // The simple message box: one OK button, the application title as caption.
    virtual void ShowMessage(const QString& text) = 0;
    // The Yes/No message dialog. Returns Yes or No (closing the box counts as No).
    virtual ModalResult MessageDlgYesNo(const QString& text, MsgDlgType type) = 0;
    // The class library's standard error box, for errors the library raises (a picture that cannot be loaded).
    virtual void ShowError(const QString& text) = 0;
    virtual void MessageBeep(unsigned type) = 0;
    // Save and open dialogs: the chosen name, or nothing when the user cancels.
    virtual std::optional<QString> SaveFileDialog(QWidget* owner, const FileDialogOptions& options) = 0;
    virtual std::optional<QString> OpenFileDialog(QWidget* owner, const FileDialogOptions& options) = 0;
};

// The shell in use. Starts as the Qt implementation.
Shell& Current();
// Installs another shell (tests); null puts the Qt implementation back. Not owned.
void Install(Shell* shell);

// Convenience wrappers for the shell in use.
inline void ShowMessage(const QString& text) { Current().ShowMessage(text); }
inline ModalResult MessageDlgYesNo(const QString& text, MsgDlgType type) { return Current().MessageDlgYesNo(text, type); }
inline void MessageBeep(unsigned type) { Current().MessageBeep(type); }
inline void ShowError(const QString& text) { Current().ShowError(text); }

// The caption of the simple message box and the error box: "VIDEO CAPTURE" unless set otherwise.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// A text as the real boxes display it: the program's line breaks (LF then CR) become one break.
QString DisplayText(const QString& text);

// The old-style filter "Description|*.ext|Other|*.a;*.b" as Qt name filters
// ("Description (*.ext)", "Other (*.a *.b)"); a description that already ends in its patterns
// ("AVI FILE (*.AVI)|*.AVI") is taken as it is; entries without a pattern are dropped.
QStringList NameFiltersOf(const QString& filter);

// Appends "." + defaultExt to a chosen file name whose last component has no extension (shared by
// the real dialog and the double, so both give back the same name).
QString ApplyDefaultExtension(const QString& fileName, const QString& defaultExt);

}  // namespace shell
