#pragma once

// The one way zorbex starts a child: a program and its argument vector,
// without a shell, in surroundings set explicitly (see child_setup); waited
// for alone (run_within, run_program) or read together with others in one
// loop (run_piped).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/unique_fd.h"

namespace zorbex {

/// Quotes a text for the POSIX shell so that it reaches the command as one
/// word, whatever characters it holds. Used where a command is shown in a
/// shell's form.
std::string shell_quote(std::string_view text);

/// Values of child_setup::output_fd and error_fd besides a descriptor.
inline constexpr int inherit_stream = -1;  ///< where this process's stream goes
inline constexpr int discard_stream = -2;  ///< /dev/null
inline constexpr int same_as_output = -3;  ///< standard error only: where the output goes

/// How a child is started. Every child starts
/// - with standard input from /dev/null: no tool reads the terminal;
/// - with an empty signal mask and every signal at its default action, but
///   `ignored_signals`, which it starts with ignored (a program keeps ignored
///   signals across its exec);
/// - in a process group of its own (or a session, with `own_session`), so
///   that it and everything it starts can be stopped together;
/// - with no descriptor of this process open but its three standard streams
///   and `inherited_fds`.
/// Standard streams are flushed before the start, so that the child's output
/// follows ours in order.
struct child_setup {
    /// Its standard output: a descriptor of the caller, inherit_stream or
    /// discard_stream.
    int output_fd = inherit_stream;
    /// Its standard error: as output_fd, or same_as_output.
    int error_fd = inherit_stream;
    /// The child runs in a session of its own: the terminal's signals (Ctrl-C,
    /// a hang-up) do not reach it.
    bool own_session = false;
    /// The child's process group is killed (SIGKILL) when SIGINT or SIGTERM
    /// ends this process while the child runs: from the first such child on,
    /// those signals (where they have their default action) first kill every
    /// such group that runs, then end the process as they would have.
    bool stopped_with_the_run = true;
    std::vector<int> ignored_signals{};
    /// The child's file size and CPU time limits are raised to their hard
    /// limits, and lifted altogether where this process may: a limit that
    /// the caller was started with does not end the program half way.
    bool raise_limits = false;
    /// Descriptors of the caller that the child keeps open (they are
    /// close-on-exec in the caller). A lock or an inhibitor handed on so is
    /// held until the program ends, even when the caller dies before it.
    /// Negative entries are passed over.
    std::vector<int> inherited_fds{};
};

/// How a child ended, or why it did not start.
struct child_outcome {
    /// The program runs or ran. A program that is missing, may not be run
    /// or cannot be started gives an outcome that is not started.
    bool started = false;
    /// When not started: a child process was made, but the program could not
    /// be executed (missing, not executable), where a shell would have said
    /// so and ended with 127 or 126.
    bool exec_failed = false;
    int start_error = 0;     ///< when not started: the errno of the step that failed
    bool timed_out = false;  ///< it was stopped, with its group, at its time limit
    bool exited = false;     ///< it ended through exit (not by a signal)
    int exit_status = 0;     ///< its exit status when it exited
    int signal_number = 0;   ///< the signal that ended it otherwise
    std::chrono::steady_clock::time_point started_at{};  ///< when it was started
    std::chrono::steady_clock::time_point ended_at{};    ///< when its end was seen
    bool succeeded() const { return started && !timed_out && exited && exit_status == 0; }
};

/// The status a POSIX shell would have ended with, had it run the program:
/// its exit status, 128 and the signal that ended it, 127 for a program that
/// was not found, 126 for one that could not be executed otherwise. 255 when
/// no child could be made at all (a shell could not have run either).
int shell_status_of(const child_outcome& outcome);

/// What /bin/sh says on its standard error about the outcome of `program`,
/// had it run it: "sh: 1: PROGRAM: not found" for a missing program, the
/// signal's name for one that a signal ended (but SIGINT and SIGPIPE, and a
/// child stopped at its time limit), nothing otherwise.
std::string shell_complaint(const std::string& program, const child_outcome& outcome);

/// A child started by the module; see child_setup. Not copied; moved.
class child_process {
  public:
    /// Starts `program` (a path: no search of PATH) with the argument vector
    /// `argv` (argv[0] included). `outcome().started` tells whether that
    /// worked; the setup steps are all done when the constructor returns.
    child_process(const std::string& program, const std::vector<std::string>& argv,
                  const child_setup& setup);
    /// A child that still runs is killed with its group and reaped.
    ~child_process();
    child_process(child_process&& other) noexcept;
    child_process& operator=(child_process&&) = delete;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    /// The child has not been reaped yet.
    bool running() const { return running_; }
    pid_t pid() const { return pid_; }
    /// A descriptor that becomes readable when the child ends (a pidfd,
    /// opened at the first call); -1 on a kernel without them, where the end
    /// is looked for every few milliseconds instead.
    int end_fd();

    /// Reaps the child if it has ended, or (with `block`) waits for its end
    /// until a signal interrupts the wait. True when it is reaped, or cannot
    /// be waited for any more (then the outcome is not started).
    bool reap(bool block = false);
    /// Waits for the end until `until`; true when the child is reaped.
    bool reap_before(std::chrono::steady_clock::time_point until);
    /// Kills the whole process group (SIGKILL), counts the child as stopped
    /// at its time limit and reaps it. A child that hangs inside the kernel
    /// is given a few seconds and then left behind.
    void stop_at_deadline();

    const child_outcome& outcome() const { return outcome_; }

