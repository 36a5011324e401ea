/*
 * Runs the program at VIDCAP_PROGRAM as a child with no display, either to completion or held by a
 * Running object that the test reads, signals and waits on. Running adds stdout and stderr to out_
 * and err_ on every read, so WaitFor and Wait see everything written since the start. Wait,
 * RunProgram and the destructor kill a child still running, so no test leaves one behind.
 */
#include "tests/cli/cli_support.h"

#include <QElapsedTimer>
#include <csignal>
#include <thread>

namespace clitest {

QProcessEnvironment NoDisplay(const QString& drivers)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these, the Qt program finds no display, as when a script runs it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("VIDCAP_DRIVERS"), drivers);
    env.insert(QStringLiteral("VIDCAP_WAVE_DEVICES"), QStringLiteral("tone"));
    return env;
}

RunResult RunProgram(const QStringList& arguments, const QProcessEnvironment& env, std::chrono::milliseconds timeout)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VIDCAP_PROGRAM), arguments);
    RunResult run;
    // On timeout the child is killed and reaped; finished stays false, and status and code then
    // describe the kill.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = true;
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Running::Running(const QStringList& arguments, const QProcessEnvironment& env)
    : process_(std::make_unique<QProcess>())
{
    process_->setProcessEnvironment(env);
    process_->start(QStringLiteral(VIDCAP_PROGRAM), arguments);
    process_->waitForStarted();
}

Running::~Running()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished();
    }
}

void Running::Read()
{
    out_ += QString::fromUtf8(process_->readAllStandardOutput());
    err_ += QString::fromUtf8(process_->readAllStandardError());
}

bool Running::WaitFor(const std::function<bool(const QString&, const QString&)>& seen,
                      std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        Read();
        if (seen(out_, err_))
            return true;
        // The predicate is checked after each read, before the stop conditions, so output written
        // just before exit is still seen.
        if (timer.elapsed() > timeout.count() || process_->state() == QProcess::NotRunning)
            return false;
        // Blocks for at most 100 ms, so the timeout is checked at least that often.
        process_->waitForReadyRead(100);
    }
}

void Running::Signal(int signal)
{
    ::kill(static_cast<pid_t>(process_->processId()), signal);
}

RunResult Running::Wait(std::chrono::milliseconds timeout)
{
    RunResult run;
    run.finished = process_->waitForFinished(static_cast<int>(timeout.count()));
    if (!run.finished) {
        process_->kill();
        process_->waitForFinished();
    }
    // Reads after the wait, so output written since the last WaitFor is included.
    Read();
    run.status = process_->exitStatus();
    run.code = process_->exitCode();
    run.out = out_;
    run.err = err_;
    return run;
}

QStringList Lines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // A trailing newline splits into a final empty string, and only that one is dropped: "a\nb\n"
    // gives two lines, and "" gives none.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

}  // namespace clitest
