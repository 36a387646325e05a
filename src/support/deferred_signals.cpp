#include "support/deferred_signals.h"

namespace zorbex {

namespace {

/// The first deferred signal that arrived. A signal handler can reach nothing
/// but a global, so this one value lives outside the run.
volatile sig_atomic_t first_received = 0;

void record_signal(int signal_number) {
    if (first_received == 0) first_received = signal_number;
}

}  // namespace

deferred_signals::deferred_signals(const std::vector<int>& signals) {
    first_received = 0;
    struct sigaction recording {};
    recording.sa_handler = record_signal;
    sigfillset(&recording.sa_mask);
    // No SA_RESTART: a wait that the signal interrupts returns, so that the
    // caller hears of it at once.
    recording.sa_flags = 0;
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);

    for (int signal_number : signals) {
        saved_action saved{signal_number, {}};
        if (::sigaction(signal_number, nullptr, &saved.action) != 0) continue;
        if (saved.action.sa_handler == SIG_IGN && !(saved.action.sa_flags & SA_SIGINFO)) continue;
        if (::sigaction(signal_number, &recording, nullptr) == 0) saved_.push_back(saved);
    }
    saved_action pipe_saved{SIGPIPE, {}};
    if (::sigaction(SIGPIPE, &ignoring, &pipe_saved.action) == 0) saved_.push_back(pipe_saved);
}

deferred_signals::~deferred_signals() {
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        ::sigaction(it->signal, ignore_after_end_ ? &ignoring : &it->action, nullptr);
}

std::vector<int> deferred_signals::ending_signals() {
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
    return signals;
}

int deferred_signals::first_signal() const {
    return first_received;
}

}  // namespace zorbex
