// The real Qt shell. Every box and dialog is answered from a timer, so no test waits on a user.
#include "platform/shell/shell.h"
#include "tests/common/test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

namespace shell {
namespace {

// Runs handler on the modal widget of type T as soon as it is up. The handler must close it; if
// none of that type shows up within the time limit, whatever modal widget is up is rejected so
// the test fails instead of hanging.
template <typename T>
void AnswerModal(std::function<void(T*)> handler, int triesLeft = 500)
{
    // Checks for the modal every 10 ms, each retry scheduling a new timer, so with the default 500
    // retries it waits about 5 s. The call must come before the blocking call, because the timer
    // then fires inside the modal's own event loop. The handler is copied into each timer, so
    // locals it captures by reference must outlive the dialog.
    QTimer::singleShot(10, qApp, [handler, triesLeft] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            handler(modal);
            return;
        }
        if (triesLeft > 0) {
            AnswerModal<T>(handler, triesLeft - 1);
            return;
        }
        if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            other->reject();
    });
}

class QtShellTest : public ::testing::Test {
protected:
    // Clears any shell a previous test installed, so each test reaches the Qt shell itself.
    void SetUp() override { Install(nullptr); }
};

// Each "\n\r" pair in the text becomes one line break, so "\n\r\n\r" becomes an empty line. The
// title comes from the application title, and there is a single button.
TEST_F(QtShellTest, ShowMessageShowsEachLfCrAsOneBreakUnderTheApplicationTitle)
{
    QString shownText, shownTitle;
    int buttons = 0;
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        shownText = box->text();
        shownTitle = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    // The text includes non-ASCII characters, to show they survive the conversion unchanged.
    ShowMessage(QStringLiteral("錄影參數:\n\rline two\n\r\n\rlast"));
    EXPECT_EQ(shownText, QStringLiteral("錄影參數:\nline two\n\nlast"));
    EXPECT_EQ(shownTitle, QStringLiteral("VIDEO CAPTURE"));
    EXPECT_EQ(buttons, 1);

    SetApplicationTitle(QStringLiteral("Other"));
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        shownTitle = box->windowTitle();
        box->accept();
    });
    ShowError(QStringLiteral("x"));
    // Restores the default title so later tests see "VIDEO CAPTURE" again.
    SetApplicationTitle(QStringLiteral("VIDEO CAPTURE"));
    EXPECT_EQ(shownTitle, QStringLiteral("Other"));
}

// Only a click on Yes gives Yes. A No click, reject or close all give No, and each dialog type
// maps to its own icon.
TEST_F(QtShellTest, YesNoDialogAnswersYesOnlyForTheYesButton)
{
    struct Case {
        MsgDlgType type;
        QMessageBox::Icon icon;
        std::function<void(QMessageBox*)> act;
        ModalResult expected;
    };
    const Case cases[] = {
        {MsgDlgType::Confirmation, QMessageBox::Question, [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); },
         ModalResult::Yes},
        {MsgDlgType::Warning, QMessageBox::Warning, [](QMessageBox* b) { b->button(QMessageBox::No)->click(); },
         ModalResult::No},
        // Closing the box (Esc, close button) counts as No.
        {MsgDlgType::Information, QMessageBox::Information, [](QMessageBox* b) { b->reject(); }, ModalResult::No},
        {MsgDlgType::Error, QMessageBox::Critical, [](QMessageBox* b) { b->close(); }, ModalResult::No},
    };
    for (const Case& c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        AnswerModal<QMessageBox>([&](QMessageBox* box) {
            icon = box->icon();
            text = box->text();
            c.act(box);
        });
        // The "\n\r" pair in the question also becomes a single line break.
        EXPECT_EQ(MessageDlgYesNo(QStringLiteral("a\n\rb"), c.type), c.expected);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(text, QStringLiteral("a\nb"));
    }
}

