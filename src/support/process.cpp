#include "support/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/fd_io.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

namespace {

void flush_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

/// Whole milliseconds from now to `until`, rounded up; 0 once it has come.
int milliseconds_until(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    const auto ms = ceil<milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 60 * 60 * 1000));
}

/// How long a killed shell is waited for. SIGKILL ends it at once unless it
/// hangs inside the kernel (a wedged device), and then it is left behind
/// rather than waited for without end.
constexpr std::chrono::seconds reap_after_kill{5};

/// The limits that program_setup::raise_limits raises.
constexpr int raised_limits[] = {RLIMIT_FSIZE, RLIMIT_CPU};

/// Puts `fd` at `target`, open across the exec (a descriptor that is there
/// already only loses its close-on-exec flag).
bool place_fd(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

/// What the child of run_program does between its fork and the exec, all
/// prepared before the fork.
struct child_start {
    const char* program;
    char* const* argv;
    int output_fd;
    const program_setup& setup;
    sigset_t signal_mask;  ///< the caller's, which the program starts with
    int failure_fd;        ///< the errno of a failed step is written here
};

/// Ends the child of run_program after a failed step, its errno sent back.
[[noreturn]] void child_failed(int failure_fd) {
    const int error = errno;
    (void)!::write(failure_fd, &error, sizeof error);
    ::_exit(127);
}

/// Sets up the child and runs the program; on a failure the errno goes to
/// the parent and the child ends. Makes async-signal-safe calls only: the
/// child is a copy of the caller, signals blocked, until the exec.
[[noreturn]] void become_program(const child_start& start) {
    auto fail = [&start] { child_failed(start.failure_fd); };
    const program_setup& setup = start.setup;
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    for (int signal_number : setup.ignored_signals)
        if (::sigaction(signal_number, &ignoring, nullptr) != 0) fail();
    // The output is moved out of the way of the standard streams first.
    int output = start.output_fd;
    if (output <= STDERR_FILENO && (output = ::fcntl(output, F_DUPFD_CLOEXEC, 3)) < 0) fail();
    if (setup.own_session) {
        if (::setsid() < 0) fail();
        const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_input < 0 || !place_fd(null_input, STDIN_FILENO)) fail();
    }
    if (setup.raise_limits) {
        for (int resource : raised_limits) {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            if (::setrlimit(resource, &unlimited) == 0) continue;
            rlimit current{};
            if (::getrlimit(resource, &current) != 0) fail();
            current.rlim_cur = current.rlim_max;
            if (::setrlimit(resource, &current) != 0) fail();
        }
    }
    for (int fd : setup.inherited_fds)
        if (fd > STDERR_FILENO && ::fcntl(fd, F_SETFD, 0) != 0) fail();
    if (!place_fd(output, STDOUT_FILENO) || !place_fd(output, STDERR_FILENO)) fail();
    ::sigprocmask(SIG_SETMASK, &start.signal_mask, nullptr);
    ::execve(start.program, start.argv, environ);
    child_failed(start.failure_fd);
}

/// The process groups of the bounded commands (shell pipes and commands
/// with a time limit) that run now, so that a signal that ends the process
/// stops them first. A signal handler can reach nothing but a global, so this
/// table lives outside the run. A command beyond its size is not tracked.
std::atomic<pid_t> running_groups[256];

void track_group(pid_t group) {
    for (std::atomic<pid_t>& slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void untrack_group(pid_t group) {
    for (std::atomic<pid_t>& slot : running_groups) {
        pid_t tracked = group;
        if (slot.compare_exchange_strong(tracked, 0)) return;
    }
}

/// SIGINT's and SIGTERM's handler: kills every running command's process
/// group, then lets the signal end the process as it would have.
extern "C" void stop_running_commands(int signal_number) {
    for (std::atomic<pid_t>& slot : running_groups)
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered when the handler returns
}

/// Installs stop_running_commands, once, for SIGINT and SIGTERM where they
/// have their default action (an ignored one stays ignored).
void stop_commands_on_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 ||
                current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction stopping {};
            stopping.sa_handler = stop_running_commands;
            sigfillset(&stopping.sa_mask);
            stopping.sa_flags = SA_RESTART;  // no wait elsewhere sees EINTR for it
            ::sigaction(signal_number, &stopping, nullptr);
        }
    });
}

/// How often a child's output is looked for while it is echoed.
constexpr int echo_interval_ms = 20;
/// How long the echo of a child that has ended waits for a console to take
/// more of its output; after that the rest is only in the file.
constexpr int console_patience_ms = 1000;

