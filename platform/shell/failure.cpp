#include "platform/shell/failure.h"

#include <cstring>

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
    if (error != 0)
        reason += QStringLiteral(": ") + SystemErrorText(error);
    NoteFailure(reason);
}

QString SystemErrorText(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r answers a pointer that may or may not be `buffer`.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace shell
