// Opens every window and dialog of the program, one after the other, and hands each to a check
// while it is shown. The modal ones (the driver's own dialogs) are checked while they run and then
// cancelled, so nothing waits on a user.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace desktoptest {

// Every window and dialog, shown, with the test pattern driver connected. name says which.
void ForEachWindow(const std::function<void(QWidget* window, const QString& name)>& check);

// The caption a control shows: its text with the "&" of the accelerator taken out.
QString ShownCaption(const QString& text);

}  // namespace desktoptest
