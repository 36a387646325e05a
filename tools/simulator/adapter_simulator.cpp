// The adapter simulator: one program that stands in, on a simulated server,
// for the outside tools zorbex runs. The basename of argv[0] picks the role:
//
//   mstflint, flint  the firmware tool: "[-s] [-y] -d ADDR q" (query),
//                    "[-s] [-y] -d ADDR -i IMAGE b" (burn), "--help"
//   getmlnxinfo      "imgfile ADDR": "simulated-server#IMAGE", or "0" when the
//                    adapter names no image
//   mokutil          "--sb-state": SecureBoot is disabled
//
// State. The environment variable ZORBEX_SIMULATOR_STATE names the state
// directory (a relative path is taken from the working directory). It holds
// one file per simulated adapter, named by its PCI address, for example
// "0000:05:00.0"; an address without a file is a device the tool cannot open.
// The file is made of "key=value" lines; '#' starts a comment line:
//
//   fw_version=16.35.1012   installed firmware, major.minor.release (required)
//   psid=MT_0000000008      the board's PSID (required)
//   burn=succeeds           how a burn ends: succeeds, fails (exit status 1)
//                           or killed (the tool dies of SIGKILL halfway)
//   burn_ms=3000            how long a burn takes, 0 for none (default 3000)
//   query_ms=800            how long a query takes before it answers (default 0)
//   base_mac=0002c9000000   shown by the query as "Base MAC" (optional; the
//                           default is made of the address's digits, so that
//                           each address is a card of its own: functions of
//                           one card show the same)
//   image_name=fw.bin       what getmlnxinfo answers for the adapter (optional)
//   burnt=./nic_fw/fw.bin   written by a successful burn: the image burnt
//   running_version=16.35.1012
//                           the firmware that runs until a reboot loads the
//                           one on the flash; the query shows it as
//                           "FW Version(Running)" while it differs from
//                           fw_version. Written by a successful burn (the
//                           version the flash held, unless a line is there)
//   burn=writes_nothing     a further way for a burn to end: the tool prints
//                           its success and exits 0, but the flash keeps
//                           what it held
//
// A successful burn sets fw_version to the image's version and burnt to the
// image path, and keeps every other line of the file as it was; it does so
// in the state file of every adapter that shows the same Base MAC, the
// functions of one card sharing its flash.
//
// Reboot. "adapter_simulator --reboot" (under any name but a tool's) is the
// simulated server's reboot: every adapter then runs the firmware on its
// flash, so the running_version lines of the state files are removed.
//
// Images. A firmware image is a small text file in the same format that
// states its version and the PSID of the board it is made for:
//
//   fw_version=16.35.2000
//   psid=MT_0000000008
//
// An image whose PSID differs from the adapter's is refused with the PSID
// mismatch error and exit status 1, before anything is burnt. Like the real
// tool, the firmware tool writes its errors to standard output.
//
// Every call reads one small file and, for a successful burn, writes one;
// with burn_ms=0 and query_ms=0 nothing waits, so a server of many adapters
// answers at once.
//
// Burn times. When ZORBEX_SIMULATOR_BURN_TIMES names a file (a relative path
// is taken from the working directory), each burn appends a line when it
// starts and one when it ends (a killed burn has no end):
//
//   start 0000:05:00.0 123456789
//   end 0000:05:00.0 126456789
//
// the number being the time in microseconds of CLOCK_MONOTONIC, which every
// process of the machine shares, so that a test can set the burn against what
// other programs recorded.
//
// Query times. ZORBEX_SIMULATOR_QUERY_TIMES names a file in the same way and
// format, to which each query of an adapter that exists appends its start and
// its end (after the answer was written).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulated_adapter.h"
#include "support/fd_io.h"
#include "support/file_text.h"

using zorbex::base_name;
using zorbex::write_all;

