// How Enter and Esc end the dialogs: only the parameters dialog has a default and a cancel
// button; the others end with Enter only on a focused button and never with Esc.
#include "dialogs/AVITempAlloc.h"
#include "dialogs/CapParmsForm.h"
#include "dialogs/ManualCap.h"
#include "dialogs/PreviewRateSet.h"
#include "tests/dialogs/dialog_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>

namespace {

using DialogKeysTest = DialogTest;

enum class Outcome { StaysOpen, Accepted, Rejected };

// Shows the dialog, gives the focus to focusOn (or leaves it where the dialog put it), presses
// key on the focused widget as the keyboard would, and reports how the dialog ended.
Outcome Press(QDialog& dlg, QWidget* focusOn, int key)
{
    dlg.show();
    dlg.activateWindow();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dlg.isActiveWindow(); }));
    if (focusOn != nullptr)
        focusOn->setFocus();
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &dlg;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    if (dlg.isVisible())
        return Outcome::StaysOpen;
    return dlg.result() == QDialog::Accepted ? Outcome::Accepted : Outcome::Rejected;
}

struct KeyCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    std::function<QWidget*(QDialog&)> focus;  // null: the dialog's own first focus
    int key;
    Outcome expected;
};

template <typename Dlg>
std::unique_ptr<QDialog> Make() { return std::make_unique<Dlg>(); }

template <typename Dlg, typename Member>
std::function<QWidget*(QDialog&)> FocusOn(Member member)
{
    return [member](QDialog& d) -> QWidget* { return static_cast<Dlg&>(d).*member; };
}

TEST_F(DialogKeysTest, EnterAndEscEndOnlyTheDialogsThatHaveSuchButtons)
{
    const KeyCase cases[] = {
        {"parameters: Enter on a check box confirms", Make<TCapParmsDlg>,
         FocusOn<TCapParmsDlg>(&TCapParmsDlg::SyncAVBox), Qt::Key_Return, Outcome::Accepted},
        {"parameters: Esc cancels", Make<TCapParmsDlg>, FocusOn<TCapParmsDlg>(&TCapParmsDlg::SyncAVBox),
         Qt::Key_Escape, Outcome::Rejected},
        {"capture file: Esc", Make<TAVITempAllocDlg>, nullptr, Qt::Key_Escape, Outcome::StaysOpen},
        {"capture file: Enter in the name box", Make<TAVITempAllocDlg>,
         FocusOn<TAVITempAllocDlg>(&TAVITempAllocDlg::AviTempNameBox), Qt::Key_Return, Outcome::StaysOpen},
        {"capture file: Enter on the focused Cancel", Make<TAVITempAllocDlg>,
         FocusOn<TAVITempAllocDlg>(&TAVITempAllocDlg::CancelBox), Qt::Key_Return, Outcome::Rejected},
        {"capture file: Enter on the first focus (OK)", Make<TAVITempAllocDlg>, nullptr, Qt::Key_Return,
         Outcome::Accepted},
        {"preview rate: Esc", Make<TPreviewRateDlg>, nullptr, Qt::Key_Escape, Outcome::StaysOpen},
        {"preview rate: Enter in the rate", Make<TPreviewRateDlg>,
         FocusOn<TPreviewRateDlg>(&TPreviewRateDlg::RateSpinBox), Qt::Key_Return, Outcome::StaysOpen},
        {"preview rate: Enter on the focused OK", Make<TPreviewRateDlg>,
         FocusOn<TPreviewRateDlg>(&TPreviewRateDlg::okButton), Qt::Key_Return, Outcome::Accepted},
        {"manual capture: Esc", Make<TCapSignFrameDlg>, nullptr, Qt::Key_Escape, Outcome::StaysOpen},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dlg = c.make();
        QWidget* focus = c.focus ? c.focus(*dlg) : nullptr;
        EXPECT_EQ(Press(*dlg, focus, c.key), c.expected);
    }
}

}  // namespace
