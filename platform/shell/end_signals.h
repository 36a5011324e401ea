// The signals that ask the program to end (SIGTERM, SIGINT, and SIGHUP when a desktop session
// logs out), turned into an ordinary call on the GUI thread.
//
// A signal handler may do almost nothing: it only writes the signal's number into one end of a
// socket pair. A QSocketNotifier on the other end wakes the GUI thread's event loop, which then
// calls the handler given here like any other event. (This is the way Qt's documentation gives
// for calling Qt from Unix signal handlers.)
#pragma once

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace shell {

class EndSignals : public QObject {
public:
    // Installs the handlers; `onSignal` gets the signal's number on the GUI thread. One object
    // at a time.
    explicit EndSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    // Puts the earlier dispositions back.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previous_[3];
};

}  // namespace shell
