#include "cli/cli_signals.h"

#include <pthread.h>
#include <signal.h>

namespace varnelo::cli {

namespace {

// Sent by the destructor to end the wait; only the watcher accepts it.
constexpr int WAKE_SIGNAL = SIGUSR2;

sigset_t watched_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, WAKE_SIGNAL);
    return set;
}

}  // namespace

void SignalWatcher::block_signals() {
    sigset_t set = watched_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(Handler on_signal)
    : on_signal_(std::move(on_signal)), thread_([this] { watch(); }) {}

SignalWatcher::~SignalWatcher() {
    closing_.store(true);
    pthread_kill(thread_.native_handle(), WAKE_SIGNAL);
    thread_.join();
}

void SignalWatcher::watch() {
    const sigset_t set = watched_set();
    int count = 0;
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (signal == WAKE_SIGNAL) {
            if (closing_.load()) {
                return;
            }
            continue;  // someone else's SIGUSR2: not ours to act on
        }
        on_signal_(signal, ++count);
    }
}

}  // namespace varnelo::cli
