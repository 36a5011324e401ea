// Why something failed, for the people who have to find out.
//
// The windows show the fixed texts of the program ("無法配置 AVI 暫存檔空間", "409:...") and nothing
// else. The reason behind such a text (the path, the system's own error text) goes to standard
// error through the "vidcap.failure" logging category, where it can be found without a debugger;
// QT_LOGGING_RULES="vidcap.failure=false" silences it. Safe to call from any thread.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcFailure)

namespace shell {

void NoteFailure(const QString& reason);
// "what: path: system error text", for the common case of a failed file or device call.
void NoteFailure(const QString& what, const QString& path, int error);

// The system's text for an errno value, in the program's locale.
QString SystemErrorText(int error);

}  // namespace shell
