#include "platform/shell/end_signals.h"

#include "platform/shell/failure.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shell {

namespace {

// [0] is written by the handler, [1] read on the GUI thread. Plain ints: the handler may touch
// nothing else.
int pair[2] = {-1, -1};

extern "C" void WriteSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full socket means earlier signals are still unread; one more would say nothing new.
    [[maybe_unused]] const ssize_t n = ::write(pair[0], &byte, 1);
    errno = saved;
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        NoteFailure(QStringLiteral("Cannot make the socket pair for SIGTERM, SIGINT and SIGHUP"), QString(), errno);
        pair[0] = pair[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pair[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::Drain);

    struct sigaction action {};
    action.sa_handler = &WriteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &previous_[i]);
}

EndSignals::~EndSignals()
{
    if (pair[0] < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    delete notifier_;
    ::close(pair[0]);
    ::close(pair[1]);
    pair[0] = pair[1] = -1;
}

void EndSignals::Drain()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(pair[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_)
                onSignal_(bytes[i]);
    }
}

}  // namespace shell
