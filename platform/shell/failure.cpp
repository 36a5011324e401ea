#include "platform/shell/failure.h"

#include "platform/posix/error_text.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstring>

Q_LOGGING_CATEGORY(lcFailure, "vidcap.failure")

namespace shell {

namespace {

// Guards `pending`: the newest reason noted and not yet taken by a window. Reasons come from the
// GUI thread and from the recorder's and the drivers' threads.
QMutex lock;
QString pending;

}  // namespace

void NoteFailure(const QString& reason)
{
    qCWarning(lcFailure).noquote() << reason;
    QMutexLocker hold(&lock);
    pending = reason;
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

QString TakeFailureReason()
{
    QMutexLocker hold(&lock);
    QString reason;
    reason.swap(pending);
    return reason;
}

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(posix::ErrorText(error));
}

}  // namespace shell
