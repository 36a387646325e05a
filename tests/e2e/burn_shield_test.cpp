// Nobody but root can cut a burn short or double it from outside: the run's
// lock cannot be taken, held or removed by another user, nor be pointed at a
// file that is not a lock; the tool is out of reach of the signals and limits
// that reach the run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string old_version = "16.35.1012";
const std::string new_version = "16.35.2000";

/// What the server's /run holds: files with their modes, and links.
struct run_folder {
    std::map<std::string, std::string> files;
    std::map<std::string, unsigned> modes;
    std::map<std::string, std::string> links;
    bool operator==(const run_folder&) const = default;
};
std::ostream& operator<<(std::ostream& os, const run_folder& f) {
    for (const auto& [name, text] : f.files)
        os << "\n  " << name << " (" << std::oct << f.modes.at(name) << std::dec << "): " << text;
    for (const auto& [name, target] : f.links) os << "\n  " << name << " -> " << target;
    return os;
}
run_folder run_folder_of(const run_result& r) {
    return {r.run_files, r.run_modes, r.run_links};
}

// ---- Lock files that are refused ----

struct refused_lock_case {
    const char* name;
    std::string run_setup;    ///< what /run holds before the run
    std::string lock_file;    ///< ZORBEX_LOCK_FILE; the default place when empty
    std::string refusal;      ///< the one line on standard error
    bool needs_root = false;  ///< another user's file can be made by root only
};
std::ostream& operator<<(std::ostream& os, const refused_lock_case& c) {
    return os << c.name;
}

class RefusedLockFile : public testing::TestWithParam<refused_lock_case> {};

// A lock file that is not the lock of a zorbex run, or that someone but root
// could replace, hold or remove, is refused with one line and status 1 before
// any tool runs, and left exactly as it was.
TEST_P(RefusedLockFile, EndsTheRunBeforeAnyToolAndTouchesNothing) {
    const refused_lock_case& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can make another user's file";
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.args = {"-s"};
    s.run_setup = c.run_setup;
    if (!c.lock_file.empty()) s.environment["ZORBEX_LOCK_FILE"] = c.lock_file;
    scenario laid_out = s;
    laid_out.program = "/bin/true";
    const run_folder before = run_folder_of(run_zorbex(laid_out));
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_EQ(r.out, banner_text()) << r;
    EXPECT_EQ(r.err, c.refusal) << r;
    EXPECT_THAT(r.calls, IsEmpty()) << r;
    EXPECT_EQ(run_folder_of(r), before) << r;
}

const std::string default_lock = "/run/zorbex/zorbex.lock";
const std::string lock_folder = "mkdir -m 755 zorbex && ";

