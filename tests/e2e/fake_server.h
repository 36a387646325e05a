#pragma once

// Runs the real zorbex binary on a fake server: a test describes the server
// (PCI devices, what the outside tools answer, the repository, the files in
// the working directory), run_zorbex() shows it to the program inside a
// private mount namespace, and the result holds everything the run produced.
//
//     scenario s;
//     s.add_adapter("0000:05:00.0", "16.35.1012");
//     s.repository_xml = repository_document({{.rom = "16.35.2000", .fw_file = "fw.bin"}});
//     s.repository_files["fw.bin"] = "image";
//     s.args = {"-y"};
//     run_result r = run_zorbex(s);
//     EXPECT_EQ(r.exit_status, 0) << r;

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorbex_e2e {

/// The board every default below describes, so that a default device, its
/// firmware tool answer and a default repository entry belong together.
inline constexpr const char* default_psid = "MT_0000000008";

/// What one command of a fake outside tool does: it waits delay_ms, writes
/// `out` and `err`, then exits with exit_status or, when `signal` is not 0,
/// dies of that signal (after busy_ms of CPU time, when set). With `endless`
/// it writes `out` again and again
/// instead, until a write fails (its reader has gone) or it is killed.
struct tool_answer {
    std::string out{};
    std::string err{};
    int exit_status = 0;
    int signal = 0;
    int delay_ms = 0;
    bool endless = false;
    /// CPU time spent (busy, not asleep) before the answer.
    int busy_ms = 0;
};

/// One PCI function under /sys/bus/pci/devices.
struct fake_pci_device {
    std::string address{};  ///< directory name, for example "0000:05:00.0"
    unsigned vendor = 0x15b3;
    unsigned device = 0x1017;
    unsigned subsystem_vendor = 0x15b3;
    unsigned subsystem_device = 0x0006;
    unsigned class_code = 0x020000;  ///< class, subclass, programming interface
    /// Files left out of the directory, for example {"subsystem_device"}.
    std::vector<std::string> missing_files{};
    /// A virtual function's physical function: the address its physfn link names.
    std::string physical_function{};
    /// Files whose content replaces the generated one, or further files.
    std::map<std::string, std::string> files{};
};

// ---- Firmware tool answers ----

/// "Label:" padded with blanks so that the value starts at column 24, the
/// value and a line end: one line of the firmware tool's query output.
std::string query_line(std::string_view label, std::string_view value);

/// A complete query output of a board with this version and PSID, the two
/// lines among the others the real tool prints. It shows no base GUID or MAC
/// ("N/A"), so that no two adapters count as functions of one card.
std::string standard_query_output(std::string_view version, std::string_view psid = default_psid);

/// A successful burn: progress rewritten with carriage returns, "- OK", the
/// signature line and the reboot hint; exit status 0.
tool_answer burn_succeeds();
/// A failed burn with this output on standard output.
tool_answer burn_fails(int exit_status, std::string out);
/// The tool's refusal of an image made for another board; exit status 1.
tool_answer psid_mismatch(std::string_view flash_psid, std::string_view image_psid);
/// A tool that dies of `signal` in the middle of the burn.
tool_answer killed_by(int signal);
/// The tool's answer for a device it cannot open; exit status 1. Addresses
/// that the scenario does not list get this answer to every command.
tool_answer cannot_open_device(std::string_view address);

/// What the firmware tools (./nic_fw/mstflint and /usr/bin/flint alike)
/// answer for one device address.
struct fake_adapter {
    tool_answer query{};                 ///< "-d ADDR q"
    tool_answer burn = burn_succeeds();  ///< "-d ADDR -i IMAGE b"; the image must exist
    /// "-d ADDR q" once a burn has ended with exit status 0. When not set,
    /// `query` with its "FW Version" showing the version that the repository
    /// gives the burnt image (its rom, by the image's file name), as a flash
    /// that took the image does; an image the repository does not name
    /// leaves the answer as it was.
    std::optional<tool_answer> query_after_burn{};
};

/// A board with this firmware: standard query output, exit status 0.
fake_adapter adapter_with_firmware(std::string_view version, std::string_view psid = default_psid);

// ---- Other tools ----

/// mokutil --sb-state answers.
tool_answer secure_boot_enabled();
tool_answer secure_boot_disabled();
tool_answer no_efi_variables();  ///< what a machine without EFI says

/// /usr/bin/mst: "mst status" and "mst start".
struct fake_mst {
    tool_answer status{};
    tool_answer start{};
};

/// ./getmlnxinfo: "getmlnxinfo imgfile ADDR" prints "0" (no image known) or
/// "server#image" as its one line.
struct fake_getmlnxinfo {
    tool_answer answer{.out = "0\n"};                 ///< for addresses not listed below
    std::map<std::string, tool_answer> by_address{};  ///< by the address argument
};

// ---- Repository ----

/// One image in nic_fw/NICFWData.xml. The defaults fit the default device.
struct repository_entry {
    std::string name = "Dual-port adapter";
    std::string venid = "15B3";
    std::string devid = "1017";
    std::string subvenid = "15B3";
    std::string psid = default_psid;
    std::string subdevid = "0006";
    std::string rom{};
    std::string fw_file{};
};

/// One element with the attributes name, venid, devid, subvenid, PSID,
/// subdevid, rom and fwFile, in that order, values escaped for XML.
std::string repository_element(const repository_entry& entry);
/// A document holding one element per entry.
std::string repository_document(const std::vector<repository_entry>& entries);

// ---- The scenario ----

struct scenario {
    /// zorbex's arguments after argv[0] (which is always "zorbex").
    std::vector<std::string> args;
    /// Standard input; its end follows the text.
    std::string stdin_text;
    /// The program starts with standard input closed instead (stdin_text unused).
    bool stdin_closed = false;

    std::vector<fake_pci_device> devices;
    /// What the firmware tools answer, by device address.
    std::map<std::string, fake_adapter> adapters;

    /// nic_fw/NICFWData.xml; no file when not set.
    std::optional<std::string> repository_xml;
    /// Further files in nic_fw/ (the images), by name.
    std::map<std::string, std::string> repository_files;
    /// Whether nic_fw/mstflint exists (the fake firmware tool).
    bool repository_tool = true;

    // /usr/bin. A tool that is not set is absent, also on a machine that has
    // the real one installed.
    std::optional<tool_answer> mokutil;  ///< the answer to "--sb-state"
    std::optional<fake_mst> mst;
    bool flint = false;  ///< /usr/bin/flint, answering as `adapters` says

    /// ./getmlnxinfo; absent when not set.
    std::optional<fake_getmlnxinfo> getmlnxinfo;

    /// Further files in the working directory before the run, by relative
    /// path (a previous mstflint.log, a report to apply). A path ending in
    /// '/' makes a directory.
    std::map<std::string, std::string> work_files;
    /// Permission bits of files of work_files; 0644 for those not named.
    std::map<std::string, unsigned> work_modes;
    /// Symbolic links in the working directory before the run: their
    /// targets by relative path, for example {"out.xml", "/dev/null"}.
    std::map<std::string, std::string> work_links;
    /// FIFOs in the working directory before the run, by relative path. The
    /// fixture holds each one open for reading during every run and collects
    /// what is written into it (run_result::fifo_output).
    std::set<std::string> work_fifos;
    /// A shell command that the test process runs (as its own user) in the
    /// folder shown as the server's /run before the first run, to lay out
    /// what the run finds there, for example
    /// "mkdir -m 755 zorbex && printf 'x' >zorbex/zorbex.lock".
    std::string run_setup;
    /// The umask the program starts with; the test process's own when not set.
    std::optional<unsigned> umask;

    /// The run is killed after this long and counts as timed out.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    /// The run ends inside a library that may not be returned into (libpci's
    /// fatal error): under a memory checker, what the library held then is
    /// not counted as leaked. The library's own pointers to it may be gone by
    /// the end (a call it never returns from keeps nothing alive), so the
    /// checker's count would depend on the compiler's use of registers.
    bool ends_inside_a_library = false;
    /// Runs this program instead of zorbex (still as argv[0] "zorbex"); for
    /// tests of the fixture itself.
    std::string program;
    /// Installs this program instead of the fake tool wherever a tool is
    /// present (nic_fw/mstflint, ./getmlnxinfo, /usr/bin), for example the
    /// adapter simulator; its calls are not recorded.
    std::string tools_program;
    /// The server's burn history before the first run: the file's content;
    /// no file when not set. The runs' ZORBEX_HISTORY names that file (in a
    /// folder of the server's own, mode 0755) unless `environment` names
    /// another, so that no run writes the machine's own history.
    std::optional<std::string> history;
    /// Further environment variables of the run, replacing any of the same
    /// name that the tests were started with. Unless set here, the run's
    /// DBUS_SYSTEM_BUS_ADDRESS names a socket that does not exist (no system
    /// bus), ZORBEX_BURNS_AT_ONCE is 1 (the unattended modes burn one adapter
    /// after the other, so that the tools' calls come in one order), and
    /// ZORBEX_LOCK_FILE is not set: the server's /run (where the lock lives)
    /// is a private folder of its own, empty at the start, kept through a
    /// sequence.
    std::map<std::string, std::string> environment;

    /// nic_fw/NICFWData.xml holding these entries, and an image file in
    /// nic_fw/ for each fwFile they name that stays inside nic_fw/ and is not
    /// among repository_files yet, so that every entry can be offered.
    void use_repository(const std::vector<repository_entry>& entries);

    /// A default device at `address` and a firmware tool answer for it.
    void add_adapter(const std::string& address, std::string_view version,
                     std::string_view psid = default_psid);
};

// ---- The result ----

/// One call of a fake outside tool.
struct tool_call {
    std::string role;               ///< "mstflint", "flint", "mokutil", "mst", "getmlnxinfo"
    std::string program;            ///< the file run: "./nic_fw/mstflint", "/usr/bin/flint", ...
    std::vector<std::string> argv;  ///< as received, argv[0] included
    bool operator==(const tool_call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const tool_call& call);

struct run_result {
    int pid = 0;             ///< zorbex's process id
    int exit_status = -1;    ///< when the program exited
    int signal = 0;          ///< the signal that ended it otherwise
    bool timed_out = false;  ///< killed for running longer than the timeout
    std::string out;
    std::string err;
    std::string log;               ///< mstflint.log at the end; empty when there is none
    std::vector<tool_call> calls;  ///< in the order they were made
    /// The files the run left in /tmp, by name relative to /tmp.
    std::map<std::string, std::string> tmp_files;
    /// The files in the working directory at the end, by relative path,
    /// without the fake tools the fixture put there. Symbolic links and
    /// FIFOs are not among them, but in the next three.
    std::map<std::string, std::string> work_files;
    /// The permission bits of each of work_files.
    std::map<std::string, unsigned> work_modes;
    /// The symbolic links in the working directory at the end: their targets
    /// by relative path.
    std::map<std::string, std::string> work_links;
    /// The FIFOs in the working directory at the end.
    std::set<std::string> work_fifos;
    /// What this run wrote into each FIFO of scenario::work_fifos.
    std::map<std::string, std::string> fifo_output;
    /// The files in the server's /run at the end, by relative path, their
    /// permission bits and the symbolic links there (their targets).
    std::map<std::string, std::string> run_files;
    std::map<std::string, unsigned> run_modes;
    std::map<std::string, std::string> run_links;
    /// The server's burn history at the end (see scenario::history);
    /// nothing when there is no such file.
    std::optional<std::string> history;
    /// Where the working directory was (removed by now).
    std::string work_dir;

    /// The argument vectors of the calls in one role, in order.
    std::vector<std::vector<std::string>> argvs_of(std::string_view role) const;
};
/// Status, output and calls, for failure messages: EXPECT_...(...) << r.
std::ostream& operator<<(std::ostream& os, const run_result& r);

/// The argument vectors of the burns, in order (either installation of the tool).
inline std::vector<std::vector<std::string>> burns(const run_result& r) {
    std::vector<std::vector<std::string>> found;
    for (const tool_call& c : r.calls)
        if ((c.role == "mstflint" || c.role == "flint") && !c.argv.empty() && c.argv.back() == "b")
            found.push_back(c.argv);
    return found;
}

/// The burns as "bus image" texts, in order.
inline std::vector<std::string> burnt(const run_result& r) {
    std::vector<std::string> found;
    for (const std::vector<std::string>& argv : burns(r)) {
        std::string bus, image;
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-d") bus = argv[i + 1];
            if (argv[i] == "-i") image = argv[i + 1];
        }
        found.push_back(bus + " " + image);
    }
    return found;
}

/// The zorbex binary the tests run: ZORBEX_E2E_BINARY from the environment
/// when that is set and not empty, else the one the tests were built with.
std::string zorbex_binary();

/// Runs zorbex on the scenario's server and waits for it (or its timeout).
/// The binary is zorbex_binary(). With ZORBEX_E2E_WRAPPER set (for
/// example "valgrind -q --error-exitcode=97") zorbex runs under that command,
/// its path the command's last word before zorbex's arguments, and the
/// scenario's timeout is ten times as long; a report of a memory checker on
/// standard error ("==PID== ..." lines) fails the test. A fixture failure (the namespace
/// or a mount could not be set up) is reported as a test failure.
run_result run_zorbex(const scenario& s);

/// Runs zorbex once per argument list (s.args is not used), one run after the
/// other on the same server: the working directory, /tmp and the fake tools'
/// state stay as the previous run left them, as on a real server. Each
/// result holds that run's output and tool calls; its log, /tmp files and
/// working-directory files are those the server has after it.
std::vector<run_result> run_zorbex_sequence(const scenario& s,
                                            const std::vector<std::vector<std::string>>& args_list);

/// A text to wait for in a file of the working directory.
struct file_shows {
    std::string file;  ///< relative to the working directory, for example "mstflint.log"
    std::string text;
};

/// Runs zorbex once per argument list on the same server at the same time:
/// all at once, or each one once `start_next_when` holds, after the run
/// before it has started (a failure when that run ends first). Each result
/// holds that run's status and output; the tool calls are those of all the
/// runs, and the log, /tmp and working-directory files are those the server
/// has after the last one has ended.
std::vector<run_result> run_zorbex_together(const scenario& s,
                                            const std::vector<std::vector<std::string>>& args_list,
                                            const std::optional<file_shows>& start_next_when = {});

// ---- Reading outputs ----

/// One line of mstflint.log: "TAG [time] text\n", the text possibly running
/// over several lines.
struct log_entry {
    std::string tag;   ///< the 11 characters, for example "[INFO]     "
    std::string time;  ///< for example "Thu Dec 17 12:15:00 2020"
    std::string text;  ///< without the line end the log adds
    bool operator==(const log_entry&) const = default;
};
/// The log's entries. Text before the first entry is returned as an entry
/// with empty tag and time, so that nothing is lost.
std::vector<log_entry> log_entries(std::string_view log);
/// The log with every entry's " [time]" taken out: "TAG text".
std::string strip_log_times(std::string_view log);

/// The text with every temporary file name zorbex makes ("/tmp/dataXXXXXX",
/// "dataXXXXXX": "data" and six letters or digits as a whole word) shown with
/// XXXXXX instead of its random part.
std::string mask_temp_names(std::string_view text);

}  // namespace zorbex_e2e
