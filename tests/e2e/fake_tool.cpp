// One program that plays every outside tool zorbex runs on the fake server:
// the firmware tool (as mstflint and flint), mokutil, mst and getmlnxinfo. The
// basename of argv[0] picks the role (the executable's own file name when
// argv[0] names no known tool). Every call is recorded in the state directory
// named by ZORBEX_FAKE_STATE before the tool answers as the scenario says; the
// layout of that directory is in fake_state.h.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_state.h"
#include "support/fd_io.h"
#include "support/file_text.h"

using zorbex::base_name;
using zorbex::write_all;

namespace {

using namespace zorbex_e2e;

struct answer {
    std::string out;
    std::string err;
    int exit_status = 0;
    int signal = 0;
    int delay_ms = 0;
    bool endless = false;
    int busy_ms = 0;
};

int read_number(const std::string& path) {
    std::optional<std::string> text = zorbex::read_file_text(path);
    return text ? std::atoi(text->c_str()) : 0;
}

std::string executable_path() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Appends one call record. The whole record goes out in one write under a
// lock, so records of tools that run at the same time cannot interleave.
void record_call(const std::string& state, const std::string& role, const std::string& program,
                 int argc, char** argv) {
    std::vector<std::string> fields = {role, program};
    for (int i = 0; i < argc; ++i) fields.emplace_back(argv[i]);
    std::ostringstream record;
    record << call_marker << fields.size() << '\n';
    for (const std::string& f : fields) record << f.size() << ':' << f << '\n';

    int fd =
        ::open((state + "/" + calls_file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "fake %s: cannot record the call: %s\n", role.c_str(),
                     std::strerror(errno));
        std::exit(126);
    }
    ::flock(fd, LOCK_EX);
    write_all(fd, record.str());
    ::close(fd);
}

/// The scenario's answer for one command, when the state directory has one.
std::optional<answer> load_answer(const std::string& state, const std::string& tool,
                                  const std::string& command, const std::string& key) {
    std::string dir = state + "/" + tool + "/" + command + "/" + key;
    std::optional<std::string> out = zorbex::read_file_text(dir + "/out");
    if (!out) return std::nullopt;
    answer a;
    a.out = *out;
    a.err = zorbex::read_file_text(dir + "/err").value_or("");
    a.exit_status = read_number(dir + "/exit_status");
    a.signal = read_number(dir + "/signal");
    a.delay_ms = read_number(dir + "/delay_ms");
    a.endless = read_number(dir + "/endless") != 0;
    a.busy_ms = read_number(dir + "/busy_ms");
    return a;
}

// Gives the answer: waits, writes the texts and then exits with the status
// (after `on_success`, when the status is 0), or dies of the signal the way a
// crashing tool would.
[[noreturn]] void give(const answer& a, const std::function<void()>& on_success = {}) {
    if (a.busy_ms > 0) {
        const auto until = std::chrono::milliseconds(a.busy_ms);
        while (std::chrono::milliseconds(std::clock() * 1000 / CLOCKS_PER_SEC) < until) {
        }
    }
    if (a.delay_ms > 0) {
        timespec pause{a.delay_ms / 1000, (a.delay_ms % 1000) * 1000000L};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    write_all(STDOUT_FILENO, a.out);
    write_all(STDERR_FILENO, a.err);
    // A tool that never stops talking: it ends when nobody listens any more
    // (SIGPIPE, or the failed write where that is ignored).
    if (a.endless && !a.out.empty())
        while (write_all(STDOUT_FILENO, a.out)) {
        }
    if (a.signal != 0) {
        // No core file in the working directory, and the default action even
        // where a sanitizer runtime has put in a handler of its own.
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(a.signal, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, a.signal);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(a.signal);
    }
    if (a.exit_status == 0 && on_success) on_success();
    std::exit(a.exit_status);
}

/// The query output with the value of its first "FW Version" line replaced.
std::string with_firmware_version(const std::string& out, const std::string& version) {
    const std::size_t at = out.find("FW Version:");
    if (at == std::string::npos) return out;
    const std::size_t value = out.find_first_not_of(' ', at + 11);
    const std::size_t end = out.find('\n', at);
    if (value == std::string::npos || end == std::string::npos || value > end) return out;
    return out.substr(0, value) + version + out.substr(end);
}

/// Writes the marker that makes later queries show the burnt image.
void remember_burn(const std::string& state, const std::string& marker, const std::string& image) {
    ::mkdir((state + "/firmware").c_str(), 0755);
    ::mkdir((state + "/firmware/burnt").c_str(), 0755);
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, image);
    ::close(fd);
}

[[noreturn]] void fail(const std::string& out, const std::string& err) {
    give(answer{out, err, 1, 0, 0});
}

// The firmware tool: "[-s] [-y] -d ADDR q", "[-s] [-y] -d ADDR -i IMAGE b",
// "--help". Like the real tool it writes its errors to standard output.
[[noreturn]] void firmware_tool(const std::string& state, const std::string& role,
                                const std::vector<std::string>& args) {
    std::optional<std::string> device, image;
    std::string command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            give(answer{"    " + role + " [switches...] <command> [parameters...]\n", "", 0, 0, 0});
        } else if ((a == "-d" || a == "-i") && i + 1 < args.size()) {
            (a == "-d" ? device : image) = args[++i];
        } else if (a == "-s" || a == "-y") {
            // Quiet and assume-yes: the fake never asks anything.
        } else if (command.empty() && (a == "q" || a == "query" || a == "b" || a == "burn")) {
            command = a.substr(0, 1);
        } else {
            fail("-E- Invalid command or switch \"" + a + "\".\n", "");
        }
    }
    if (command.empty()) fail("-E- No command given. See " + role + " -h for usage.\n", "");
    if (!device) fail("-E- Missing device name. Use -d switch.\n", "");

    const std::string cannot_open = cannot_open_device_text(*device);
    const std::string key = address_key(*device);
    const std::string burnt_marker = state + "/firmware/burnt/" + key;
    if (command == "q") {
        std::optional<answer> query = load_answer(state, "firmware", "query", key);
        if (std::optional<std::string> burnt = zorbex::read_file_text(burnt_marker); burnt && query) {
            if (std::optional<answer> after = load_answer(state, "firmware", "query_after_burn", key))
                give(*after);
            // The tool is given "./nic_fw/" and the repository's name for the image.
            const std::string folder = "./nic_fw/";
            const std::string name =
                burnt->rfind(folder, 0) == 0 ? burnt->substr(folder.size()) : base_name(*burnt);
            if (std::optional<std::string> version =
                    zorbex::read_file_text(state + "/image_versions/" + image_key(name)))
                query->out = with_firmware_version(query->out, *version);
        }
        give(query.value_or(answer{cannot_open, "", 1, 0, 0}));
    }
    if (!image) fail("-E- Burn command needs an image. Use -i switch.\n", "");
    if (::access(image->c_str(), R_OK) != 0)
        fail("-E- Cannot open " + *image + ": " + std::strerror(errno) + "\n", "");
    give(load_answer(state, "firmware", "burn", key).value_or(answer{cannot_open, "", 1, 0, 0}),
         [&] { remember_burn(state, burnt_marker, *image); });
}

