/*
 * Turns the stop signals into terminationRequested on the main thread through a socket pair. The
 * handler writes the signal number as one byte to one end. A QSocketNotifier on the other end
 * wakes the event loop, which reads every byte waiting and emits once for each.
 */
#include "platform/signal_watcher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

#include "platform/stop_signals.h"

namespace vigilaro {

namespace {
int pipeFds[2] = {-1, -1};

// Runs in the signal handler: only async-signal-safe calls.
void OnSignal(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
}
}  // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) {
        ::sigaction(sig, &sa, nullptr);
    }
}

SignalWatcher::~SignalWatcher() {
    for (int sig : kStopSignals) {
        ::signal(sig, SIG_DFL);
    }
}

void SignalWatcher::OnReadable() {
    unsigned char byte = 0;
    // Both ends are non-blocking, so the loop ends once the socket is empty instead of blocking
    // the main thread.
    while (::read(pipeFds[0], &byte, 1) == 1) {
        emit terminationRequested(byte);
    }
}

}  // namespace vigilaro
