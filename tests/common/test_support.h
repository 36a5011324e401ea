// Helpers shared by the tests.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace testsupport {

// Runs the event loop until pred() holds or the timeout passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The names in the folder, hidden ones included, sorted and joined by blanks, for a readable
// comparison of what a folder holds.
std::string Entries(const QString& folder);

// Processes pending events for about ms milliseconds.
void Pump(int ms);

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// A temporary folder that TMPDIR points at while the object lives, so capture files land there.
class ScopedTempDir {
public:
    ScopedTempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// Acts on the next modal dialog of type T as soon as it runs, so no test waits on a dialog that
// nobody answers; Seen() tells whether one came.
template <typename T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T*)> act) : act_(std::move(act))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer_.stop();
                seen_ = true;
                const int failedBefore = FatalFailures();
                act_(dialog);
                // A check in the answer that failed left it early, and the dialog would wait for
                // an answer until the test's time limit: it is closed, so the test goes on now.
                if (FatalFailures() > failedBefore && QApplication::activeModalWidget() == dialog)
                    dialog->close();
            }
        });
        timer_.start();
    }
    bool Seen() const { return seen_; }

private:
    static int FatalFailures()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (test == nullptr)
            return 0;
        int failures = 0;
        for (int i = 0; i < test->result()->total_part_count(); ++i)
            failures += test->result()->GetTestPartResult(i).fatally_failed() ? 1 : 0;
        return failures;
    }

    std::function<void(T*)> act_;
    QTimer timer_;
    bool seen_ = false;
};

// Collects the reasons the program writes to standard error through its failure category while
// the object lives (they are still passed on to the previous handler).
class CapturedFailures {
public:
    CapturedFailures();
    ~CapturedFailures();
    CapturedFailures(const CapturedFailures&) = delete;
    CapturedFailures& operator=(const CapturedFailures&) = delete;
    QStringList Lines() const;
    // The lines that hold every one of the given parts.
    QStringList Matching(const QStringList& parts) const;
};

}  // namespace testsupport
