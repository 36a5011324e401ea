// Small pieces the settings dialogs share.
#pragma once

class QDialog;
class QKeyEvent;
class QLabel;
class QWidget;

namespace dialogs {

// Places a window in the middle of the primary screen's available area.
void CentreOnScreen(QWidget* window);

// For a label whose "&" letter leads to no entry field: Qt prints the ampersand of a label
// without a buddy, so the label becomes its own buddy, which underlines the letter instead and
// moves no focus when the key is pressed.
void ShowAccelerator(QLabel* label);

// For dialogs whose buttons are neither the default nor the cancel button.
// HandlePlainButtonKeys, called first from the dialog's keyPressEvent, lets Enter press only the
// push button that has the focus and lets Esc press nothing (only the close box ends such a
// dialog with Cancel); it returns true when it took the key. UsePlainButtons stops Qt from
// promoting a push button to the default one when the dialog shows, so none is drawn as such.
void UsePlainButtons(QDialog* dialog);
bool HandlePlainButtonKeys(QDialog* dialog, QKeyEvent* event);

}  // namespace dialogs