  private:
    void note_status(int wait_status);
    bool running_ = false;
    pid_t pid_ = -1;
    bool tracked_ = false;
    bool asked_for_end_fd_ = false;
    unique_fd process_;
    child_outcome outcome_;
};

/// Runs `program` as child_process does and waits for it at most
/// `time_limit`: then the whole group is killed and the child reaped.
child_outcome run_within(const std::string& program, const std::vector<std::string>& argv,
                         const child_setup& setup, std::chrono::milliseconds time_limit);

/// A child whose output is read by lines while it runs.
struct piped_command {
    std::string program;
    std::vector<std::string> argv;  ///< argv[0] included
    /// How the child is started; its output_fd is the pipe that is read.
    /// Standard error goes into the same pipe unless the setup says otherwise.
    child_setup setup{.error_fd = same_as_output};
    /// How long it may take from its own start, reading and end together.
    std::chrono::milliseconds time_limit{0};
    /// Longest piece of output handed to take_line at once.
    std::size_t max_line_chars = 4096;
    /// Called with each line of the output, fgets-style: up to and including
    /// the next line end, at most max_line_chars characters, the last piece
    /// without a line end when the output ends without one. Returns whether
    /// more is wanted: once it is not, the pipe is closed (further writes of
    /// the child fail) and the child is waited for within the time left.
    std::function<bool(const std::string& line)> take_line;
};

/// Runs the commands, at most `most_at_once` at a time (the next starts when
/// one has ended), all in this thread: their pipes and ends are watched in
/// one ppoll loop. Each command's time limit counts from its own start; at
/// its deadline its whole group is killed and the child reaped, and what it
/// said by then is all there is. The outcomes are in the commands' order.
std::vector<child_outcome> run_piped(const std::vector<piped_command>& commands,
                                     std::size_t most_at_once);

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
    /// to every process of the run (a service stop) does not reach it.
    std::vector<int> ignored_signals{};
    /// As child_setup::raise_limits.
    bool raise_limits = false;
    /// As child_setup::inherited_fds.
    std::vector<int> inherited_fds{};
};

/// A program started as run_program starts it, its output going into a file
/// and echoed as the file grows, whose end is waited for by the caller: at
/// once (wait), or step by step from a loop of the caller's that watches
/// end_fd() among other descriptors. Not copied; moved.
class echoed_program {
  public:
    /// Starts the program; see run_program for the arguments.
    echoed_program(const std::string& program, const std::vector<std::string>& argv, int output_fd,
                   int echo_fd, const program_setup& setup);
    ~echoed_program();
    echoed_program(echoed_program&&) noexcept;
    echoed_program& operator=(echoed_program&&) = delete;
    echoed_program(const echoed_program&) = delete;
    echoed_program& operator=(const echoed_program&) = delete;

    /// The program has ended (or never started) and its output has been shown.
    bool ended() const { return ended_; }
    /// As child_process::end_fd: readable once the program has ended; -1 once
    /// it has ended, or on a kernel without such descriptors (then step()
    /// every few milliseconds). While the output is echoed, step() is also
    /// wanted every echo_interval_ms to show what the file gained.
    int end_fd();
    /// Without waiting: shows what the file gained, calls the setup's on_wake
    /// and reaps the program when it has ended, then shows the rest of its
    /// output (as run_program does). True once it has ended.
    bool step();
    /// Waits for the end as run_program does.
    child_outcome wait();
    /// How the program ended; not started until it has.
    const child_outcome& outcome() const;

    /// How often an echoing caller steps.
    static constexpr int echo_interval_ms = 20;

  private:
    void finish();
    struct state;
    std::unique_ptr<state> state_;
    bool ended_ = false;
};

/// Runs `program` with the argument vector `argv` (argv[0] included) as
/// child_process does, its standard output and error written straight into
/// `output_fd` (a file, read back at its own offset), and waits for it
/// without a time limit; its group is not stopped with the run. When
/// `echo_fd` is not negative the output is shown there as the file grows, as
/// fast as that console takes it: a slow or stopped console holds up the
/// display only, never the program. Once the program has ended, the rest is
/// shown as long as the console takes some of it within a second; the file
/// holds all of it. A program that is missing, may not be run or cannot be
/// started gives an outcome that is not started.
child_outcome run_program(const std::string& program, const std::vector<std::string>& argv,
                          int output_fd, int echo_fd, const program_setup& setup = {});

/// Commands read by lines as run_piped reads them, but started one at a
/// time by the caller and watched, in one ppoll of the caller's own loop,
/// together with other children the caller waits for: a child set whose
/// members start and end while others run, all in one thread. A command
/// that still runs when the set goes is killed with its group.
class piped_set {
  public:
    piped_set();
    ~piped_set();
    piped_set(const piped_set&) = delete;
    piped_set& operator=(const piped_set&) = delete;

    /// Starts `command`, which must outlive its run, under `key`. False
    /// when it did not start; `outcome` then says why.
    bool start(std::size_t key, const piped_command& command, child_outcome& outcome);
    /// How many of its commands run.
    std::size_t running() const;
    /// Waits until a command's pipe has something, a command ends or comes
    /// to its deadline, one of the other children the caller waits for may
    /// have ended (their `other_end_fds`, as child_process::end_fd gives
    /// them; a negative one: a child without such a descriptor, looked at
    /// every few milliseconds), a signal interrupts the wait, or `until`
    /// comes; then reads, reaps and stops its commands as run_piped does.
    void wait(const std::vector<int>& other_end_fds, std::chrono::steady_clock::time_point until);
    /// The commands done since the last call, each with its key and outcome.
    std::vector<std::pair<std::size_t, child_outcome>> take_done();

  private:
    struct members;
    std::unique_ptr<members> members_;
};

}  // namespace zorbex
