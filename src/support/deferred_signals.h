#pragma once

#include <signal.h>

#include <vector>

namespace zorbex {

/// While it lives, the listed signals no longer end the process: the first
/// one that arrives is recorded, and the caller asks for it when it is ready
/// to act on it. A signal that was ignored when the object was made stays
/// ignored (a run under nohup keeps its SIGHUP out). SIGPIPE is ignored as
/// well, so that a console that went away cannot end the process either. The
/// previous dispositions come back when the object goes. One object at a time.
class deferred_signals {
  public:
    explicit deferred_signals(const std::vector<int>& signals);
    ~deferred_signals();
    deferred_signals(const deferred_signals&) = delete;
    deferred_signals& operator=(const deferred_signals&) = delete;

    /// The first of the listed signals that arrived, 0 while none has.
    int first_signal() const;

    /// When the object goes, the listed signals (and SIGPIPE) are ignored
    /// from then on instead of getting their previous dispositions back: a
    /// run that stops because of a signal then decides its status and ends
    /// without a second one ending it first.
    void ignore_after_end() { ignore_after_end_ = true; }

    /// Every signal that ends a process by default and can be caught, but
    /// the ones that report a fault of the process itself (SIGSEGV, SIGBUS,
    /// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which cannot wait: the
    /// handler would return into the fault. The real-time signals included.
    static std::vector<int> ending_signals();

  private:
    struct saved_action {
        int signal;
        struct sigaction action;
    };
    std::vector<saved_action> saved_;
    bool ignore_after_end_ = false;
};

}  // namespace zorbex
