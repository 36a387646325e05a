#include "support/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zorbex {

namespace {

using clock = std::chrono::steady_clock;

void flush_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

/// Whole milliseconds from now to `until`, rounded up; 0 once it has come.
int milliseconds_until(clock::time_point until) {
    using namespace std::chrono;
    const auto left = until - clock::now();
    if (left <= clock::duration::zero()) return 0;
    const auto ms = ceil<milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 60 * 60 * 1000));
}

/// How long a killed child is waited for. SIGKILL ends it at once unless it
/// hangs inside the kernel (a wedged device), and then it is left behind
/// rather than waited for without end.
constexpr std::chrono::seconds reap_after_kill{5};

/// How often the end of a child is looked for where the kernel gives no
/// pidfd to wait on.
constexpr int reap_interval_ms = 5;

/// The limits that raise_limits raises.
constexpr int raised_limits[] = {RLIMIT_FSIZE, RLIMIT_CPU};

// ---- The process groups stopped with the run ----

/// The process groups of the children that are stopped with the run and run
/// now, so that a signal that ends the process stops them first. A signal
/// handler can reach nothing but a global, so this table lives outside the
/// run. A child beyond its size is not tracked.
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

/// SIGINT's and SIGTERM's handler: kills every tracked child's process
/// group, then lets the signal end the process as it would have.
extern "C" void stop_running_children(int signal_number) {
    for (std::atomic<pid_t>& slot : running_groups)
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered when the handler returns
}

/// Installs stop_running_children, once, for SIGINT and SIGTERM where they
/// have their default action (an ignored one stays ignored).
void stop_children_on_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 ||
                current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction stopping {};
            stopping.sa_handler = stop_running_children;
            sigfillset(&stopping.sa_mask);
            stopping.sa_flags = SA_RESTART;  // no wait elsewhere sees EINTR for it
            ::sigaction(signal_number, &stopping, nullptr);
        }
    });
}

// ---- The child between its fork and the exec ----

/// What the child reports back when a step before the program runs fails.
struct start_failure {
    int exec_step = 0;  ///< 1 when the exec itself failed
    int error = 0;
};

/// What the child does between its fork and the exec, all prepared before
/// the fork.
struct child_start {
    const char* program;
    char* const* argv;
    const child_setup& setup;
    int failure_fd;  ///< a failed step's errno is written here; closes at the exec
};

/// Ends the child after a failed step, its errno sent back where there is
/// a descriptor for it.
[[noreturn]] void child_failed(int failure_fd, int exec_step) {
    const start_failure failure{exec_step, errno};
    if (failure_fd >= 0) (void)!::write(failure_fd, &failure, sizeof failure);
    ::_exit(127);
}

/// Puts `fd` at `target`, open across the exec (a descriptor that is there
/// already only loses its close-on-exec flag).
bool place_fd(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

/// A descriptor among the standard streams' numbers is moved above them, so
/// that placing the streams does not overwrite it. -1 on a failure.
int out_of_the_way(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

/// Every descriptor from 3 on becomes close-on-exec.
bool close_the_rest_on_exec() {
#ifdef SYS_close_range
    constexpr unsigned cloexec_flag = 1U << 2;  // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3U, ~0U, cloexec_flag) == 0) return true;
#endif
    // An older kernel: each descriptor that may be open, one by one.
    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) return false;
    const rlim_t last = std::min<rlim_t>(open_files.rlim_cur, 1 << 20);
    for (int fd = 3; static_cast<rlim_t>(fd) < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
}

/// Every signal at its default action but the ones to ignore.
bool set_signal_dispositions(const std::vector<int>& ignored) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    // Some numbers are the C library's own and refuse a change: they are no
    // program's business.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            ::sigaction(signal_number, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int signal_number : ignored)
        if (::sigaction(signal_number, &action, nullptr) != 0) return false;
    return true;
}

bool raise_resource_limits() {
    for (int resource : raised_limits) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(resource, &unlimited) == 0) continue;
        rlimit current{};
        if (::getrlimit(resource, &current) != 0) return false;
        current.rlim_cur = current.rlim_max;
        if (::setrlimit(resource, &current) != 0) return false;
    }
    return true;
}