std::string file_refusal(const std::string& path, const std::string& reason) {
    return "zorbex: refusing the lock file " + path + ": " + reason + "\n";
}
std::string folder_refusal(const std::string& reason) {
    return "zorbex: refusing the lock folder /run/zorbex: " + reason + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedLockFile,
    testing::Values(
        // A relative name would make one lock per working folder.
        refused_lock_case{"RelativeName", "", "zorbex.lock",
                          "zorbex: ZORBEX_LOCK_FILE must be an absolute path, not zorbex.lock\n"},
        refused_lock_case{
            "SomeOtherFile", "(umask 077 && printf 'root:x:0:0:root:/root:/bin/sh\\n' >passwd)",
            "/run/passwd",
            file_refusal("/run/passwd",
                         "it holds something other than the process id a zorbex run leaves")},
        refused_lock_case{"HardLinkToAnotherFile",
                          lock_folder + "(umask 077 && : >shadow) && ln shadow zorbex/zorbex.lock",
                          "", file_refusal(default_lock, "it has more than one name (hard links)")},
        refused_lock_case{
            "SymbolicLink",
            lock_folder +
                "(umask 077 && printf 'kept\\n' >target) && ln -s /run/target zorbex/zorbex.lock",
            "", file_refusal(default_lock, "it is a symbolic link")},
        refused_lock_case{"Fifo", lock_folder + "mkfifo -m 600 zorbex/zorbex.lock", "",
                          file_refusal(default_lock, "it is not a regular file")},
        // Whoever can open the file can hold flock on it and refuse every run.
        refused_lock_case{"ReadableByOthers",
                          lock_folder + ": >zorbex/zorbex.lock && chmod 644 zorbex/zorbex.lock", "",
                          file_refusal(default_lock, "group or others may open it")},
        refused_lock_case{"WritableByGroup",
                          lock_folder + ": >zorbex/zorbex.lock && chmod 620 zorbex/zorbex.lock", "",
                          file_refusal(default_lock, "group or others may write it")},
        refused_lock_case{"AnotherUsersFile",
                          lock_folder + "(umask 077 && : >zorbex/zorbex.lock) && "
                                        "chown 65534:65534 zorbex/zorbex.lock",
                          "", file_refusal(default_lock, "it belongs to another user"), true},
        // In a folder that others may write, the file can be removed while a
        // run holds it, and the next run locks a new one.
        refused_lock_case{"FolderWritableByAll", "mkdir -m 1777 zorbex", "",
                          folder_refusal("group or others may write it")},
        refused_lock_case{"FolderIsASymbolicLink",
                          "mkdir -m 755 elsewhere && ln -s elsewhere zorbex", "",
                          folder_refusal("it is a symbolic link")},
        refused_lock_case{"AnotherUsersFolder", lock_folder + "chown 65534:65534 zorbex", "",
                          folder_refusal("it belongs to another user"), true}),
    [](const testing::TestParamInfo<refused_lock_case>& info) { return info.param.name; });

// A run makes the lock's folder when the machine has none, for root alone to
// write, and the lock file in it for root alone to open.
TEST(RunLock, IsMadeForRootAlone) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.program = "/bin/sh";
    s.args = {"-c", "\"$0\" -c >/dev/null; echo status=$?; stat -c '%a %u' /run/zorbex",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=0\n755 0\n") << r;
    EXPECT_EQ(r.run_files, (std::map<std::string, std::string>{{"zorbex/zorbex.lock", ""}})) << r;
    EXPECT_EQ(r.run_modes.at("zorbex/zorbex.lock"), 0600u) << r;
}

// Another user can neither remove, empty, replace nor hold the lock of a run
// that burns, nor make the lock file before it: a second run during the burn
// is still refused, and the lock is free again when the burn has ended.
TEST(RunLock, IsOutOfAnotherUsersReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.adapters[first_bus].burn.delay_ms = 2000;
    s.program = "/bin/sh";
    s.args = {"-c",
              "as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"$1\" "
              "2>/dev/null && echo done || echo refused; }\n"
              "echo make=$(as_other 'mkdir -p /run/zorbex && : >/run/zorbex/zorbex.lock')\n"
              "\"$0\" -s >first.out 2>&1 & z=$!\n"
              "until grep -q Burning mstflint.log 2>/dev/null; do sleep 0.02; done\n"
              "echo remove=$(as_other 'rm -f /run/zorbex/zorbex.lock')\n"
              "echo replace=$(as_other 'mv /run/zorbex/zorbex.lock /run/zorbex/old')\n"
              "echo empty=$(as_other ': >/run/zorbex/zorbex.lock')\n"
              "echo hold=$(as_other 'flock -n /run/zorbex/zorbex.lock true')\n"
              "\"$0\" -s >second.out 2>&1; echo second=$?\n"
              "wait $z; echo first=$?\n"
              "\"$0\" -c >/dev/null 2>&1; echo third=$?\n",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    // The file cannot be made before the first run either: the folder is
    // made by that run (the other user's try fails for want of it).
    EXPECT_EQ(r.out,
              "make=refused\nremove=refused\nreplace=refused\nempty=refused\nhold=refused\n"
              "second=4\nfirst=0\nthird=0\n")
        << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, new_version))) << r;
}

// ---- The burn out of reach of the run's signals and limits ----