/// Shows on a console what a child writes into a file, as the file grows,
/// without waiting for the console: each step takes what the console accepts
/// and leaves the rest for later. The file is read at its own offset, so the
/// child's writing position is not moved.
class file_echo {
  public:
    /// Echoes nothing when `console` is negative.
    file_echo(int file, int console) : file_(file), console_(console) {}
    bool active() const { return console_ >= 0; }

    /// Shows one piece of the output not shown yet, if the console has room
    /// for it within `wait_ms`. False when nothing was shown: nothing new,
    /// no room in time, or the console failed (it is then given up).
    bool show_some(int wait_ms) {
        if (!active()) return false;
        // At most PIPE_BUF bytes: a pipe that has room takes them whole at once.
        char buffer[PIPE_BUF];
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, shown_);
        if (n <= 0) return false;
        pollfd room{console_, POLLOUT, 0};
        if (::poll(&room, 1, wait_ms) <= 0) return false;
        const ssize_t written = ::write(console_, buffer, static_cast<std::size_t>(n));
        if (written < 0) {
            if (errno != EINTR && errno != EAGAIN) console_ = -1;
            return false;
        }
        shown_ += written;
        return written > 0;
    }

  private:
    int file_;
    int console_;
    off_t shown_ = 0;
};

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int run_shell(const std::string& command) {
    flush_standard_streams();
    return std::system(command.c_str());
}

