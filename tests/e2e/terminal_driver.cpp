// Puts a pseudo-terminal in front of a program and types into it like a user:
//
//   terminal_driver PROGRAM [--make-executable] [WHEN ACTION]... -- ARGS...
//
//   WHEN:   --expect TEXT          the terminal has shown TEXT (after the
//                                  previous step's TEXT)
//           --expect-in FILE TEXT  FILE (relative to the working directory)
//                                  holds TEXT
//   ACTION: --type KEYS            type KEYS (Ctrl-C is "\x03": the terminal
//                                  sends SIGINT to its foreground process group)
//           --signal N             send signal N to the program alone
//           --hang-up              close the terminal, as when its window is
//                                  closed: the kernel sends SIGHUP to the
//                                  program (the session's leader), and the
//                                  driver sends SIGHUP to its process group,
//                                  as a login shell does for its jobs; no step
//                                  can follow
//
// runs PROGRAM (as argv[0] "zorbex", with ARGS) with its standard streams on
// the terminal, copies everything the terminal shows to standard output, and
// takes each step's ACTION once its WHEN holds, one step after the other.
// Exits with the program's exit status (128 + signal when killed); 124 when a
// WHEN never held, after saying so on standard error. With --make-executable
// PROGRAM is a file that has to be made executable first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/fd_io.h"
#include "support/file_text.h"

using zorbex::write_all;

namespace {

enum class action { type, signal, hang_up };

struct step {
    std::string file;  ///< empty: the terminal
    std::string expect;
    action what = action::type;
    std::string keys;
    int signal = 0;
};

[[noreturn]] void usage() {
    std::fputs(
        "usage: terminal_driver PROGRAM [--make-executable] [WHEN ACTION]... -- ARGS...\n"
        "  WHEN: --expect TEXT | --expect-in FILE TEXT\n"
        "  ACTION: --type KEYS | --signal N | --hang-up\n",
        stderr);
    std::exit(2);
}

/// Reads the steps from argv[i] on, up to "--"; `i` ends at the "--".
std::vector<step> parse_steps(int argc, char** argv, int& i) {
    std::vector<step> steps;
    auto word = [&](int at) -> std::string {
        if (at >= argc) usage();
        return argv[at];
    };
    while (i < argc && std::strcmp(argv[i], "--") != 0) {
        step next;
        const std::string when = word(i);
        if (when == "--expect") {
            next.expect = word(i + 1);
            i += 2;
        } else if (when == "--expect-in") {
            next.file = word(i + 1);
            next.expect = word(i + 2);
            i += 3;
        } else {
            usage();
        }
        const std::string what = word(i);
        if (what == "--type") {
            next.keys = word(i + 1);
            i += 2;
        } else if (what == "--signal") {
            next.what = action::signal;
            next.signal = std::atoi(word(i + 1).c_str());
            i += 2;
        } else if (what == "--hang-up") {
            next.what = action::hang_up;
            i += 1;
        } else {
            usage();
        }
        steps.push_back(std::move(next));
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string program = argv[1];
    int i = 2;
    if (i < argc && std::strcmp(argv[i], "--make-executable") == 0) {
        ::chmod(program.c_str(), 0755);
        ++i;
    }
    std::vector<step> steps = parse_steps(argc, argv, i);
    if (i >= argc) usage();
    // Under ZORBEX_E2E_WRAPPER (a memory checker, for example) the program
    // runs as that command's last word, as the fake server runs it.
    std::vector<std::string> wrapper;
    std::istringstream wrapper_words(
        std::getenv("ZORBEX_E2E_WRAPPER") ? std::getenv("ZORBEX_E2E_WRAPPER") : "");
    for (std::string word; wrapper_words >> word;) wrapper.push_back(word);
    std::vector<char*> child_argv;
    for (std::string& word : wrapper) child_argv.push_back(word.data());
    child_argv.push_back(wrapper.empty() ? const_cast<char*>("zorbex")
                                         : const_cast<char*>(program.c_str()));
    for (++i; i < argc; ++i) child_argv.push_back(argv[i]);
    child_argv.push_back(nullptr);

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("terminal_driver: pseudo-terminal");
        return 125;
    }
    const std::string slave_name = ::ptsname(master);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    ::ioctl(master, TIOCSWINSZ, &size);

    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("terminal_driver: fork");
        return 125;
    }
    if (pid == 0) {
        // A session of its own with the terminal as controlling terminal, like a login.
        ::setsid();
        int slave = ::open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(125);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) ::close(slave);
        if (wrapper.empty())
            ::execv(program.c_str(), child_argv.data());
        else
            ::execvp(wrapper[0].c_str(), child_argv.data());
        _exit(127);
    }

    std::string shown;
    std::size_t next = 0, searched_from = 0;
    bool hung_up = false;
    // Takes the steps whose condition holds now; false once the terminal is closed.
    auto take_steps = [&]() {
        while (next < steps.size()) {
            const step& s = steps[next];
            if (s.file.empty()) {
                std::size_t at = shown.find(s.expect, searched_from);
                if (at == std::string::npos) return true;
                searched_from = at + s.expect.size();
            } else if (zorbex::read_file_text(s.file).value_or("").find(s.expect) ==
                       std::string::npos) {
                return true;
            }
            ++next;
            switch (s.what) {
                case action::type:
                    write_all(master, s.keys);
                    break;
                case action::signal:
                    ::kill(pid, s.signal);
                    break;
                case action::hang_up:
                    ::close(master);
                    ::kill(-pid, SIGHUP);
                    return false;
            }
        }
        return true;
    };
    char buffer[4096];
    for (;;) {
        if (!take_steps()) {
            hung_up = true;
            break;
        }
        // A file is looked at again every few milliseconds; the terminal
        // wakes the loop when it shows something.
        const bool watching_file = next < steps.size() && !steps[next].file.empty();
        pollfd terminal{master, POLLIN, 0};
        int ready = ::poll(&terminal, 1, watching_file ? 5 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: every holder of the terminal has closed it
        shown.append(buffer, static_cast<std::size_t>(n));
        write_all(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!hung_up) ::close(master);
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (next < steps.size()) {
        std::fprintf(stderr, "terminal_driver: never shown%s%s: \"%s\" (program status %d)\n",
                     steps[next].file.empty() ? "" : " in ", steps[next].file.c_str(),
                     steps[next].expect.c_str(), result);
        return 124;
    }
    return result;
}
