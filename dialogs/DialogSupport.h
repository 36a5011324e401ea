// Small pieces the settings dialogs share.
#pragma once

class QDialog;
class QKeyEvent;
class QWidget;

namespace dialogs {

// Places a window in the middle of the primary screen's available area.
void CentreOnScreen(QWidget* window);

// For dialogs whose buttons are neither the default nor the cancel button. Qt would otherwise
// make some push button the default as soon as the dialog shows or a button has had the focus,
// and Enter anywhere would press it. UsePlainButtons turns that off for every push button of the
// dialog; HandlePlainButtonKeys, called first from the dialog's keyPressEvent, lets Enter press
// only the push button that has the focus and lets Esc press nothing (only the close box ends
// such a dialog with Cancel). Returns true when it took the key.
void UsePlainButtons(QDialog* dialog);
bool HandlePlainButtonKeys(QDialog* dialog, QKeyEvent* event);

}  // namespace dialogs