namespace {

using namespace zorbex_simulator;

constexpr const char* state_variable = "ZORBEX_SIMULATOR_STATE";
constexpr const char* burn_times_variable = "ZORBEX_SIMULATOR_BURN_TIMES";
constexpr const char* query_times_variable = "ZORBEX_SIMULATOR_QUERY_TIMES";

/// Appends "EVENT ADDRESS MICROSECONDS" to the file that `variable` names, when it names one.
void record_time(const char* variable, const char* event, const std::string& address) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const std::string line =
        std::string(event) + " " + address + " " + std::to_string(now.count()) + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

[[noreturn]] void finish(const std::string& out, const std::string& err, int status) {
    write_all(STDOUT_FILENO, out);
    write_all(STDERR_FILENO, err);
    std::exit(status);
}

/// Replaces the file in one step, so that a reader never sees half of it.
bool replace_file(const std::string& path, const std::string& text) {
    const std::string staged = path + ".new-" + std::to_string(::getpid());
    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(staged.c_str(), path.c_str()) == 0) return true;
    ::unlink(staged.c_str());
    return false;
}

/// The state directory; nothing when the variable is not set.
std::optional<std::string> state_dir() {
    const char* dir = std::getenv(state_variable);
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::string(dir);
}

struct loaded_adapter {
    std::string address;
    std::string path;
    std::string text;
    adapter_state state;
};

/// The adapter at this address; nothing when there is none. A state file that
/// does not parse is a mistake in the simulated server, reported as such.
std::optional<loaded_adapter> load_adapter(const std::string& role, const std::string& address) {
    std::optional<std::string> dir = state_dir();
    if (!dir)
        finish("", role + " (simulator): " + state_variable + " names no state directory\n", 1);
    if (!is_device_address(address)) return std::nullopt;
    loaded_adapter a;
    a.address = address;
    a.path = *dir + "/" + address;
    std::optional<std::string> text = zorbex::read_file_text(a.path);
    if (!text) return std::nullopt;
    a.text = *text;
    std::string error;
    std::optional<adapter_state> state = parse_adapter(a.text, error);
    if (!state) finish("", role + " (simulator): " + a.path + ": " + error + "\n", 1);
    a.state = *state;
    if (!setting(a.text, "base_mac")) a.state.base_mac = own_base_mac(address);
    return a;
}

/// The adapter and every other one of the state directory that shows the
/// same Base MAC: the functions of its card.
std::vector<loaded_adapter> functions_of_card(const std::string& role,
                                              const loaded_adapter& adapter) {
    std::vector<loaded_adapter> functions{adapter};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*state_dir(), error)) {
        const std::string name = entry.path().filename().string();
        if (name == adapter.address || !is_device_address(name) || !entry.is_regular_file())
            continue;
        std::optional<loaded_adapter> other = load_adapter(role, name);
        if (other && other->state.base_mac == adapter.state.base_mac) functions.push_back(*other);
    }
    return functions;
}

/// Runs the burn through its progress steps, spread over burn_ms.
void run_progress(const burn_plan& plan, int burn_ms) {
    if (plan.last_percent < 0) return;
    if (burn_ms == 0) {
        std::string all;
        if (plan.show_progress)
            for (int percent = 0; percent <= plan.last_percent; ++percent)
                all += progress_step(percent);
        write_all(STDOUT_FILENO, all);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int percent = 0; percent <= plan.last_percent; ++percent) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(burn_ms * percent / 100));
        if (plan.show_progress) write_all(STDOUT_FILENO, progress_step(percent));
    }
}

[[noreturn]] void burn(const std::string& role, const loaded_adapter& adapter,
                       const std::string& image_path, bool silent) {
    std::optional<std::string> image_text = zorbex::read_file_text(image_path);
    if (!image_text) {
        const std::string reason = std::strerror(errno);
        finish("-E- Cannot open " + image_path + ": " + reason + "\n", "", 1);
    }
    std::optional<image_info> image = parse_image(*image_text);
    if (!image)
        finish("-E- " + image_path + " is not a firmware image: it states no fw_version and psid\n",
               "", 1);

    const burn_plan plan = plan_burn(adapter.state, *image, silent);
    record_time(burn_times_variable, "start", adapter.address);
    write_all(STDOUT_FILENO, plan.before);
    run_progress(plan, adapter.state.burn_ms);
    if (plan.killed) {
        ::kill(::getpid(), SIGKILL);
        std::abort();  // not reached
    }
    if (plan.takes_image) {
        // The functions of one card share its flash: each of them holds the
        // image now.
        for (const loaded_adapter& function : functions_of_card(role, adapter)) {
            std::string text =
                with_setting(function.text, "fw_version", version_text(image->version));
            text = with_setting(text, "burnt", image_path);
            // What ran before keeps running until the simulated reboot.
            if (!function.state.running)
                text = with_setting(text, "running_version", version_text(function.state.version));
            if (!replace_file(function.path, text))
                finish("\n-E- " + role + " (simulator): cannot save " + function.path + ": " +
                           std::strerror(errno) + "\n",
                       "", 1);
        }
    }
    write_all(STDOUT_FILENO, plan.after);
    record_time(burn_times_variable, "end", adapter.address);
    finish("", "", plan.exit_status);
}