const std::string image_path = "./nic_fw/" + image_of(new_version);
/// Waits until the run has started the burn.
const std::string once_burning =
    "until grep -q Burning mstflint.log 2>/dev/null; do sleep 0.02; done\n";

std::string burning_event() {
    return "Burning " + image_path + " into " + first_bus + " (version " + new_version + ")\n";
}
std::string in_progress_event(int signal_number) {
    return "A firmware burn is in progress on " + first_bus + "; signal " +
           std::to_string(signal_number) + " received, the run stops when the burn ends\n";
}
std::string burn_ended_event(const std::string& outcome) {
    return "Burn of " + image_path + " into " + first_bus + " ended: " + outcome + "\n";
}
std::string run_stopped_event(int signal_number) {
    return "Run stopped after the burn on " + first_bus + " because of signal " +
           std::to_string(signal_number) + "\n";
}

/// The texts of the log entries about the burn and the run's end, in order.
std::vector<std::string> burn_story(const run_result& r) {
    std::vector<std::string> story;
    for (const log_entry& e : log_entries(r.log))
        if (e.text.starts_with("Burn") || e.text.starts_with("A firmware burn") ||
            e.text.starts_with("Run stopped"))
            story.push_back(e.text);
    return story;
}

/// The story of a burn that ran to its end with success, and of the run
/// stopping after it because of `signal_number` (none when 0).
std::vector<std::string> whole_burn(int signal_number) {
    if (signal_number == 0) return {burning_event(), burn_ended_event("success")};
    return {burning_event(), in_progress_event(signal_number), burn_ended_event("success"),
            run_stopped_event(signal_number)};
}

/// A shell script run on the server: "$0" is zorbex, "$1" the file size
/// limit and "$2" the CPU time limit to give it (see OutsideReach).
struct outside_case {
    std::string name;
    std::string script;  ///< ends printing "status=" and zorbex's exit status
    tool_answer burn;
    int status;
    int signal_number = 0;  ///< the signal the run stops for; 0 when it does not stop
};
std::ostream& operator<<(std::ostream& os, const outside_case& c) {
    return os << c.name;
}