/// Opens /dev/null as the standard stream `target`. The stream's old
/// descriptor goes first, so that this takes no descriptor beyond it: a run
/// without one to spare can still start its tools.
bool place_null(int target) {
    ::close(target);
    const int null_fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd == target || null_fd < 0) return null_fd == target;
    const bool placed = place_fd(null_fd, target);
    ::close(null_fd);
    return placed;
}

/// Gives the standard stream `target` its descriptor: `fd`, /dev/null, or
/// (inherit_stream) the one it has. The streams are placed in their order,
/// so that the lower ones are there when a higher one is opened.
bool place_stream(int fd, int target) {
    if (fd == inherit_stream) return true;
    if (fd == discard_stream) return place_null(target);
    if (fd == same_as_output) return place_fd(STDOUT_FILENO, target);
    return place_fd(fd, target);
}

/// Sets up the child and runs the program; on a failure the errno goes to
/// the parent and the child ends. Makes async-signal-safe calls only: the
/// child is a copy of the caller, every signal blocked, until the exec.
[[noreturn]] void become_program(const child_start& start) {
    const child_setup& setup = start.setup;
    const int failure_fd = out_of_the_way(start.failure_fd);
    if (start.failure_fd >= 0 && failure_fd < 0) ::_exit(127);
    auto fail = [failure_fd] { child_failed(failure_fd, 0); };
    if (!set_signal_dispositions(setup.ignored_signals)) fail();
    // The streams' descriptors are moved out of the way of the standard streams first.
    const int output = out_of_the_way(setup.output_fd);
    const int error = out_of_the_way(setup.error_fd);
    if ((setup.output_fd >= 0 && output < 0) || (setup.error_fd >= 0 && error < 0)) fail();
    if (setup.own_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail();
    if (setup.raise_limits && !raise_resource_limits()) fail();
    if (!close_the_rest_on_exec()) fail();
    for (int fd : setup.inherited_fds)
        if (fd > STDERR_FILENO && ::fcntl(fd, F_SETFD, 0) != 0) fail();
    if (!place_stream(discard_stream, STDIN_FILENO) || !place_stream(output, STDOUT_FILENO) ||
        !place_stream(error, STDERR_FILENO))
        fail();
    sigset_t no_signal;
    sigemptyset(&no_signal);
    ::sigprocmask(SIG_SETMASK, &no_signal, nullptr);
    ::execve(start.program, start.argv, environ);
    child_failed(failure_fd, 1);
}

/// Why `program` cannot be executed (an errno as execve would give it), 0
/// when it looks as if it can. Checked before the child is made, so that
/// even without a descriptor to report a failure through the usual ones are
/// known.
int unrunnable(const std::string& program) {
    struct stat file {};
    if (::stat(program.c_str(), &file) != 0) return errno;
    if (!S_ISREG(file.st_mode)) return EACCES;
    return ::access(program.c_str(), X_OK) == 0 ? 0 : errno;
}

/// The failure the child reported before its exec; none when the exec came
/// (or there was no descriptor to report through).
start_failure failure_of_start(int failure_read) {
    start_failure failure;
    if (failure_read < 0) return {};
    ssize_t n;
    do {
        n = ::read(failure_read, &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof failure)) return {};
    return failure;
}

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

// ---- The shell's words for an outcome ----

namespace {

/// A program the shell does not find (its status 127) rather than one it
/// cannot execute (126).
bool not_found_error(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

int shell_status_of(const child_outcome& outcome) {
    if (!outcome.started) {
        if (!outcome.exec_failed) return 255;
        return not_found_error(outcome.start_error) ? 127 : 126;
    }
    if (outcome.exited) return outcome.exit_status;
    return 128 + outcome.signal_number;
}

std::string shell_complaint(const std::string& program, const child_outcome& outcome) {
    if (!outcome.started) {
        if (!outcome.exec_failed) return "";
        const int error = outcome.start_error;
        const char* why = error == ENOENT || error == ENOTDIR ? "not found" : std::strerror(error);
        return "sh: 1: " + program + ": " + why + "\n";
    }
    if (outcome.exited || outcome.timed_out || outcome.signal_number == SIGINT ||
        outcome.signal_number == SIGPIPE)
        return "";
    const char* name = ::strsignal(outcome.signal_number);
    return std::string(name != nullptr ? name : "") + "\n";
}

// ---- child_process ----

child_process::child_process(const std::string& program, const std::vector<std::string>& argv,
                             const child_setup& setup) {
    if (setup.stopped_with_the_run) stop_children_on_signals();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    if (const int error = unrunnable(program); error != 0) {
        outcome_.exec_failed = true;
        outcome_.start_error = error;
        return;
    }
    // A failed step of the child's setup (or its exec) comes back through
    // this pipe; it closes at the exec. Without a descriptor to spare the
    // child is started all the same: a failure then shows as its status 127.
    int failure_fds[2] = {-1, -1};
    if (::pipe2(failure_fds, O_CLOEXEC) != 0) failure_fds[0] = failure_fds[1] = -1;
    unique_fd failure_read(failure_fds[0]), failure_write(failure_fds[1]);
    const child_start start{program.c_str(), args.data(), setup, failure_write.get()};

    // The child's setup is done between its fork and the exec with every
    // signal blocked: until the exec it runs with the caller's handlers. Its
    // group is tracked before any signal can come to the caller.
    flush_standard_streams();
    sigset_t every_signal, caller_mask;
    sigfillset(&every_signal);
    ::pthread_sigmask(SIG_SETMASK, &every_signal, &caller_mask);
    const pid_t pid = ::fork();
    if (pid == 0) become_program(start);
    const int fork_error = errno;
    const clock::time_point forked = clock::now();
    if (pid > 0 && setup.stopped_with_the_run) {
        // Also here, so that a kill of the group cannot come before the
        // child's own call (a session leader makes its group itself).
        if (!setup.own_session) ::setpgid(pid, pid);
        track_group(pid);
        tracked_ = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    failure_write.reset();
    if (pid < 0) {
        outcome_.start_error = fork_error;
        return;
    }
    pid_ = pid;
    running_ = true;
    const start_failure failure = failure_of_start(failure_read.get());
    if (failure.error != 0) {
        while (!reap(true)) {
        }
        outcome_ = {};
        outcome_.exec_failed = failure.exec_step != 0;
        outcome_.start_error = failure.error;
        return;
    }
    outcome_.started = true;
    outcome_.started_at = forked;
}

int child_process::end_fd() {
    // Opened only for a wait that needs it, so that a child whose end is
    // waited for otherwise holds no descriptor. Without one (an older kernel,
    // or no descriptor left) the end is looked for every few milliseconds.
    // The child is not reaped yet, so its number is still its own.
    if (!asked_for_end_fd_ && running_)
        process_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    asked_for_end_fd_ = true;
    return process_.get();
}

child_process::~child_process() {
    if (!running_) return;
    ::kill(-pid_, SIGKILL);
    reap_before(clock::now() + reap_after_kill);
    if (tracked_) untrack_group(pid_);
}

child_process::child_process(child_process&& other) noexcept
    : running_(std::exchange(other.running_, false)),
      pid_(other.pid_),
      tracked_(std::exchange(other.tracked_, false)),
      asked_for_end_fd_(other.asked_for_end_fd_),
      process_(std::move(other.process_)),
      outcome_(other.outcome_) {}

void child_process::note_status(int wait_status) {
    running_ = false;
    outcome_.ended_at = clock::now();
    if (WIFEXITED(wait_status)) {
        outcome_.exited = true;
        outcome_.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        outcome_.signal_number = WTERMSIG(wait_status);
    }
}

bool child_process::reap(bool block) {
    if (!running_) return true;
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (waited == 0 || (waited < 0 && errno == EINTR)) return false;
    if (waited == pid_) {
        note_status(status);
    } else {
        running_ = false;  // not ours to reap any more: it cannot be accounted for
        outcome_.started = false;
    }
    // Reaped, the group's number may be given to another process.
    if (tracked_) untrack_group(pid_);
    tracked_ = false;
    return true;
}

bool child_process::reap_before(clock::time_point until) {
    for (;;) {
        if (reap()) return true;
        const int ms = milliseconds_until(until);
        if (ms == 0) return false;
        if (end_fd() >= 0) {
            pollfd ended{process_.get(), POLLIN, 0};
            ::poll(&ended, 1, ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, reap_interval_ms)));
        }
    }
}

void child_process::stop_at_deadline() {
    if (!running_) return;
    outcome_.timed_out = true;
    // The child is not reaped yet, so the group's number is still its own.
    ::kill(-pid_, SIGKILL);
    if (reap_before(clock::now() + reap_after_kill)) return;
    running_ = false;  // left behind
    outcome_.ended_at = clock::now();
    if (tracked_) untrack_group(pid_);
    tracked_ = false;
}

child_outcome run_within(const std::string& program, const std::vector<std::string>& argv,
                         const child_setup& setup, std::chrono::milliseconds time_limit) {
    child_process child(program, argv, setup);
    const auto deadline = child.outcome().started_at + time_limit;
    if (child.outcome().started && !child.reap_before(deadline)) child.stop_at_deadline();
    return child.outcome();
}

// ---- Children read together ----

namespace {

/// One command of run_piped that runs: its child, its pipe while it is read,
/// and what was read but not handed on yet.
struct piped_child {
    std::size_t index;
    const piped_command& command;
    child_process child;
    unique_fd output;
    clock::time_point deadline;
    std::string pending;

    /// Hands on the complete pieces of `pending` (all of it at the end of
    /// the output); closes the pipe once no more is wanted.
    void hand_on(bool at_end) {
        const std::size_t most = std::max<std::size_t>(command.max_line_chars, 1);
        while (output.valid() && !pending.empty()) {
            const std::size_t end = pending.find('\n');
            std::size_t take = 0;
            if (end != std::string::npos && end < most)
                take = end + 1;
            else if (pending.size() >= most)
                take = most;
            else if (at_end)
                take = pending.size();
            else
                return;
            const std::string line = pending.substr(0, take);
            pending.erase(0, take);
            if (!command.take_line(line)) output.reset();
        }
        if (at_end) output.reset();
    }

    /// Reads what the pipe has.
    void read_some() {
        char buffer[4096];
        const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            hand_on(false);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            hand_on(true);
        }
    }
};

/// Starts a command with a pipe for its output. Nothing when it did not
/// start; its outcome says why.
std::unique_ptr<piped_child> start_piped(std::size_t index, const piped_command& command,
                                         child_outcome& outcome) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        outcome.start_error = errno;
        return nullptr;
    }
    unique_fd read_end(fds[0]), write_end(fds[1]);
    child_setup setup = command.setup;
    setup.output_fd = write_end.get();
    auto running = std::make_unique<piped_child>(
        piped_child{index,
                    command,
                    child_process(command.program, command.argv, setup),
                    std::move(read_end),
                    {},
                    {}});
    if (!running->child.outcome().started) {
        outcome = running->child.outcome();
        return nullptr;
    }
    running->deadline = running->child.outcome().started_at + command.time_limit;
    if (!command.take_line) running->output.reset();  // nothing is wanted
    return running;
}