[[noreturn]] void firmware_tool(const std::string& role, const std::vector<std::string>& args) {
    std::optional<std::string> device, image;
    std::string command;
    bool silent = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            finish("    " + role + " [switches...] <command> [parameters...]\n", "", 0);
        } else if ((a == "-d" || a == "-i") && i + 1 < args.size()) {
            (a == "-d" ? device : image) = args[++i];
        } else if (a == "-s") {
            silent = true;
        } else if (a == "-y") {
            // Assume yes: the simulator never asks.
        } else if (command.empty() && (a == "q" || a == "query" || a == "b" || a == "burn")) {
            command = a.substr(0, 1);
        } else {
            finish("-E- Invalid command or switch \"" + a + "\".\n", "", 1);
        }
    }
    if (command.empty()) finish("-E- No command given. See " + role + " -h for usage.\n", "", 1);
    if (!device) finish("-E- Missing device name. Use -d switch.\n", "", 1);
    if (command == "b" && !image)
        finish("-E- Burn command needs an image. Use -i switch.\n", "", 1);

    std::optional<loaded_adapter> adapter = load_adapter(role, *device);
    if (!adapter) finish(cannot_open_device_text(*device), "", 1);
    if (command == "q") {
        record_time(query_times_variable, "start", adapter->address);
        std::this_thread::sleep_for(std::chrono::milliseconds(adapter->state.query_ms));
        write_all(STDOUT_FILENO, query_output(adapter->state));
        record_time(query_times_variable, "end", adapter->address);
        finish("", "", 0);
    }
    burn(role, *adapter, *image, silent);
}

[[noreturn]] void getmlnxinfo(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "imgfile")
        finish("", "Usage: getmlnxinfo imgfile ADDR\n", 1);
    std::optional<loaded_adapter> adapter = load_adapter("getmlnxinfo", args[1]);
    if (!adapter || !adapter->state.image_name) finish("0\n", "", 0);
    finish("simulated-server#" + *adapter->state.image_name + "\n", "", 0);
}

[[noreturn]] void mokutil(const std::vector<std::string>& args) {
    if (args != std::vector<std::string>{"--sb-state"})
        finish("", "mokutil (simulator): only --sb-state is known\n", 1);
    finish("SecureBoot disabled\n", "", 0);
}

/// The simulated reboot: the running_version lines go from every state file.
[[noreturn]] void reboot() {
    std::optional<std::string> dir = state_dir();
    if (!dir) finish("", std::string("reboot (simulator): ") + state_variable + " is not set\n", 1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, error)) {
        const std::string name = entry.path().filename().string();
        if (!is_device_address(name) || !entry.is_regular_file()) continue;
        std::optional<std::string> text = zorbex::read_file_text(entry.path().string());
        if (text && !replace_file(entry.path().string(), without_setting(*text, "running_version")))
            finish("", "reboot (simulator): cannot save " + entry.path().string() + "\n", 1);
    }
    if (error) finish("", "reboot (simulator): cannot read " + *dir + ": " + error.message() + "\n", 1);
    finish("", "", 0);
}

const char* const usage =
    "Usage: run a copy or link of this program named mstflint, flint, getmlnxinfo or mokutil.\n"
    "It answers as that tool would on a simulated server whose adapters are described by\n"
    "the files in the directory that ZORBEX_SIMULATOR_STATE names (see the top of\n"
    "tools/simulator/adapter_simulator.cpp). Under any other name, --reboot is the\n"
    "simulated server's reboot: every adapter then runs the firmware on its flash.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 0 ? base_name(argv[0]) : "";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (role == "mstflint" || role == "flint") firmware_tool(role, args);
    if (role == "getmlnxinfo") getmlnxinfo(args);
    if (role == "mokutil") mokutil(args);
    if (args.size() == 1 && args[0] == "--reboot") reboot();
    const bool asked = args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
    finish(asked ? usage : "", asked ? "" : usage, asked ? 0 : 2);
}
