// Puts a pseudo-terminal in front of a program and types into it like a user:
//
//   terminal_driver PROGRAM [--make-executable] [--expect TEXT --type KEYS]... -- ARGS...
//
// runs PROGRAM (as argv[0] "zorbex", with ARGS) with its standard streams on
// the terminal, copies everything the terminal shows to standard output, and
// types each KEYS once the output so far shows its TEXT (after the previous
// one). Exits with the program's exit status (128 + signal when killed); 124
// when a TEXT was never shown, after saying so on standard error. With
// --make-executable PROGRAM is a file that has to be made executable first.

#include <fcntl.h>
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

using zorbex::write_all;

namespace {

struct step {
    std::string expect;
    std::string keys;
};

[[noreturn]] void usage() {
    std::fputs(
        "usage: terminal_driver PROGRAM [--make-executable] [--expect TEXT --type KEYS]... -- "
        "ARGS...\n",
        stderr);
    std::exit(2);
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
    std::vector<step> steps;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 4) {
        if (i + 3 >= argc || std::strcmp(argv[i], "--expect") != 0 ||
            std::strcmp(argv[i + 2], "--type") != 0)
            usage();
        steps.push_back({argv[i + 1], argv[i + 3]});
    }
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
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: every holder of the terminal has closed it
        shown.append(buffer, static_cast<std::size_t>(n));
        write_all(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
        while (next < steps.size()) {
            std::size_t at = shown.find(steps[next].expect, searched_from);
            if (at == std::string::npos) break;
            searched_from = at + steps[next].expect.size();
            write_all(master, steps[next].keys);
            ++next;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (next < steps.size()) {
        std::fprintf(stderr, "terminal_driver: never shown: \"%s\" (program status %d)\n",
                     steps[next].expect.c_str(), result);
        return 124;
    }
    return result;
}