/// The time from now to `until` for ppoll; at most `cap_ms` when that is
/// not negative.
timespec time_until(clock::time_point until, int cap_ms) {
    using namespace std::chrono;
    auto left = std::max(until - clock::now(), clock::duration::zero());
    if (cap_ms >= 0) left = std::min<clock::duration>(left, milliseconds(cap_ms));
    const auto ns = duration_cast<nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

/// One wait of the loop: for any pipe to be readable, any child whose pipe
/// is closed to end, any of the other children (`other_end_fds`) to end,
/// `until` or the nearest deadline. Gives, for each running
/// command in order, whether its pipe has something to read.
std::vector<bool> wait_for_any(std::list<std::unique_ptr<piped_child>>& running,
                               const std::vector<int>& other_end_fds, clock::time_point until) {
    std::vector<pollfd> watched;
    std::vector<int> pipe_entry;  // the entry in `watched` of each command's pipe; -1 for none
    watched.reserve(running.size() + other_end_fds.size());
    pipe_entry.reserve(running.size());
    clock::time_point nearest = until;
    int cap_ms = -1;
    for (const int end_fd : other_end_fds) {
        if (end_fd >= 0)
            watched.push_back({end_fd, POLLIN, 0});
        else
            cap_ms = reap_interval_ms;
    }
    const std::size_t first_pipe = watched.size();
    for (const auto& r : running) {
        nearest = std::min(nearest, r->deadline);
        pipe_entry.push_back(r->output.valid() ? static_cast<int>(watched.size() - first_pipe)
                                               : -1);
        if (r->output.valid())
            watched.push_back({r->output.get(), POLLIN, 0});
        else if (r->child.end_fd() >= 0)
            watched.push_back({r->child.end_fd(), POLLIN, 0});
        else
            cap_ms = reap_interval_ms;
    }
    const timespec timeout = time_until(nearest, cap_ms);
    const int ready = ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
    std::vector<bool> readable(running.size(), false);
    for (std::size_t i = 0; ready > 0 && i < pipe_entry.size(); ++i)
        readable[i] = pipe_entry[i] >= 0 &&
                      watched[first_pipe + static_cast<std::size_t>(pipe_entry[i])].revents != 0;
    return readable;
}

/// One step for a running command after a wait: reads its pipe when it is
/// `readable`, reaps the child once the pipe is closed, stops it at its
/// deadline. True when it is done.
bool step(piped_child& r, bool readable) {
    if (r.output.valid() && readable) r.read_some();
    if (!r.output.valid() && r.child.reap()) return true;
    if (clock::now() < r.deadline) return false;
    r.output.reset();
    r.child.stop_at_deadline();
    return true;
}

}  // namespace

