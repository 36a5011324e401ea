/*
 * Provides the Qt-backed shell and the free helpers it shares with the test double. Current()
 * returns the installed shell or, when none is installed, a QtShell built on first use. Every box
 * and dialog is modal and is parented to the active window unless the caller gives an owner. The
 * title, display-text, filter and extension helpers are plain functions, so the scripted shell
 * applies the same default-extension rule as the real file dialogs.
 */
#include "platform/shell/shell.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace shell {

namespace {

// A function-local static, built on first use, so the title exists even when it is asked for
// during the static initialisation of other files, and SetApplicationTitle changes the one shared
// copy.
QString& TitleStorage()
{
    static QString title = QStringLiteral("VIDEO CAPTURE");
    return title;
}

// The real shell: Qt message boxes and file dialogs, all on the GUI thread.
class QtShell : public Shell {
public:
    void ShowMessage(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), DisplayText(text), QMessageBox::Ok, ActiveOwner());
        box.exec();
    }

    ModalResult MessageDlgYesNo(const QString& text, MsgDlgType type) override
    {
        QMessageBox box(IconOf(type), CaptionOf(type), DisplayText(text), QMessageBox::Yes | QMessageBox::No,
                        ActiveOwner());
        // Closing the box with Esc or the close button answers No.
        box.setEscapeButton(QMessageBox::No);
        // Any result other than Yes, including Esc and the close button, maps to No, so callers
        // only ever see Yes or No.
        return box.exec() == QMessageBox::Yes ? ModalResult::Yes : ModalResult::No;
    }

    void ShowError(const QString& text) override
    {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(), DisplayText(text), QMessageBox::Ok, ActiveOwner());
        box.exec();
    }

    void MessageBeep(unsigned) override { QApplication::beep(); }

    std::optional<QString> SaveFileDialog(QWidget* owner, const FileDialogOptions& options) override
    {
        return RunFileDialog(owner, options, QFileDialog::AcceptSave);
    }

    std::optional<QString> OpenFileDialog(QWidget* owner, const FileDialogOptions& options) override
    {
        return RunFileDialog(owner, options, QFileDialog::AcceptOpen);
    }

private:
    static QWidget* ActiveOwner() { return QApplication::activeWindow(); }

    // Custom, and any value outside the enumeration, falls out of the switch to NoIcon.
    static QMessageBox::Icon IconOf(MsgDlgType type)
    {
        switch (type) {
        case MsgDlgType::Warning: return QMessageBox::Warning;
        case MsgDlgType::Error: return QMessageBox::Critical;
        case MsgDlgType::Information: return QMessageBox::Information;
        case MsgDlgType::Confirmation: return QMessageBox::Question;
        case MsgDlgType::Custom: break;
        }
        return QMessageBox::NoIcon;
    }

    // The class library's Yes/No dialog is captioned with its type, in the program's language; a
    // custom one with the title.
    static QString CaptionOf(MsgDlgType type)
    {
        switch (type) {
        case MsgDlgType::Warning: return QCoreApplication::translate("shell", "警告");
        case MsgDlgType::Error: return QCoreApplication::translate("shell", "錯誤");
        case MsgDlgType::Information: return QCoreApplication::translate("shell", "資訊");
        case MsgDlgType::Confirmation: return QCoreApplication::translate("shell", "確認");
        case MsgDlgType::Custom: break;
        }
        return ApplicationTitle();
    }

    static std::optional<QString> RunFileDialog(QWidget* owner, const FileDialogOptions& options,
                                                QFileDialog::AcceptMode mode)
    {
        // The desktop's own dialog (portal or native) where the platform offers one, else Qt's.
        QFileDialog dialog(owner ? owner : ActiveOwner());
        dialog.setAcceptMode(mode);
        if (mode == QFileDialog::AcceptSave) {
            // The program asks itself before it overwrites a file; the dialog must not ask too.
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            dialog.setFileMode(QFileDialog::AnyFile);
        } else {
            dialog.setFileMode(QFileDialog::ExistingFile);
        }
        if (!options.title.isEmpty())
            dialog.setWindowTitle(options.title);
        const QStringList filters = NameFiltersOf(options.filter);
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
        // A preset name that holds a folder opens the dialog there; otherwise the initial folder.
        const QFileInfo preset(options.fileName);
        const bool presetHasFolder = options.fileName.contains(QLatin1Char('/'));
        // The folder is used only if it exists; otherwise initialDir applies, but selectFile below
        // still gets only the name part. Example: "/home/u/clip.avi" with /home/u present opens
        // /home/u with "clip.avi" selected.
        if (presetHasFolder && QFileInfo(preset.path()).isDir())
            dialog.setDirectory(preset.path());
        else if (!options.initialDir.isEmpty())
            dialog.setDirectory(options.initialDir);
        if (!options.fileName.isEmpty())
            dialog.selectFile(presetHasFolder ? preset.fileName() : options.fileName);
        // A rejected dialog and an accepted one with no selection both count as a cancel; a chosen
        // name gets the default extension afterwards, so "clip" with defaultExt "avi" returns
        // "clip.avi".
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return std::nullopt;
        return ApplyDefaultExtension(chosen.first(), options.defaultExt);
    }
};

// Built on first use and never replaced; Install only changes which shell Current() returns.
QtShell& RealShell()
{
    static QtShell real;
    return real;
}

// Not owned; null means the real shell. An installed shell must be uninstalled before it is
// destroyed, or Current() returns a dangling reference.
Shell* installed = nullptr;

}  // namespace

Shell& Current()
{
    return installed ? *installed : RealShell();
}

void Install(Shell* shell)
{
    installed = shell;
}

QString ApplicationTitle()
{
    return TitleStorage();
}

void SetApplicationTitle(const QString& title)
{
    TitleStorage() = title;
}

QString DisplayText(const QString& text)
{
    QString shown = text;
    // Only the LF-then-CR pair is folded; a lone CR or a CRLF passes through unchanged. Example:
    // "a\n\rb" becomes "a\nb".
    shown.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return shown;
}

QStringList NameFiltersOf(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts are taken in description/pattern pairs, and a trailing part without a partner is
    // ignored. Example: "Images|*.bmp; *.jpg|Odd" yields only "Images (*.bmp *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        // Removes patterns that were only spaces, so "Text| ; " is left with no patterns and the
        // entry is dropped.
        patterns.removeAll(QString());
        if (patterns.isEmpty())
            continue;
        const QString patternList = QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
        // A description that already ends in its patterns, "AVI FILE (*.AVI)", is shown once.
        if (description.endsWith(patternList)) {
            result << description;
            continue;
        }
        // Without a description the patterns stand in for it: "|*.avi" becomes "*.avi (*.avi)".
        result << QStringLiteral("%1 %2").arg(description.isEmpty() ? patterns.join(QLatin1Char(' ')) : description,
                                              patternList);
    }
    return result;
}

QString ApplyDefaultExtension(const QString& fileName, const QString& defaultExt)
{
    if (fileName.isEmpty() || defaultExt.isEmpty())
        return fileName;
    // Only the last path component is checked, so a dot in a folder name does not count:
    // "/a.b/clip" with "avi" becomes "/a.b/clip.avi".
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString namePart = fileName.mid(slash + 1);
    // A name ending in "/" is left alone, as is any name with a dot, including "clip." and
    // ".hidden".
    if (namePart.isEmpty() || namePart.contains(QLatin1Char('.')))
        return fileName;
    return fileName + QLatin1Char('.') + defaultExt;
}

}  // namespace shell
