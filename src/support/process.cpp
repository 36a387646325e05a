#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/fd_io.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

namespace {

void flush_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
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

int run_shell(const std::string& command) {
    flush_standard_streams();
    return std::system(command.c_str());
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

    // With an echo the child writes into a pipe, and the parent copies what
    // arrives to both places; without one it writes to the file directly.
    unique_fd pipe_read, pipe_write;
    if (echo_fd >= 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
        pipe_read.reset(fds[0]);
        pipe_write.reset(fds[1]);
    }
    int child_fd = echo_fd >= 0 ? pipe_write.get() : output_fd;

    flush_standard_streams();
    pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        bool ready = true;
        if (setup.own_session) {
            // The caller's signal handlers are not the child's: exec resets
            // caught signals to their defaults, ignored ones stay ignored.
            ready = ::setsid() >= 0;
            int no_input = ::open("/dev/null", O_RDONLY);
            ready = ready && no_input >= 0 && ::dup2(no_input, STDIN_FILENO) >= 0;
            if (no_input > STDIN_FILENO) ::close(no_input);
        }
        if (ready && ::dup2(child_fd, STDOUT_FILENO) >= 0 && ::dup2(child_fd, STDERR_FILENO) >= 0)
            ::execv(program.c_str(), args.data());
        // Not started. The child ends at once, without destructors; the
        // argument array, which nothing else points to, is given back first.
        std::vector<char*>().swap(args);
        _exit(1);
    }
    outcome.started = true;

    if (echo_fd >= 0) {
        pipe_write.reset();
        // A console that has gone away (a closed pipe) must not end this
        // process while the child runs: the child would then die writing to
        // it, in the middle of its work. Its output still reaches the file.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        bool echoing = true;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(pipe_read.get(), buffer, sizeof buffer);
            woken();
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            write_all(output_fd, std::string_view(buffer, static_cast<std::size_t>(n)));
            if (echoing)
                echoing = write_all(echo_fd, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        ::sigaction(SIGPIPE, &previous, nullptr);
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
        woken();
    } while (waited < 0 && errno == EINTR);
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
