/*
 * Implements the shared test helpers: waits that keep the Qt event loop running, environment
 * overrides that undo themselves, a temporary folder that TMPDIR points at, and a collector for
 * messages logged in the "vidcap.failure" category. CapturedFailures installs a process-wide
 * message handler. That handler appends matching messages to one shared list under a mutex and
 * then hands every message on to the handler that was there before. The list and the saved handler
 * are file-level state, so every instance reads and clears the same list.
 */
#include "tests/common/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // After the timeout, pred is asked once more, so a condition that came true during the
        // last sleep still counts as success.
        if (timer.elapsed() > timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // A do-while processes events at least once, even when ms is zero or negative.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    } while (timer.elapsed() < ms);
}

// had_ is kept apart from old_ because qgetenv gives an empty array both for an unset variable and
// for one set to empty; the destructor needs the difference to choose unset or restore.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        qputenv(name_, old_);
    else
        qunsetenv(name_);
}

// dir_ is declared before env_, so the folder exists before its path goes into TMPDIR; destruction
// runs in reverse, so TMPDIR is restored before the folder is removed.
ScopedTempDir::ScopedTempDir() : env_("TMPDIR", dir_.path().toLocal8Bit()) {}

namespace {

// Guards `captured` and `previousHandler`: messages come from any thread.
QMutex capturedLock;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void CaptureFailure(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker hold(&capturedLock);
        // Messages in other categories are not stored but are still passed on below.
        if (context.category != nullptr && qstrcmp(context.category, "vidcap.failure") == 0)
            captured.append(message);
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

}  // namespace

CapturedFailures::CapturedFailures()
{
    QMutexLocker hold(&capturedLock);
    captured.clear();
    previousHandler = qInstallMessageHandler(CaptureFailure);
}

CapturedFailures::~CapturedFailures()
{
    // The old handler is reinstalled first, so no message reaches CaptureFailure after
    // previousHandler is cleared.
    qInstallMessageHandler(previousHandler);
    QMutexLocker hold(&capturedLock);
    previousHandler = nullptr;
}

QStringList CapturedFailures::Lines() const
{
    QMutexLocker hold(&capturedLock);
    return captured;
}

QStringList CapturedFailures::Matching(const QStringList& parts) const
{
    QStringList found;
    // With an empty parts list every line matches.
    for (const QString& line : Lines()) {
        bool all = true;
        for (const QString& part : parts)
            all = all && line.contains(part);
        if (all)
            found.append(line);
    }
    return found;
}

}  // namespace testsupport