bounded_command run_shell_within(const std::string& command, std::chrono::milliseconds time_limit) {
    bounded_command result;
    stop_commands_on_signals();
    flush_standard_streams();
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return result;
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    const bool spawned =
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
        posix_spawnattr_setpgroup(&attributes, 0) == 0 &&  // a group of its own
        ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    if (!spawned) return result;
    result.started = true;
    track_group(pid);
    for (;;) {
        const pid_t waited = ::waitpid(pid, &result.wait_status, WNOHANG);
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            untrack_group(pid);
            return result;
        }
        if (milliseconds_until(deadline) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The shell is not reaped yet, so the group's number is still its own.
    result.timed_out = true;
    ::kill(-pid, SIGKILL);
    const auto give_up = std::chrono::steady_clock::now() + reap_after_kill;
    while (::waitpid(pid, nullptr, WNOHANG) == 0 && milliseconds_until(give_up) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    untrack_group(pid);
    return result;
}

int exit_status_of(int wait_status) {
    return (wait_status >> 8) & 0xff;
}

shell_pipe::shell_pipe(const std::string& command) {
    flush_standard_streams();
    stream_.reset(popen(command.c_str(), "r"));
}

bool shell_pipe::read_line(std::size_t max_chars, std::string& line) {
    return stream_ && read_line_limited(stream_.get(), max_chars, line);
}

bounded_shell_pipe::bounded_shell_pipe(const std::string& command,
                                       std::chrono::milliseconds time_limit) {
    stop_commands_on_signals();
    flush_standard_streams();
    deadline_ = std::chrono::steady_clock::now() + time_limit;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    unique_fd read_end(fds[0]), write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // The pipe becomes the shell's standard output; both ends close at the exec.
    bool ready = posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
                 posix_spawnattr_setpgroup(&attributes, 0) == 0;  // a group of its own
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    if (ready)
        ready = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!ready) return;

    running_ = true;
    pid_ = pid;
    track_group(pid);
    output_ = std::move(read_end);
    // Without a pidfd (an older kernel, or no descriptor left) the end of the
    // shell is looked for every few milliseconds instead.
    process_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bounded_shell_pipe::~bounded_shell_pipe() {
    output_.reset();
    if (running_) stop();
}

bool bounded_shell_pipe::read_line(std::size_t max_chars, std::string& line) {
    line.clear();
    if (max_chars == 0) return false;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        std::size_t take = 0;
        if (end != std::string::npos && end < max_chars)
            take = end + 1;
        else if (pending_.size() >= max_chars)
            take = max_chars;
        else if (!output_.valid())
            take = pending_.size();  // the output has ended: what is left
        if (take > 0 || !output_.valid()) {
            line = pending_.substr(0, take);
            pending_.erase(0, take);
            return !line.empty();
        }

        if (!wait_for_output()) {
            output_.reset();
            stop();
            timed_out_ = true;
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            output_.reset();
    }
}

bool bounded_shell_pipe::finish() {
    output_.reset();
    if (running_ && !reap_before(deadline_)) {
        stop();
        timed_out_ = true;
    }
    return is_open() && !timed_out_;
}

bool bounded_shell_pipe::wait_for_output() {
    for (;;) {
        const int ms = milliseconds_until(deadline_);
        if (ms == 0) return false;
        pollfd readable{output_.get(), POLLIN, 0};
        int n = ::poll(&readable, 1, ms);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read tells what is wrong
    }
}

bool bounded_shell_pipe::reap_before(std::chrono::steady_clock::time_point until) {
    for (;;) {
        int status = 0;
        pid_t waited = ::waitpid(pid_, &status, WNOHANG);
        if (waited == pid_ || (waited < 0 && errno != EINTR)) {
            running_ = false;  // reaped, or not ours to reap any more
            untrack_group(pid_);
            return true;
        }
        if (waited < 0) continue;
        const int ms = milliseconds_until(until);
        if (ms == 0) return false;
        if (process_.valid()) {
            pollfd ended{process_.get(), POLLIN, 0};
            ::poll(&ended, 1, ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
        }
    }
}

void bounded_shell_pipe::stop() {
    if (!running_) return;
    // The shell is not reaped yet, so the group's number is still its own.
    ::kill(-pid_, SIGKILL);
    reap_before(std::chrono::steady_clock::now() + reap_after_kill);
    running_ = false;
    untrack_group(pid_);
}

child_outcome run_program(const std::string& program, const std::vector<std::string>& argv,
                          int output_fd, int echo_fd, const program_setup& setup) {
    // The caller's reaction may make system calls of its own: the wait's
    // errno is kept across it.
    auto woken = [&setup] {
        if (!setup.on_wake) return;
        const int saved_errno = errno;
        setup.on_wake();
        errno = saved_errno;
    };
    child_outcome outcome;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child writes into the file itself, so that a console that is slow
    // or stopped holds up at most the display of its output, never the child.
    const int child_fd = output_fd;

    // A program that is missing or may not be run is not started at all.
    bool ready = ::access(program.c_str(), X_OK) == 0;
    // A failed step of the child's setup (or its exec) comes back through
    // this pipe; it closes at the exec.
    int failure_fds[2];
    ready = ready && ::pipe2(failure_fds, O_CLOEXEC) == 0;
    unique_fd failure_read(ready ? failure_fds[0] : -1), failure_write(ready ? failure_fds[1] : -1);

    // The child's setup is done between its fork and the exec, with every
    // signal blocked: until the exec it runs with the caller's handlers. The
    // caller's handlers are not the program's: exec resets caught signals to
    // their defaults; ignored ones stay ignored.
    flush_standard_streams();
    pid_t pid = -1;
    if (ready) {
        child_start start{program.c_str(), args.data(), child_fd, setup, {}, failure_write.get()};
        sigset_t every_signal;
        sigfillset(&every_signal);
        ::sigprocmask(SIG_SETMASK, &every_signal, &start.signal_mask);
        pid = ::fork();
        if (pid == 0) become_program(start);
        ::sigprocmask(SIG_SETMASK, &start.signal_mask, nullptr);
        failure_write.reset();
    }
    int child_error = 0;
    if (pid > 0) {
        ssize_t n;
        do {
            n = ::read(failure_read.get(), &child_error, sizeof child_error);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof child_error)) child_error = 0;
        if (child_error != 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (pid <= 0 || child_error != 0) return outcome;  // not started
    outcome.started = true;

    // A console that has gone away (a closed pipe) must not end this process
    // while the child runs.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    if (echo_fd >= 0) ::sigaction(SIGPIPE, &ignore, &previous);
    file_echo echo(output_fd, echo_fd);
    int status = 0;
    pid_t waited;
    for (;;) {
        // While echoing, the wait wakes every few milliseconds to show what
        // the file gained; otherwise only when the child ends or a signal
        // comes (the caller's handlers do not restart the wait).
        waited = ::waitpid(pid, &status, echo.active() ? WNOHANG : 0);
        if (waited == pid || (waited < 0 && errno != EINTR)) break;
        if (waited == 0) ::poll(nullptr, 0, echo_interval_ms);
        woken();
        while (echo.show_some(0)) {
        }
    }
    woken();
    // What is left, as long as the console takes some of it in time.
    while (echo.show_some(console_patience_ms)) {
    }
    if (echo_fd >= 0) ::sigaction(SIGPIPE, &previous, nullptr);
    if (waited != pid) {
        outcome.started = false;  // the child cannot be accounted for
        return outcome;
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal_number = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace zorbex
