// Why something failed, for the people who have to find out.
//
// The windows show the fixed texts of the program ("無法配置 AVI 暫存檔空間", "409:...") and nothing
// else. The reason behind such a text (the path, the system's own error text) is written here:
// every reason goes to standard error through the "vidcap.failure" logging category, and the
// newest one is kept so that a window with room for it (the status window's message list) can show
// it beside the fixed text. Safe to call from any thread.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcFailure)

namespace shell {

// Logs `reason` and keeps it as the newest reason not yet shown.
void NoteFailure(const QString& reason);
// "what: path: system error text", for the common case of a failed file or device call.
void NoteFailure(const QString& what, const QString& path, int error);

// The newest reason noted since the last call, or an empty string; hands it over once.
QString TakeFailureReason();

// The system's text for an errno value, in the program's locale.
QString SystemErrorText(int error);

}  // namespace shell