struct piped_set::members {
    std::list<std::unique_ptr<piped_child>> running;
    std::vector<std::pair<std::size_t, child_outcome>> done;
};

piped_set::piped_set() : members_(std::make_unique<members>()) {}
piped_set::~piped_set() = default;

bool piped_set::start(std::size_t key, const piped_command& command, child_outcome& outcome) {
    std::unique_ptr<piped_child> started = start_piped(key, command, outcome);
    if (!started) return false;
    members_->running.push_back(std::move(started));
    return true;
}

std::size_t piped_set::running() const {
    return members_->running.size();
}

void piped_set::wait(const std::vector<int>& other_end_fds, clock::time_point until) {
    std::list<std::unique_ptr<piped_child>>& running = members_->running;
    const std::vector<bool> readable = wait_for_any(running, other_end_fds, until);
    std::size_t position = 0;
    for (auto it = running.begin(); it != running.end();) {
        if (!step(**it, readable[position++])) {
            ++it;
            continue;
        }
        members_->done.emplace_back((*it)->index, (*it)->child.outcome());
        it = running.erase(it);
    }
}

std::vector<std::pair<std::size_t, child_outcome>> piped_set::take_done() {
    return std::exchange(members_->done, {});
}

std::vector<child_outcome> run_piped(const std::vector<piped_command>& commands,
                                     std::size_t most_at_once) {
    std::vector<child_outcome> outcomes(commands.size());
    piped_set set;
    std::size_t next = 0;
    most_at_once = std::max<std::size_t>(most_at_once, 1);
    while (next < commands.size() || set.running() > 0) {
        while (set.running() < most_at_once && next < commands.size()) {
            const std::size_t index = next++;
            set.start(index, commands[index], outcomes[index]);
        }
        if (set.running() == 0) continue;
        set.wait({}, clock::time_point::max());
        for (const auto& [index, outcome] : set.take_done()) outcomes[index] = outcome;
    }
    return outcomes;
}

