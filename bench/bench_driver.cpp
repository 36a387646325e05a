// The benchmark's compiled helper (scripts/benchmark runs it on a simulated
// server):
//
//   bench_driver measure PROGRAM [ARG...]
//       Runs PROGRAM once, its standard input from /dev/null and its output to
//       /dev/null, and prints "MICROSECONDS PEAK_KIB STATUS": the wall-clock
//       time, the largest resident set of the program or of any process it
//       waited for, and its exit status (128 + the signal when a signal ended it).
//
//   bench_driver floor -c ADDRESS...
//   bench_driver floor -s ADDRESS=IMAGE...
//       The floor: the outside tool calls that `zorbex -c` and `zorbex -s` make
//       on such a server, run back to back with nothing else. The SecureBoot
//       query and one query per adapter, each through the shell and read to
//       its end; for -s then one burn per adapter, started without a shell with
//       the argument vector zorbex gives it, its output into one file in /tmp.
//       Exits with 1 when a call fails.

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace {

using zorbex::unique_fd;

struct pipe_closer {
    void operator()(std::FILE* f) const { pclose(f); }
};
using unique_pipe = std::unique_ptr<std::FILE, pipe_closer>;

bool exited_well(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Runs the command line through the shell and reads its output to the end;
/// true when it exited with status 0.
bool shell_call(const std::string& command) {
    unique_pipe stream(popen(command.c_str(), "r"));
    if (!stream) return false;
    char line[512];
    while (std::fgets(line, sizeof line, stream.get()) != nullptr) {
    }
    return exited_well(pclose(stream.release()));
}

/// Starts the program with this argument vector (argv[0] included), its
/// standard input from `input_fd` when that is not negative and its output to
/// `output_fd`. Returns the child's process id, or -1 when none was made.
pid_t start_child(const std::vector<std::string>& argv, const std::string& program, int input_fd,
                  int output_fd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if ((input_fd < 0 || ::dup2(input_fd, STDIN_FILENO) >= 0) &&
            ::dup2(output_fd, STDOUT_FILENO) >= 0 && ::dup2(output_fd, STDERR_FILENO) >= 0)
            ::execv(program.c_str(), args.data());
        _exit(127);
    }
    return pid;
}

/// Waits for the child; its wait status, and its resource use when asked.
int wait_for(pid_t pid, rusage* usage = nullptr) {
    int status = 0;
    while (::wait4(pid, &status, 0, usage) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int print_usage() {
    std::fputs(
        "Usage: bench_driver measure PROGRAM [ARG...]\n"
        "       bench_driver floor -c ADDRESS...\n"
        "       bench_driver floor -s ADDRESS=IMAGE...\n",
        stderr);
    return 2;
}

int measure(const std::vector<std::string>& argv) {
    unique_fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    unique_fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_in.valid() || !null_out.valid()) return 1;

    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = start_child(argv, argv[0], null_in.get(), null_out.get());
    if (pid < 0) return 1;
    rusage usage{};
    int status = wait_for(pid, &usage);
    if (status == -1) return 1;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const long long micros =
        (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %ld %d\n", micros, usage.ru_maxrss, exit_status);
    return 0;
}

int run_floor(const std::string& mode, const std::vector<std::string>& adapters) {
    bool ok = shell_call("/usr/bin/mokutil --sb-state");
    std::vector<std::string> addresses, images;
    for (const std::string& a : adapters) {
        const std::size_t equals = mode == "-s" ? a.find('=') : std::string::npos;
        addresses.push_back(a.substr(0, equals));
        images.push_back(equals == std::string::npos ? "" : a.substr(equals + 1));
    }
    for (const std::string& address : addresses) {
        // The version and the PSID come from one query.
        ok = shell_call("./nic_fw/mstflint -d '" + address + "' q 2>&1") && ok;
    }
    if (mode == "-s") {
        char name[] = "/tmp/floorXXXXXX";
        unique_fd output(::mkostemp(name, O_CLOEXEC));
        if (!output.valid()) return 1;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            pid_t pid = start_child(
                {"mstflint", "-s", "-y", "-d", addresses[i], "-i", "./nic_fw/" + images[i], "b"},
                "./nic_fw/mstflint", -1, output.get());
            ok = pid >= 0 && exited_well(wait_for(pid)) && ok;
        }
        ::unlink(name);
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() >= 2 && args[0] == "measure")
        return measure(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args.size() >= 2 && args[0] == "floor" && (args[1] == "-c" || args[1] == "-s"))
        return run_floor(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    return print_usage();
}
