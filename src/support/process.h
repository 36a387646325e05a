#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.h"

namespace zorbex {

/// Quotes a text for the POSIX shell so that it reaches the command as one
/// word, whatever characters it holds.
std::string shell_quote(std::string_view text);

/// Runs a command line through /bin/sh and waits for it. Returns the raw wait
/// status, or -1 when the shell could not be run at all. Standard streams are
/// flushed first so that the command's output follows ours in order.
int run_shell(const std::string& command);

/// How a command run within a time limit ended.
struct bounded_command {
    bool started = false;    ///< the shell was started
    bool timed_out = false;  ///< it was stopped at the time limit
    int wait_status = 0;     ///< the raw wait status when it ended by itself
};

/// Runs a command line through /bin/sh, its output where ours goes, in a
/// process group of its own, and waits for it at most `time_limit`: then the
/// whole group is killed (SIGKILL) and the shell reaped. Standard streams
/// are flushed first.
bounded_command run_shell_within(const std::string& command, std::chrono::milliseconds time_limit);

/// The exit status (bits 8 to 15) of a wait status.
int exit_status_of(int wait_status);

/// A read pipe from a shell command line; closing waits for the command.
class shell_pipe {
  public:
    /// Starts the command; `is_open()` tells whether that worked.
    explicit shell_pipe(const std::string& command);
    bool is_open() const { return stream_ != nullptr; }
    /// Next line of the output, fgets-style: at most max_chars characters.
    bool read_line(std::size_t max_chars, std::string& line);

  private:
    struct closer {
        void operator()(std::FILE* f) const { pclose(f); }
    };
    std::unique_ptr<std::FILE, closer> stream_;
};

/// The commands below that run in a process group of their own (the bounded
/// shell pipe and run_shell_within) are stopped, their whole groups killed,
/// when SIGINT or SIGTERM ends the process while they run: from the first such
/// command on, those signals (where they have their default action) first
/// kill every running group, then end the process as they would have.
///
/// A read pipe from a shell command line that cannot hold this process up:
/// the shell and everything it starts run in a process group of their own,
/// and reading the output and waiting for the end share one deadline, set
/// when the command starts. When the deadline passes, the whole group is
/// killed (SIGKILL) and the shell reaped; the destructor does the same to a
/// command that still runs. The command's standard input is this process's.
class bounded_shell_pipe {
  public:
    /// Starts the command; `is_open()` tells whether that worked.
    bounded_shell_pipe(const std::string& command, std::chrono::milliseconds time_limit);
    ~bounded_shell_pipe();
    bounded_shell_pipe(const bounded_shell_pipe&) = delete;
    bounded_shell_pipe& operator=(const bounded_shell_pipe&) = delete;

    bool is_open() const { return pid_ >= 0; }
    /// Next line of the output, fgets-style: up to and including the next
    /// line end, at most max_chars characters. False at the end of the
    /// output; once the deadline has passed, the command is stopped and what
    /// had been read by then is all there is.
    bool read_line(std::size_t max_chars, std::string& line);
    /// Reads no more, so that further writes of the command fail, and waits
    /// for the shell to end, at most until the deadline, when the command is
    /// stopped. True when it ended by itself in time (its status is not
    /// looked at), false when it had to be stopped, now or while reading.
    bool finish();
    /// Whether the command had to be stopped at the deadline.
    bool timed_out() const { return timed_out_; }

  private:
    /// Waits until the output can be read; false when the deadline passed first.
    bool wait_for_output();
    /// Reaps the shell if it ends before `until`; true when it is reaped.
    bool reap_before(std::chrono::steady_clock::time_point until);
    /// Kills the process group and reaps the shell.
    void stop();

    bool running_ = false;  ///< the shell has not been reaped
    bool timed_out_ = false;
    pid_t pid_ = -1;  ///< the shell's process id; -1 when it did not start
    std::chrono::steady_clock::time_point deadline_;
    unique_fd output_;
    unique_fd process_;    ///< a pidfd of the shell, to wait on it; may be missing
    std::string pending_;  ///< read from the pipe, not yet returned
};

/// How a program run without a shell ended.
struct child_outcome {
    bool started = false;   ///< a child process was created
    bool exited = false;    ///< it ended through exit (not by a signal)
    int exit_status = 0;    ///< its exit status when it exited
    int signal_number = 0;  ///< the signal that ended it otherwise
    bool succeeded() const { return started && exited && exit_status == 0; }
};

/// How run_program starts the child and waits for it, beyond its output.
struct program_setup {
    /// The child runs in a session of its own, with standard input from
    /// /dev/null: the terminal's signals (Ctrl-C, a hang-up) and its input do
    /// not reach it.
    bool own_session = false;
    /// Called each time the wait for the child wakes up (output arrived, or a
    /// signal interrupted the wait) and once when the child has ended, so that
    /// the caller can act on a signal that its handler recorded.
    std::function<void()> on_wake{};
    /// Signals that the program starts with ignored, so that a signal sent
    /// to every process of the run (a service stop) does not reach it. A
    /// program keeps ignored signals across its exec.
    std::vector<int> ignored_signals{};
    /// The program's file size and CPU time limits are raised to their hard
    /// limits, and lifted altogether where this process may: a limit that
    /// the caller was started with does not end the program half way.
    bool raise_limits = false;
    /// Descriptors of the caller that the program keeps open (they are
    /// close-on-exec in the caller). A lock or an inhibitor handed on so is
    /// held until the program ends, even when the caller dies before it.
    std::vector<int> inherited_fds{};
};

/// Runs `program` with the argument vector `argv` (argv[0] included) in a
/// child process, without a shell, its standard output
/// and error written straight into `output_fd` (a file, read back at its own
/// offset); when `echo_fd` is not negative the output is shown there as the
/// file grows, as fast as that console takes it: a slow or stopped console
/// holds up the display only, never the program. Once the program has
/// ended, the rest is shown as long as the console takes some of it within a
/// second; the file holds all of it. Waits for
/// the child. A program that is missing, may not be run or cannot be started
/// gives an outcome that is not started.
child_outcome run_program(const std::string& program, const std::vector<std::string>& argv,
                          int output_fd, int echo_fd, const program_setup& setup = {});

}  // namespace zorbex