// The options give a title, an old-style filter, a default extension, an initial folder of "/" and
// a preset file name in the temp folder.
TEST_F(QtShellTest, SaveDialogUsesTheOptionsAndAppendsTheDefaultExtension)
{
    testsupport::ScopedTempDir temp;
    QString title, directory;
    QStringList filters;
    AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        directory = dialog->directory().absolutePath();
        dialog->selectFile(temp.file(QStringLiteral("movie")));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected; the override still runs
    });
    FileDialogOptions options{QStringLiteral("SELECT  AVI TEMP FILE"), QStringLiteral("AVI TEMP (*.TMP)|*.TMP"),
                              QStringLiteral("TMP"), QStringLiteral("/"), temp.file(QStringLiteral("old.TMP"))};
    const std::optional<QString> chosen = Current().SaveFileDialog(nullptr, options);
    // The name "movie" has no extension, so the default "TMP" is appended.
    EXPECT_EQ(chosen, temp.file(QStringLiteral("movie.TMP")));
    EXPECT_EQ(title, QStringLiteral("SELECT  AVI TEMP FILE"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("AVI TEMP (*.TMP)")});
    // The preset name's folder wins over the initial folder.
    EXPECT_EQ(directory, QDir(temp.path()).absolutePath());

    // A rejected open dialog gives no name at all, not an empty one.
    AnswerModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(Current().OpenFileDialog(nullptr, options), std::nullopt);
}

// Filters are description and pattern pairs separated by '|'. A description already naming its
// pattern is kept as it is, and otherwise the pattern is added in parentheses. Patterns separated
// by ';' become space-separated, a description with no pattern gives nothing, and an empty
// description takes the pattern as its name.
TEST(ShellText, OldStyleFiltersBecomeQtNameFilters)
{
    struct Case {
        QString filter;
        QStringList expected;
    };
    const Case cases[] = {
        {QString(), {}},
        // A description that names its patterns already shows them once.
        {QStringLiteral("AVI TEMP (*.TMP)|*.TMP"), {QStringLiteral("AVI TEMP (*.TMP)")}},
        {QStringLiteral("Bitmaps (*.bmp)|*.bmp"), {QStringLiteral("Bitmaps (*.bmp)")}},
        {QStringLiteral("Pictures (*.png)|*.bmp"), {QStringLiteral("Pictures (*.png) (*.bmp)")}},
        {QStringLiteral("AVI File|*.avi|All|*.*"), {QStringLiteral("AVI File (*.avi)"), QStringLiteral("All (*.*)")}},
        {QStringLiteral("Bitmaps|*.bmp;*.dib"), {QStringLiteral("Bitmaps (*.bmp *.dib)")}},
        {QStringLiteral("Dangling description"), {}},
        {QStringLiteral("|*.bmp"), {QStringLiteral("*.bmp (*.bmp)")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameFiltersOf(c.filter), c.expected) << c.filter.toStdString();
}

// Only a dot in the last path component counts as an extension, in any letter case. An empty
// extension, an empty name or a name ending in a slash is left unchanged.
TEST(ShellText, DefaultExtensionIsAppendedOnlyToANameWithoutOne)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/movie", "TMP", "/tmp/movie.TMP"},
        {"/tmp/movie.avi", "TMP", "/tmp/movie.avi"},
        {"/tmp/movie.tmp", "TMP", "/tmp/movie.tmp"},
        {"/tmp/my.dir/movie", "TMP", "/tmp/my.dir/movie.TMP"},  // a dot in a folder is no extension
        {"movie", "BMP", "movie.BMP"},
        {"/tmp/movie", "", "/tmp/movie"},
        {"", "TMP", ""},
        {"/tmp/", "TMP", "/tmp/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyDefaultExtension(QString::fromUtf8(c.name), QString::fromUtf8(c.ext)), QString::fromUtf8(c.expected))
            << c.name;
}

// Only the "\n\r" order is a break; "\r\n" stays as it is. In "\n\r\r" the pair becomes "\n" and
// the extra "\r" is kept.
TEST(ShellText, DisplayTextTurnsOnlyLfCrPairsIntoBreaks)
{
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\rb\n\r")), QStringLiteral("a\nb\n"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\r\nb")), QStringLiteral("a\r\nb"));
    EXPECT_EQ(DisplayText(QStringLiteral("a\n\r\rb")), QStringLiteral("a\n\rb"));
}

}  // namespace
}  // namespace shell
