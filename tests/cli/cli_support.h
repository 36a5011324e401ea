// The real program in a child process, as a script runs it: no display, no Qt platform chosen.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace clitest {

// A terminal with no graphical session, the test pattern as the only driver (or `drivers`) and
// the tone generator as the only sound input.
QProcessEnvironment NoDisplay(const QString& drivers = QStringLiteral("testpattern"));

struct RunResult {
    bool finished = false;  // ended by itself (not killed by the test's timeout)
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};

RunResult RunProgram(const QStringList& arguments, const QProcessEnvironment& env = NoDisplay(),
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A run the test ends from outside.
class Running {
public:
    explicit Running(const QStringList& arguments, const QProcessEnvironment& env = NoDisplay());
    ~Running();  // kills it if still running

    // Waits until what it wrote to stdout or stderr so far satisfies `seen`; false on timeout.
    bool WaitFor(const std::function<bool(const QString& out, const QString& err)>& seen,
                 std::chrono::milliseconds timeout);
    void Signal(int signal);
    RunResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void Read();
    std::unique_ptr<QProcess> process_;
    QString out_;
    QString err_;
};

// The lines of a text, without the empty last one.
QStringList Lines(const QString& text);

}  // namespace clitest