[[noreturn]] void mokutil(const std::string& state, const std::vector<std::string>& args) {
    if (args != std::vector<std::string>{"--sb-state"})
        fail("", "mokutil: the fake server knows only --sb-state\n");
    give(load_answer(state, "mokutil", "sb-state", any_address).value_or(answer{}));
}

[[noreturn]] void mst(const std::string& state, const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "status" && args[0] != "start"))
        fail("", "Usage: mst {start|status}\n");
    give(load_answer(state, "mst", args[0], any_address).value_or(answer{}));
}

[[noreturn]] void getmlnxinfo(const std::string& state, const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "imgfile") fail("", "Usage: getmlnxinfo imgfile ADDR\n");
    std::optional<answer> a = load_answer(state, "getmlnxinfo", "imgfile", address_key(args[1]));
    give(a ? *a : load_answer(state, "getmlnxinfo", "imgfile", any_address).value_or(answer{}));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = executable_path();
    std::string role = argc > 0 ? base_name(argv[0]) : "";
    auto known = [](const std::string& r) {
        return r == "mstflint" || r == "flint" || r == "mokutil" || r == "mst" ||
               r == "getmlnxinfo";
    };
    if (!known(role)) role = base_name(program);
    if (!known(role)) role = "unknown";

    const char* state_env = std::getenv(state_variable);
    if (state_env == nullptr || *state_env == '\0') {
        std::fprintf(stderr, "fake %s: %s is not set\n", role.c_str(), state_variable);
        return 126;
    }
    const std::string state = state_env;
    record_call(state, role, program, argc, argv);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (role == "mstflint" || role == "flint") firmware_tool(state, role, args);
    if (role == "mokutil") mokutil(state, args);
    if (role == "mst") mst(state, args);
    if (role == "getmlnxinfo") getmlnxinfo(state, args);
    std::fprintf(stderr, "fake tool: no role for \"%s\"\n", argc > 0 ? argv[0] : "");
    return 127;
}
