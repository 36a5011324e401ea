// Small pieces the settings dialogs share.
#pragma once

class QKeyEvent;
class QWidget;

namespace dialogs {

// Places a window in the middle of the primary screen's available area.
void CentreOnScreen(QWidget* window);

// For dialogs without a cancel button: swallows a plain Esc so that it closes nothing (only the
// close box ends such a dialog with Cancel). Returns true when the key was swallowed.
bool SwallowEscape(QKeyEvent* event);

}  // namespace dialogs