// ---- A program whose output goes into a file ----

namespace {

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

/// The echoes under way that hold SIGPIPE ignored, and its action before the
/// first of them. The action is the process's own, and programs echoed side
/// by side may end in any order: the first sets it, the last puts it back.
/// Process-wide as the action it guards is.
struct sigpipe_holders {
    int count = 0;
    struct sigaction previous {};
};
sigpipe_holders sigpipe_ignorers;

/// Ignores SIGPIPE while it lives, when `needed`: a console that has gone
/// away (a closed pipe) must not end this process while the child runs.
class sigpipe_ignored {
  public:
    explicit sigpipe_ignored(bool needed) : needed_(needed) {
        if (!needed_ || sigpipe_ignorers.count++ > 0) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &sigpipe_ignorers.previous);
    }
    ~sigpipe_ignored() {
        if (needed_ && --sigpipe_ignorers.count == 0)
            ::sigaction(SIGPIPE, &sigpipe_ignorers.previous, nullptr);
    }
    sigpipe_ignored(const sigpipe_ignored&) = delete;
    sigpipe_ignored& operator=(const sigpipe_ignored&) = delete;

  private:
    bool needed_;
};

}  // namespace

/// What a started echoed_program holds.
struct echoed_program::state {
    state(const std::string& program, const std::vector<std::string>& argv, int output_fd,
          int echo_fd, const program_setup& setup)
        : on_wake(setup.on_wake),
          // The child writes into the file itself, so that a console that is
          // slow or stopped holds up at most the display of its output,
          // never the child.
          child(program, argv,
                {.output_fd = output_fd,
                 .error_fd = same_as_output,
                 .own_session = setup.own_session,
                 .stopped_with_the_run = false,
                 .ignored_signals = setup.ignored_signals,
                 .raise_limits = setup.raise_limits,
                 .inherited_fds = setup.inherited_fds}),
          echo(output_fd, echo_fd) {
        if (child.outcome().started) no_sigpipe.emplace(echo_fd >= 0);
    }

