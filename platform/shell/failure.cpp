/*
 * Sends failure reasons to the vidcap.failure category as warnings, joining a what, a path and the
 * errno's system text with ": ".
 */
#include "platform/shell/failure.h"

#include "platform/posix/error_text.h"


Q_LOGGING_CATEGORY(lcFailure, "vidcap.failure")

namespace shell {

void NoteFailure(const QString& reason)
{
    qCWarning(lcFailure).noquote() << reason;
}

void NoteFailure(const QString& what, const QString& path, int error)
{
    QString reason = what;
    if (!path.isEmpty())
        reason += QStringLiteral(": ") + path;
    // An error of 0 adds no system text.
    if (error != 0)
        reason += QStringLiteral(": ") + SystemErrorText(error);
    NoteFailure(reason);
}

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(posix::ErrorText(error));
}

}  // namespace shell