/// Whether this process may raise a hard resource limit (tried in a child).
bool may_lift_hard_limits() {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit low{10, 10}, unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::_exit(::setrlimit(RLIMIT_CPU, &low) == 0 && ::setrlimit(RLIMIT_CPU, &unlimited) == 0 ? 0
                                                                                               : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

class OutsideReach : public testing::TestWithParam<outside_case> {};

// Whatever reaches the run from outside during a burn, the tool burns to its
// end and its outcome is logged; a signal that would have ended the run
// stops it after the burn, with status 3.
TEST_P(OutsideReach, BurnRunsToItsEndAndIsLogged) {
    const outside_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.adapters[first_bus].burn = c.burn;
    // Where hard limits can be lifted (root, with CAP_SYS_RESOURCE) the run
    // gets hard ones; elsewhere the tool can be given its hard limit only.
    const bool hard = may_lift_hard_limits();
    s.program = "/bin/sh";
    s.args = {"-c", c.script, zorbex_binary(), hard ? "8192" : "8192:unlimited",
              hard ? "1" : "1:unlimited"};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=" + std::to_string(c.status) + "\n") << r;
    EXPECT_EQ(burn_story(r), whole_burn(c.signal_number)) << r;
    EXPECT_EQ(count_of(r.log, "Upgrade SUCCESS"), 1u) << r;
}

/// A burn that takes a while, so that the run can be reached during it.
tool_answer slow_burn() {
    tool_answer burn = burn_succeeds();
    burn.delay_ms = 1500;
    return burn;
}

/// The script that starts zorbex -s in the background, sends it `signal`
/// during the burn with `sender` (a command line in which $z is zorbex's
/// process id) and prints its status.
std::string signalled_during_the_burn(const std::string& sender) {
    return "\"$0\" -s >/dev/null 2>&1 & z=$!\n" + once_burning + sender +
           "\nwait $z; echo status=$?\n";
}

outside_case signal_case(const std::string& name, int signal_number) {
    return {name, signalled_during_the_burn("kill -" + std::to_string(signal_number) + " $z"),
            slow_burn(), 3, signal_number};
}

std::vector<outside_case> outside_cases() {
    std::vector<outside_case> cases = {
        // A service manager's stop: SIGTERM to every process of the run.
        {"StopOfEveryProcessOfTheRun", signalled_during_the_burn("kill -TERM $z $(pgrep -P $z)"),
         slow_burn(), 3, SIGTERM},
        // SIGTERM again and again until zorbex has ended (a zombie): rounds of a
        // thousand, each one followed by a look at its state.
        {"FloodOfSigterm",
         signalled_during_the_burn(
             "while :; do\n"
             "  i=0; while [ $i -lt 1000 ] && kill -TERM $z 2>/dev/null; do i=$((i+1)); done\n"
             "  [ $i -lt 1000 ] && break\n"
             "  [ \"$(cut -d' ' -f3 /proc/$z/stat 2>/dev/null)\" = Z ] && break\n"
             "done"),
         slow_burn(), 3, SIGTERM},
        // The tool writes more than the limit the run was started with.
        {"FileSizeLimitSilent",
         "prlimit --fsize=$1 \"$0\" -s >/dev/null 2>&1; echo status=$?\n",
         {.out = std::string(20000, '.') + "\n"},
         0},
        // zorbex copies the tool's output (shown at the console) as well.
        {"FileSizeLimitShown",
         "prlimit --fsize=$1 \"$0\" -y >/dev/null 2>&1; echo status=$?\n",
         {.out = std::string(20000, '.') + "\n"},
         0},
        // The tool needs more CPU time than the limit the run was started with.
        {"CpuTimeLimit",
         "prlimit --cpu=$2 \"$0\" -s >/dev/null 2>&1; echo status=$?\n",
         {.out = "done\n", .busy_ms = 1500},
         0},
    };
    // Every signal that would end the run waits for the burn.
    const std::pair<const char*, int> ending[] = {
        {"Sigusr1", SIGUSR1},     {"Sigusr2", SIGUSR2},
        {"Sigalrm", SIGALRM},     {"Sigvtalrm", SIGVTALRM},
        {"Sigprof", SIGPROF},     {"Sigpwr", SIGPWR},
        {"Sigio", SIGIO},         {"Sigxcpu", SIGXCPU},
        {"Sigstkflt", SIGSTKFLT}, {"RealTimeSignal", SIGRTMIN + 3}};
    for (const auto& [name, signal_number] : ending)
        cases.push_back(signal_case(name, signal_number));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DuringABurn, OutsideReach, testing::ValuesIn(outside_cases()),
                         [](const testing::TestParamInfo<outside_case>& info) {
                             return info.param.name;
                         });

// ---- A console that does not keep up ----

const std::string tool_last_line =
    "-I- To load new FW run a firmware reset or reboot the machine.\n";

struct stalled_console_case {
    const char* name;
    std::string script;  ///< "$0" is zorbex; ends printing "status=" and its exit status
};
std::ostream& operator<<(std::ostream& os, const stalled_console_case& c) {
    return os << c.name;
}

class StalledConsole : public testing::TestWithParam<stalled_console_case> {};

// The tool writes its output into the burn's data file itself: a console that
// reads nothing until the burn has ended, or a zorbex that is stopped, holds up
// the display only. The tool ends on its own, the whole output in the file.
TEST_P(StalledConsole, HoldsUpTheDisplayOnlyNeverTheBurn) {
    const stalled_console_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    // Far more than a pipe holds.
    const std::string progress = std::string(300000, '.') + "\n" + tool_last_line;
    // The tool starts writing a moment after the burn has started.
    s.adapters[first_bus].burn = {.out = progress, .delay_ms = 300};
    s.timeout = std::chrono::seconds(20);
    s.program = "/bin/sh";
    s.args = {"-c", c.script, zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=0\n") << r;
    EXPECT_EQ(burn_story(r), whole_burn(0)) << r;
    std::size_t whole_data_files = 0;
    for (const auto& [name, text] : r.tmp_files)
        if (text == progress) ++whole_data_files;
    EXPECT_EQ(whole_data_files, 1u) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, StalledConsole,
    testing::Values(
        // zorbex -y | (wait for the burn's end; cat)
        stalled_console_case{"ReaderWaitsForTheBurnsEnd",
                             "{ \"$0\" -y 2>/dev/null; echo $? >status; } |\n"
                             "{ until grep -q 'ended: ' mstflint.log 2>/dev/null; do sleep 0.02; "
                             "done; cat >/dev/null; }\n"
                             "echo status=$(cat status)\n"},
        // zorbex stopped (SIGSTOP) until the tool has written its last line.
        stalled_console_case{
            "ZorbexStopped",
            "\"$0\" -y >/dev/null 2>&1 & z=$!\n" + once_burning +
                "kill -STOP $z\n"
                "until grep -qs 'reboot the machine' /tmp/data*; do sleep 0.02; done\n"
                "kill -CONT $z; wait $z; echo status=$?\n"}),
    [](const testing::TestParamInfo<stalled_console_case>& info) { return info.param.name; });

// ---- Files opened as their owners meant ----

// A run started with its standard streams closed writes its console text
// nowhere rather than into the first file it opens (the log).
TEST(ClosedStandardStreams, AreOpenedOnDevNull) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.program = "/bin/sh";
    s.args = {"-c", "\"$0\" -c >&-; echo status=$?", zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=0\n") << r;
    EXPECT_THAT(r.log, testing::Not(testing::HasSubstr("SecureBoot"))) << r;
    EXPECT_THAT(r.log, testing::Not(testing::HasSubstr("Tolvane"))) << r;
}

struct planted_link_case {
    const char* name;
    std::string args;  ///< zorbex's arguments in the script
    std::string link;  ///< the link that another user plants in the working folder
    int status;
    std::string err;        ///< standard error
    std::string log_error;  ///< the one error event; none when empty
};
std::ostream& operator<<(std::ostream& os, const planted_link_case& c) {
    return os << c.name;
}

class PlantedLink : public testing::TestWithParam<planted_link_case> {};

// A symbolic link that another user planted in a folder that is not theirs is
// not followed to root's file: the run refuses it as a file it cannot write,
// and the file it names stays as it was.
TEST_P(PlantedLink, IsNotFollowedToRootsFile) {
    const planted_link_case& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant another user's link";
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.run_setup = "(umask 077 && printf 'root only\\n' >kept)";
    s.program = "/bin/sh";
    s.args = {"-c",
              "ln -s /run/kept " + c.link + " && chown -h 65534:65534 " + c.link + " && \"$0\" " +
                  c.args + " >/dev/null; echo status=$?",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=" + std::to_string(c.status) + "\n") << r;
    EXPECT_EQ(r.err, c.err) << r;
    EXPECT_EQ(r.run_files.at("kept"), "root only\n") << r;
    if (c.log_error.empty())
        EXPECT_EQ(r.log, "") << r;
    else
        EXPECT_THAT(log_texts(r, error_tag), ElementsAre(c.log_error)) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLink,
    testing::Values(
        planted_link_case{"DiscoveryReport", "-d report.xml", "report.xml", 2,
                          "zorbex: Not following the symbolic link report.xml: it belongs to "
                          "user 65534, neither root nor the owner of its folder\n",
                          "Not following the symbolic link report.xml: it belongs to user 65534, "
                          "neither root nor the owner of its folder\n"},
        planted_link_case{"EventLog", "-c", "mstflint.log", 1,
                          "zorbex: not following the symbolic link mstflint.log: it belongs to "
                          "user 65534, neither root nor the owner of its folder\n",
                          ""}),
    [](const testing::TestParamInfo<planted_link_case>& info) { return info.param.name; });

// The repository file is not handed on to the tools that run while it is
// read: a query tool finds no descriptor of it.
TEST(RepositoryFile, IsNotInheritedByTheQueryTools) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    // Every tool: SecureBoot is off; a query lists its open descriptors.
    const std::string tool = "tool.sh";
    s.work_files[tool] =
        "#!/bin/sh\n"
        "case \"$0\" in *mokutil) echo 'SecureBoot disabled'; exit 0 ;; esac\n"
        "ls -l /proc/$$/fd >>\"$PWD/descriptors\"; exit 1\n";
    // The repository comes through a FIFO a second after the run opens it,
    // so that the queries run while it is open.
    const std::string document = *s.repository_xml;
    s.repository_xml.reset();
    s.work_files["repository.xml"] = document;
    s.program = "/bin/sh";
    s.args = {"-c",
              "for t in nic_fw/mstflint /usr/bin/mokutil; do cp tool.sh $t && chmod 755 $t; done\n"
              "mkfifo nic_fw/NICFWData.xml\n"
              "{ sleep 1; cat repository.xml; } >nic_fw/NICFWData.xml &\n"
              "\"$0\" -c >/dev/null 2>&1; echo status=$?\n",
              zorbex_binary()};
    s.mokutil = tool_answer{};
    const run_result r = run_zorbex(s);

    ASSERT_EQ(r.work_files.count("descriptors"), 1u) << r;
    EXPECT_THAT(r.work_files.at("descriptors"), testing::Not(testing::HasSubstr("NICFWData")))
        << r.work_files.at("descriptors");
}

// ---- Values from outside, on one log line ----

const std::string forged_line = "[ERROR]     [Sat Dec 19 05:00:00 2026] forged event";

// A repository's image name reaches the log, but as part of one event: a
// line end or a tab in it is written escaped, so that no event can forge
// another.
TEST(OutsideValuesInTheLog, AreWrittenOnTheEventsOwnLine) {
    scenario s = upgrade_server({first_bus}, {old_version}, {});
    // Character references, which the XML reader turns into the characters.
    s.repository_xml =
        "<firmware><image name=\"Dual-port adapter\" venid=\"15B3\" devid=\"1017\" "
        "subvenid=\"15B3\" PSID=\"" +
        std::string(default_psid) + "\" subdevid=\"0006\" rom=\"" + new_version +
        "\" fwFile=\"fw.bin&#10;" + forged_line + "&#9;\"/></firmware>\n";
    s.repository_files["fw.bin\n" + forged_line + "\t"] = "image";
    s.args = {"-s"};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(log_texts(r, error_tag), IsEmpty()) << r;
    const std::string escaped_path = "./nic_fw/fw.bin\\n" + forged_line + "\\t";
    EXPECT_THAT(burn_story(r),
                ElementsAre("Burning " + escaped_path + " into " + first_bus + " (version " +
                                new_version + ")\n",
                            "Burn of " + escaped_path + " into " + first_bus + " ended: success\n"))
        << r;
}

// ---- No endless wait ----

class RefusedQueryTimeout : public testing::TestWithParam<std::string> {};

// A time limit that cannot be meant is refused, naming the accepted range,
// before any tool runs.
TEST_P(RefusedQueryTimeout, EndsTheRunBeforeAnyTool) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.args = {"-c"};
    s.environment["ZORBEX_QUERY_TIMEOUT"] = GetParam();
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_EQ(r.out, banner_text()) << r;
    EXPECT_EQ(r.err,
              "zorbex: ZORBEX_QUERY_TIMEOUT must be a whole number of seconds from 1 to "
              "3600, not \"" +
                  GetParam() + "\"\n")
        << r;
    EXPECT_THAT(r.calls, IsEmpty()) << r;
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedQueryTimeout,
                         testing::Values("0", "abc", "3601", "-1", "1.5"));

struct endless_tool_case {
    const char* name;
    bool secure_boot;
    std::string stopped;  ///< the command line named as stopped
};
std::ostream& operator<<(std::ostream& os, const endless_tool_case& c) {
    return os << c.name;
}

class EndlessReadinessTool : public testing::TestWithParam<endless_tool_case> {};

// A readiness tool that never answers gets the queries' time limit: it is
// stopped, said so, and the run ends as one whose boot mode is unknown.
TEST_P(EndlessReadinessTool, IsStoppedAtTheTimeLimit) {
    const endless_tool_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    const tool_answer never = {.delay_ms = 3600 * 1000};
    if (c.secure_boot) {
        turn_secure_boot_on(s);
        s.mst->status = never;
    } else {
        s.mokutil = never;
    }
    s.args = {"-c"};
    s.environment["ZORBEX_QUERY_TIMEOUT"] = "1";
    s.timeout = std::chrono::seconds(20);
    const run_result r = run_zorbex(s);

    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_THAT(r.out, testing::HasSubstr("\nERROR: \"" + c.stopped +
                                          "\" did not end within 1 seconds and was stopped\n"))
        << r;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, EndlessReadinessTool,
    testing::Values(endless_tool_case{"Mokutil", false, "/usr/bin/mokutil --sb-state"},
                    endless_tool_case{"MstStatus", true, "/usr/bin/mst status"}),
    [](const testing::TestParamInfo<endless_tool_case>& info) { return info.param.name; });

// A stop while the adapters are queried ends the query tools (their process
// groups) with zorbex: none is left running.
TEST(StopDuringTheQueries, EndsTheQueryToolsToo) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.adapters[first_bus].query.delay_ms = 10000;
    s.timeout = std::chrono::seconds(30);
    s.program = "/bin/sh";
    s.args = {"-c",
              "\"$0\" -c >/dev/null 2>&1 & z=$!\n"
              "until q=$(pgrep -P $z -f mstflint); [ -n \"$q\" ]; do sleep 0.02; done\n"
              "kill -TERM $z; wait $z; echo status=$?\n"
              "running() { ps -e -o pgid=,stat= | awk -v g=$q '$1 == g && $2 !~ /^Z/' | wc -l; }\n"
              "i=0; while [ $i -lt 100 ] && [ $(running) -gt 0 ]; do sleep 0.02; i=$((i+1)); done\n"
              "echo left=$(running)\n",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=" + std::to_string(128 + SIGTERM) + "\nleft=0\n") << r;
}

// ---- A repository that others can change ----

struct open_repository_case {
    const char* name;
    std::string chmod;  ///< the chmod arguments that open a part up
    std::string shown;  ///< how the warning names it
};
std::ostream& operator<<(std::ostream& os, const open_repository_case& c) {
    return os << c.name;
}

class OpenRepository : public testing::TestWithParam<open_repository_case> {};

// Whoever can write the firmware tool, its folder or the working folder can
// run code as root: the run says so on standard error and in the log, and
// goes on.
TEST_P(OpenRepository, IsNamedInAWarning) {
    const open_repository_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.program = "/bin/sh";
    s.args = {"-c", "chmod " + c.chmod + " && \"$0\" -c >/dev/null; echo status=$?",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=0\n") << r;
    EXPECT_EQ(r.err, "zorbex: warning: " + c.shown +
                         " can be written by group or others; whoever can write it can run code "
                         "as root\n")
        << r;
    EXPECT_THAT(
        log_texts(r, warning_tag),
        ElementsAre(c.shown + " can be written by group or others; whoever can write it can run "
                              "code as root\n"))
        << r;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, OpenRepository,
    testing::Values(open_repository_case{"FirmwareTool", "g+w nic_fw/mstflint", "nic_fw/mstflint"},
                    open_repository_case{"ItsFolder", "o+w nic_fw", "nic_fw"},
                    open_repository_case{"WorkingFolder", "1777 .", "the working folder"}),
    [](const testing::TestParamInfo<open_repository_case>& info) { return info.param.name; });

}  // namespace
}  // namespace zorbex_e2e