    /// The caller's reaction may make system calls of its own: the wait's
    /// errno is kept across it.
    void woken() const {
        if (!on_wake) return;
        const int saved_errno = errno;
        on_wake();
        errno = saved_errno;
    }

    std::function<void()> on_wake;
    child_process child;
    std::optional<sigpipe_ignored> no_sigpipe;
    file_echo echo;
};

echoed_program::echoed_program(const std::string& program, const std::vector<std::string>& argv,
                               int output_fd, int echo_fd, const program_setup& setup)
    : state_(std::make_unique<state>(program, argv, output_fd, echo_fd, setup)),
      ended_(!state_->child.outcome().started) {}

echoed_program::~echoed_program() = default;
echoed_program::echoed_program(echoed_program&&) noexcept = default;

const child_outcome& echoed_program::outcome() const {
    return state_->child.outcome();
}

int echoed_program::end_fd() {
    return ended_ ? -1 : state_->child.end_fd();
}

bool echoed_program::step() {
    if (ended_) return true;
    state& s = *state_;
    if (!s.child.reap(false)) {
        s.woken();
        while (s.echo.show_some(0)) {
        }
        return false;
    }
    finish();
    return true;
}

child_outcome echoed_program::wait() {
    if (ended_) return outcome();
    state& s = *state_;
    // While echoing, the wait wakes every few milliseconds to show what the
    // file gained; otherwise only when the child ends or a signal comes (the
    // caller's handlers do not restart the wait).
    while (!s.child.reap(!s.echo.active())) {
        if (s.echo.active()) ::poll(nullptr, 0, echo_interval_ms);
        s.woken();
        while (s.echo.show_some(0)) {
        }
    }
    finish();
    return outcome();
}

void echoed_program::finish() {
    state& s = *state_;
    s.woken();
    // What is left, as long as the console takes some of it in time.
    while (s.echo.show_some(console_patience_ms)) {
    }
    s.no_sigpipe.reset();
    ended_ = true;
}

child_outcome run_program(const std::string& program, const std::vector<std::string>& argv,
                          int output_fd, int echo_fd, const program_setup& setup) {
    return echoed_program(program, argv, output_fd, echo_fd, setup).wait();
}

}  // namespace zorbex
