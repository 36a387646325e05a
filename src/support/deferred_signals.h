#pragma once

#include <signal.h>

#include <initializer_list>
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
    explicit deferred_signals(std::initializer_list<int> signals);
    ~deferred_signals();
    deferred_signals(const deferred_signals&) = delete;
    deferred_signals& operator=(const deferred_signals&) = delete;

    /// The first of the listed signals that arrived, 0 while none has.
    int first_signal() const;

  private:
    struct saved_action {
        int signal;
        struct sigaction action;
    };
    std::vector<saved_action> saved_;
};

}  // namespace zorbex
