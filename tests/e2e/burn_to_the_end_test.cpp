// A burn, once started, runs to its end. Signals that would end the run wait
// for the burn and stop the run after it; a terminal that goes away reaches
// neither the tool nor the burn's record; a second run on the server is
// refused while one works; logind is asked to hold off shutdown and sleep
// exactly while the tool runs.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
#include "report_scenarios.h"
#include "simulated_scenarios.h"
#include "terminal_session.h"
#include "upgrade_scenarios.h"

#ifndef FAKE_LOGIN1_BINARY
#error "FAKE_LOGIN1_BINARY must name the fake logind"
#endif
#ifndef DBUS_DAEMON_BINARY
#error "DBUS_DAEMON_BINARY must name dbus-daemon"
#endif

namespace zorbex_e2e {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// ---- A simulated server of two adapters ----

const std::string burn_times_file = "burn-times";
const std::string old_version = "16.35.1012";
const std::string new_version = "16.35.2000";
const std::string new_image = "./nic_fw/" + image_of(new_version);

/// SecureBoot off, the adapter simulator as every tool, two adapters with
/// old firmware and a repository with the newer image. The first adapter's
/// burn takes `first_ms` and ends as `first_burn` says ("succeeds", "fails");
/// the second's takes `second_ms`. Every burn's start and end are recorded.
scenario simulated_server(int first_ms, const std::string& first_burn = "succeeds",
                          int second_ms = 200) {
    scenario s = simulator_server();
    s.environment["ZORBEX_SIMULATOR_BURN_TIMES"] = burn_times_file;
    add_simulated_adapter(s, first_bus, old_version, default_psid,
                          "burn=" + first_burn + "\nburn_ms=" + std::to_string(first_ms) + "\n");
    add_simulated_adapter(s, second_bus, old_version, default_psid,
                          "burn_ms=" + std::to_string(second_ms) + "\n");
    s.repository_xml = repository_document({image_entry(new_version)});
    s.repository_files[image_of(new_version)] = simulated_firmware(new_version, default_psid);
    return s;
}

/// The burns' start and end records of the run, in order.
std::vector<time_record> burn_times(const run_result& r) {
    return time_records(r, burn_times_file);
}

/// The burn times as "event bus" texts, in order.
std::vector<std::string> burn_steps(const run_result& r) {
    std::vector<std::string> steps;
    for (const time_record& t : burn_times(r)) steps.push_back(t.event + " " + t.bus);
    return steps;
}

// The program's own texts.
std::string in_progress_notice(const std::string& bus) {
    return "zorbex: a firmware burn is in progress on " + bus +
           " and will not be interrupted; the run stops when it ends\n";
}
std::string in_progress_event(const std::string& bus, int signal_number) {
    return "A firmware burn is in progress on " + bus + "; signal " +
           std::to_string(signal_number) + " received, the run stops when the burn ends\n";
}
std::string run_stopped_event(const std::string& bus, int signal_number) {
    return "Run stopped after the burn on " + bus + " because of signal " +
           std::to_string(signal_number) + "\n";
}

/// The texts of the log entries about burns and the run's end, in order.
std::vector<std::string> burn_story(const run_result& r) {
    std::vector<std::string> story;
    for (const log_entry& e : log_entries(r.log))
        if (e.text.starts_with("Burn") || e.text.starts_with("A firmware burn") ||
            e.text.starts_with("Run stopped"))
            story.push_back(e.text);
    return story;
}

// ---- Signals during a burn ----

struct interrupt_case {
    const char* name;
    std::vector<std::string> args;
    /// The steps at the terminal; the last one interrupts the first burn.
    std::vector<terminal_step> steps;
    int signal_number;  ///< the signal zorbex gets
    std::string first_burn = "succeeds";
    int status = 3;
    bool from_report = false;  ///< -u with a report that a -d run wrote first
};
std::ostream& operator<<(std::ostream& os, const interrupt_case& c) {
    return os << c.name;
}

class InterruptedBurn : public testing::TestWithParam<interrupt_case> {};

// The signal reaches zorbex at mid-burn. The burn runs to its end and is
// logged, and then the run stops: the second adapter is neither asked about
// nor burnt, and the run ends as cancelled, or with errors when that burn
// failed.
TEST_P(InterruptedBurn, RunsToItsEndAndThenStopsTheRun) {
    const interrupt_case& c = GetParam();
    scenario s = simulated_server(2000, c.first_burn);
    if (c.from_report) {
        ASSERT_TRUE(add_discovery_report(s));
    }
    s.args = c.args;
    const run_result r = run_zorbex_on_terminal(s, c.steps);
    const bool burnt = c.first_burn == "succeeds";
    const bool hung_up = c.steps.back().hang_up;

    EXPECT_EQ(r.exit_status, c.status) << r;
    EXPECT_EQ(r.signal, 0) << r;
    // The tool was not killed: the burn ended as it would have, and the
    // second adapter was never burnt.
    EXPECT_THAT(burn_steps(r), ElementsAre("start " + first_bus, "end " + first_bus)) << r;
    EXPECT_EQ(installed_version(r, first_bus), burnt ? new_version : old_version) << r;
    EXPECT_EQ(installed_version(r, second_bus), old_version) << r;

    const std::string outcome = burnt ? "success" : "exit status 1";
    EXPECT_THAT(burn_story(r), ElementsAre(burning_event(new_image, first_bus, new_version),
                                           in_progress_event(first_bus, c.signal_number),
                                           burn_ended_event(new_image, first_bus, outcome),
                                           run_stopped_event(first_bus, c.signal_number)))
        << r;
    EXPECT_THAT(log_texts(r, warning_tag), Contains(in_progress_event(first_bus, c.signal_number)));
    ASSERT_FALSE(log_entries(r.log).empty());
    EXPECT_EQ(log_entries(r.log).back().text, run_stopped_event(first_bus, c.signal_number)) << r;
    if (burnt)
        EXPECT_EQ(count_of(r.log, "Upgrade SUCCESS"), 1u) << r;
    else
        EXPECT_THAT(log_texts(r, error_tag), ElementsAre(StartsWith("Upgrade failed\n"))) << r;

    // The tool's whole output reached the burn's data file, whatever became
    // of the terminal. (A quiet run's successful burn prints nothing.)
    const bool quiet = c.from_report || c.args == std::vector<std::string>{"-s"};
    if (!quiet || !burnt) {
        const std::string tool_end =
            burnt ? "-I- To load new FW run a firmware reset or reboot the machine.\n"
                  : "-E- Burning FW image failed: the flash did not take the write.\n";
        std::size_t whole_data_files = 0;
        for (const auto& [name, text] : r.tmp_files)
            if (text.ends_with(tool_end)) ++whole_data_files;
        EXPECT_EQ(whole_data_files, 1u) << r;
    }

    if (hung_up) return;  // the terminal shows nothing after it was closed
    const std::string shown = without_summary(mask_temp_names(terminal_text(r.out)));
    EXPECT_EQ(count_of(shown, in_progress_notice(first_bus)), 1u) << r;
    EXPECT_LE(count_of(shown, flash_question), 1u) << "the second adapter was asked about" << r;
    if (quiet)
        EXPECT_THAT(shown, EndsWith(in_progress_notice(first_bus))) << r;
    else if (burnt)
        EXPECT_THAT(shown, EndsWith(success_line(first_bus) + cancelled_message)) << r;
    else
        EXPECT_THAT(shown, EndsWith(psid_test_echo + "zorbex: Upgrade failed; /tmp/dataXXXXXX\n" +
                                    "Firmware Flashed:\tFAILED   for interface " +
                                    first_bus +
                                    ": exit status 1; the firmware tool's output is in "
                                    "/tmp/dataXXXXXX\n\n" + errors_summary))
            << r;
}

const std::string mid_burn = "signatures - 30%";

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedBurn,
    testing::Values(
        // Ctrl-C: the terminal sends SIGINT to its whole foreground process group.
        interrupt_case{
            "CtrlCAtTheTerminal", {}, {{" y/n/q (y):", "\r"}, {mid_burn, "\x03"}}, SIGINT},
        interrupt_case{
            "SigtermToZorbex", {"-y"}, {{.expect = mid_burn, .signal = SIGTERM}}, SIGTERM},
        interrupt_case{"SighupToASilentRun",
                       {"-s"},
                       {{.expect = "Burning ", .signal = SIGHUP, .in_file = "mstflint.log"}},
                       SIGHUP},
        // The kernel hangs up the terminal's session: zorbex gets SIGHUP,
        // and its echo of the tool's output fails from then on.
        interrupt_case{"TerminalClosed", {"-y"}, {{.expect = mid_burn, .hang_up = true}}, SIGHUP},
        interrupt_case{"SigquitDuringAReportApply",
                       {"-u", "nicdiscovery.xml"},
                       {{.expect = "Burning ", .signal = SIGQUIT, .in_file = "mstflint.log"}},
                       SIGQUIT,
                       "succeeds",
                       3,
                       true},
        interrupt_case{
            "CtrlCDuringABurnThatFails", {"-y"}, {{mid_burn, "\x03"}}, SIGINT, "fails", 2}),
    [](const testing::TestParamInfo<interrupt_case>& info) { return info.param.name; });

// Once the burn is over the signals are the run's own again: Ctrl-C at the
// next question ends the run at once, as it always did.
TEST(SignalOutsideABurn, EndsTheRunAsBefore) {
    scenario s = simulated_server(200);
    const run_result r =
        run_zorbex_on_terminal(s, {{" y/n/q (y):", "\r"}, {" y/n/q (y):", "\x03"}});

    EXPECT_EQ(r.exit_status, 128 + SIGINT) << r;
    EXPECT_EQ(installed_version(r, first_bus), new_version) << r;
    EXPECT_EQ(installed_version(r, second_bus), old_version) << r;
    EXPECT_THAT(burn_story(r), ElementsAre(burning_event(new_image, first_bus, new_version),
                                           burn_ended_event(new_image, first_bus, "success")))
        << r;
    EXPECT_THAT(terminal_text(r.out), Not(HasSubstr("will not be interrupted"))) << r;
}

// ---- One run at a time ----

/// A server whose one adapter's burn (by the fake tool) takes `burn_ms`.
scenario slow_burn_server(int burn_ms) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.adapters[first_bus].burn.delay_ms = burn_ms;
    return s;
}

/// What a refused run says, naming the process (an id, or "unknown").
std::string refusal_line(const std::string& process) {
    return "zorbex: another zorbex run (process " + process +
           ") is working on this server; try again when it has ended\n";
}
std::string refusal_event(int pid) {
    return "Run refused: another zorbex run (process " + std::to_string(pid) +
           ") is working on this server\n";
}

// Started at the same moment: whichever takes the lock first burns, the
// other is refused before it runs any tool, and both append to one whole log.
TEST(OneRunAtATime, TwoRunsStartedTogetherBurnOnce) {
    std::vector<run_result> runs = run_zorbex_together(slow_burn_server(1500), {{"-s"}, {"-s"}});
    ASSERT_EQ(runs.size(), 2u);
    const bool first_won = runs[0].exit_status == 0;
    const run_result& winner = runs[first_won ? 0 : 1];
    const run_result& refused = runs[first_won ? 1 : 0];

    EXPECT_EQ(winner.exit_status, 0) << winner;
    EXPECT_EQ(refused.exit_status, 4) << refused;
    EXPECT_EQ(refused.out, banner_text()) << refused;
    EXPECT_EQ(refused.err, refusal_line(std::to_string(winner.pid))) << refused;
    // The calls of both runs: one readiness check and one burn, the winner's.
    EXPECT_EQ(winner.argvs_of("mokutil").size(), 1u) << winner;
    EXPECT_THAT(burnt(winner), ElementsAre(burn_of(first_bus, new_version))) << winner;
    expect_whole_log_entries(winner);
    EXPECT_THAT(winner.log, EndsWith("\n"));
    EXPECT_THAT(log_texts(winner, error_tag), ElementsAre(refusal_event(winner.pid))) << winner;
    EXPECT_EQ(count_of(winner.log, "Upgrade SUCCESS"), 1u) << winner;
}

struct second_run_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool refused;
};
std::ostream& operator<<(std::ostream& os, const second_run_case& c) {
    return os << c.name;
}

class SecondRunDuringABurn : public testing::TestWithParam<second_run_case> {};

// Every mode is refused while another run burns, and touches nothing of it:
// no tool, no report. The forms that never reach the hardware take no lock.
TEST_P(SecondRunDuringABurn, IsRefusedInEveryModeThatReachesTheHardware) {
    const second_run_case& c = GetParam();
    // The burn lasts long enough for the second run to get to the lock even
    // under a memory checker, which makes its start slow.
    std::vector<run_result> runs = run_zorbex_together(slow_burn_server(3000), {{"-s"}, c.args},
                                                       file_shows{"mstflint.log", "Burning "});
    ASSERT_EQ(runs.size(), 2u);
    const run_result &first = runs[0], &second = runs[1];

    EXPECT_EQ(first.exit_status, 0) << first;
    EXPECT_THAT(burnt(first), ElementsAre(burn_of(first_bus, new_version))) << first;
    EXPECT_EQ(first.argvs_of("mokutil").size(), 1u) << "the second run ran no tool" << first;
    EXPECT_EQ(first.work_files.count("nicdiscovery.xml"), 0u) << first;
    expect_whole_log_entries(first);
    EXPECT_THAT(first.log, EndsWith("\n"));

    EXPECT_EQ(second.exit_status, c.status) << second;
    if (c.refused) {
        EXPECT_EQ(second.out, banner_text()) << second;
        EXPECT_EQ(second.err, refusal_line(std::to_string(first.pid))) << second;
        EXPECT_THAT(log_texts(first, error_tag), ElementsAre(refusal_event(first.pid))) << first;
    } else {
        EXPECT_EQ(second.err, "") << second;
        EXPECT_THAT(log_texts(first, error_tag), IsEmpty()) << first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SecondRunDuringABurn,
    testing::Values(second_run_case{"Silent", {"-s"}, 4, true},
                    second_run_case{"YesToAll", {"-y"}, 4, true},
                    second_run_case{"Interactive", {}, 4, true},
                    second_run_case{"InstalledReport", {"-c"}, 4, true},
                    second_run_case{"DiscoveryReport", {"-d"}, 4, true},
                    second_run_case{"ReportApply", {"-u", "nicdiscovery.xml"}, 4, true},
                    second_run_case{"BootSetting", {"eth0", "-bootenable", "rom"}, 0, false},
                    second_run_case{"Help", {"-h"}, 1, false},
                    second_run_case{"UsageError", {"x", "y"}, 1, false}),
    [](const testing::TestParamInfo<second_run_case>& info) { return info.param.name; });

// A run that died leaves its lock file with its process id; that stops no
// later run, which writes its own id in its place while it runs and empties
// the file when it ends.
TEST(OneRunAtATime, LockFileOfARunThatEndedStopsNoOne) {
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.args = {"-s"};
    s.run_setup = "mkdir -m 755 zorbex && (umask 077 && printf '99999\\n' >zorbex/zorbex.lock)";
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    ASSERT_EQ(r.run_files.count("zorbex/zorbex.lock"), 1u) << r;
    EXPECT_EQ(r.run_files.at("zorbex/zorbex.lock"), "") << r;
    EXPECT_EQ(count_of(r.log, "Upgrade SUCCESS"), 1u) << r;
}

struct lock_holder_case {
    const char* name;
    const char* written;  // what the holder writes into the lock file, 0.3 s after locking it
    const char* named;    // the process the refused run names
};
std::ostream& operator<<(std::ostream& os, const lock_holder_case& c) {
    return os << c.name;
}

class LockHolder : public testing::TestWithParam<lock_holder_case> {};

// A holder writes its id only after it has the lock: a run refused in between
// waits for the id rather than naming the holder "unknown" or whichever run
// the file named before; a file that names no one in time is "unknown".
TEST_P(LockHolder, RefusedRunNamesTheHolderOnceItHasWrittenItsId) {
    const lock_holder_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {old_version}, {new_version});
    s.run_setup = "mkdir -m 755 zorbex && (umask 077 && : >zorbex/zorbex.lock)";
    s.program = "/bin/sh";
    s.args = {"-c",
              "exec 9<>/run/zorbex/zorbex.lock; flock -x 9\n"
              "{ sleep 0.3; [ -z \"$1\" ] || printf '%s' \"$1\" >/run/zorbex/zorbex.lock; } &\n"
              "\"$0\" -c >second.out 2>second.err; echo status=$?\n"
              "wait\n",
              zorbex_binary(), c.written};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "status=4\n") << r;
    EXPECT_EQ(r.work_files.at("second.err"), refusal_line(c.named)) << r;
    EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << r;
}

INSTANTIATE_TEST_SUITE_P(Files, LockHolder,
                         testing::Values(lock_holder_case{"IdWrittenLate", "4242\n", "4242"},
                                         lock_holder_case{"NoIdEver", "", "unknown"},
                                         lock_holder_case{"NotAnId", "42x\n", "unknown"}),
                         [](const testing::TestParamInfo<lock_holder_case>& info) {
                             return info.param.name;
                         });

// SIGKILL cannot wait for the burn: zorbex dies at once, and the tool, out of
// the terminal's reach and holding the run's lock, burns on by itself. Until
// it has ended the server stays locked, so that no second run can start on
// the half-written adapter; then the adapter has the new firmware and the
// next run goes ahead.
TEST(OneRunAtATime, RunKilledDuringABurnLeavesTheServerLockedUntilTheToolEnds) {
    scenario s = simulated_server(2000);
    s.program = "/bin/sh";
    s.args = {"-c",
              "\"$0\" -s >first.out 2>&1 & z=$!\n"
              // Killed once the tool has started (its own record), not merely
              // once the run has logged that it is about to start it.
              "until grep -q '^start' burn-times 2>/dev/null; do sleep 0.02; done\n"
              "kill -KILL $z; wait $z; echo first=$?\n"
              "\"$0\" -c >second.out 2>&1; echo second=$?\n"
              "echo ended_before_second=$(grep -c '^end' burn-times)\n"
              "for i in $(seq 200); do\n"
              "  \"$0\" -c >third.out 2>&1; third=$?\n"
              "  [ $third -ne 4 ] && break; sleep 0.05\n"
              "done\n"
              "echo third=$third\n",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.out, "first=137\nsecond=4\nended_before_second=0\nthird=0\n") << r;
    EXPECT_THAT(r.work_files.at("second.out"), HasSubstr("zorbex: another zorbex run (process "))
        << r;
    EXPECT_EQ(installed_version(r, first_bus), new_version) << r;
    EXPECT_EQ(installed_version(r, second_bus), old_version) << "the killed run went no further";
    EXPECT_THAT(burn_steps(r), ElementsAre("start " + first_bus, "end " + first_bus)) << r;
}

// ---- The shutdown inhibitor ----

/// A system bus of the test's own: dbus-daemon with a configuration that
/// lets everyone do everything, listening in a folder under /var/tmp (which
/// the fake server shows as it is, unlike /tmp), and, when asked for, the
/// fake logind on it. Both end with the object.
class private_bus {
  public:
    /// With the fake logind, its answer to Inhibit may come `reply_delay_ms` late.
    explicit private_bus(bool with_logind, int reply_delay_ms = 0) {
        char pattern[] = "/var/tmp/zorbex-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp under /var/tmp");
        dir_ = pattern;
        const fs::path config = dir_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << (dir_ / "system_bus_socket").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        address_ = first_line_of({DBUS_DAEMON_BINARY, "--config-file=" + config.string(),
                                  "--nofork", "--nopidfile", "--nosyslog", "--print-address=3"},
                                 3, daemon_);
        // What the daemon prints has the bus's guid after the path.
        if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
        if (with_logind) {
            const std::string ready =
                first_line_of({FAKE_LOGIN1_BINARY, address_, records_path().string(),
                               std::to_string(reply_delay_ms)},
                              STDOUT_FILENO, logind_);
            if (ready != "ready") throw std::runtime_error("the fake logind did not start");
        }
    }
    ~private_bus() {
        for (pid_t pid : {logind_, daemon_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    private_bus(const private_bus&) = delete;
    private_bus& operator=(const private_bus&) = delete;

    const std::string& address() const { return address_; }

    /// What the fake logind recorded.
    std::string records() const {
        std::ifstream in(records_path());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// Where the fake logind records, as an absolute path.
    fs::path records_path() const { return dir_ / "login1-records"; }

  private:
    /// Starts the program with `fd` writing into a pipe and gives back the
    /// first line read from it (empty when the program ends first).
    static std::string first_line_of(const std::vector<std::string>& argv, int fd, pid_t& pid) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // The copy that dup2 makes stays open across exec; the pipe's own
            // end may already be `fd`, and then only loses its close-on-exec.
            if (ends[1] == fd)
                ::fcntl(fd, F_SETFD, 0);
            else
                ::dup2(ends[1], fd);
            ::execv(args[0], args.data());
            _exit(127);
        }
        ::close(ends[1]);
        std::string line;
        char c;
        while (::read(ends[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(ends[0]);
        return line;
    }

    fs::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t logind_ = -1;
};

/// One line of the fake logind's records.
struct login1_record {
    std::string event;  ///< "inhibit" or "release"
    int number = 0;
    long long usec = 0;
    std::string request;  ///< what|who|why|mode, for an inhibit
};

std::vector<login1_record> login1_records(const std::string& text) {
    std::vector<login1_record> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        login1_record r;
        fields >> r.event >> r.number >> r.usec;
        std::getline(fields >> std::ws, r.request);
        records.push_back(r);
    }
    return records;
}

// Where the burns run one at a time (-y), each burn takes its own inhibitor
// just before the tool starts and gives it back as soon as the tool has
// ended, before the next burn begins.
TEST(ShutdownInhibitor, IsHeldExactlyWhileEachToolRuns) {
    private_bus bus(true);
    scenario s = simulated_server(500, "succeeds", 500);
    s.args = {"-y"};
    s.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    const run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(log_texts(r, warning_tag), IsEmpty()) << r;
    const std::vector<time_record> times = burn_times(r);
    ASSERT_THAT(burn_steps(r), ElementsAre("start " + first_bus, "end " + first_bus,
                                           "start " + second_bus, "end " + second_bus))
        << r;
    const std::vector<login1_record> records = login1_records(bus.records());
    ASSERT_EQ(records.size(), 4u) << bus.records();
    // The fake logind's order: taken, given back, taken, given back.
    const login1_record &taken1 = records[0], &given1 = records[1], &taken2 = records[2],
                        &given2 = records[3];
    EXPECT_EQ(taken1.event + given1.event + taken2.event + given2.event,
              "inhibitreleaseinhibitrelease")
        << bus.records();
    EXPECT_EQ(taken1.request,
              "shutdown:sleep:idle|zorbex|a firmware burn in progress on " + first_bus + "|block");
    EXPECT_EQ(taken2.request,
              "shutdown:sleep:idle|zorbex|a firmware burn in progress on " + second_bus + "|block");
    EXPECT_EQ(given1.number, taken1.number);
    EXPECT_EQ(given2.number, taken2.number);

    EXPECT_LE(taken1.usec, times[0].usec) << "taken before the first tool started";
    EXPECT_LE(times[1].usec, given1.usec) << "held until the first tool ended";
    EXPECT_LT(given1.usec, times[2].usec) << "given back before the second burn";
    EXPECT_LE(taken2.usec, times[2].usec);
    EXPECT_LE(times[3].usec, given2.usec);
}

// A signal while logind is slow to answer comes before anything is written:
// the burn is not started, nothing is burnt, and the run stops as cancelled.
TEST(ShutdownInhibitor, SignalWhileLogindIsAskedStopsTheRunBeforeTheBurn) {
    private_bus bus(true, 1500);
    scenario s = simulated_server(200);
    s.args = {"-y"};
    s.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    const run_result r = run_zorbex_on_terminal(
        s, {{.expect = "inhibit 1 ", .signal = SIGTERM, .in_file = bus.records_path().string()}});

    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_THAT(burn_steps(r), IsEmpty()) << r;
    EXPECT_EQ(installed_version(r, first_bus), old_version);
    EXPECT_EQ(installed_version(r, second_bus), old_version);
    EXPECT_THAT(terminal_text(r.out), HasSubstr("zorbex: interrupted before the firmware burn on " +
                                                first_bus + " started; nothing was burnt\n"))
        << r;
    EXPECT_THAT(terminal_text(r.out), EndsWith("\nFirmware upgrade cancelled by User \n")) << r;
    // The signal may also cut the call to logind short (that is a warning of
    // its own, not seen under every memory checker).
    const std::string early_signal =
        "Signal 15 received before the burn on " + first_bus + " started; nothing was burnt\n";
    EXPECT_THAT(log_texts(r, warning_tag), Contains(early_signal)) << r;
    EXPECT_THAT(log_texts(r, warning_tag),
                testing::Each(testing::AnyOf(early_signal, StartsWith("No shutdown inhibitor: "))))
        << r;
    EXPECT_THAT(log_texts(r, info_tag),
                Contains("Run stopped before the burn on " + first_bus + " because of signal 15\n"))
        << r;
    EXPECT_THAT(log_texts(r, info_tag), Not(Contains(StartsWith("Burning ")))) << r;
}

// Applying a report, the last look at the adapter (the query of its PSID and
// firmware) comes once shutdown is held off, right before the burn: what
// the adapter holds cannot change unseen between the look and the burn.
TEST(ShutdownInhibitor, ReportApplyLooksAtTheAdapterOnceItIsHeld) {
    private_bus bus(true);
    scenario s = simulated_server(0);
    s.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    s.environment["ZORBEX_SIMULATOR_QUERY_TIMES"] = "query-times";
    s.work_files["report.xml"] = report_of({{}});
    s.args = {"-u", "report.xml"};
    const run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(installed_version(r, first_bus), new_version);
    const std::vector<login1_record> inhibitors = login1_records(bus.records());
    const std::vector<time_record> queries = time_records(r, "query-times");
    const std::vector<time_record> burns = burn_times(r);
    ASSERT_EQ(inhibitors.size(), 2u) << bus.records();
    ASSERT_EQ(queries.size(), 4u) << "the last look and the check after the burn" << r;
    ASSERT_EQ(burns.size(), 2u) << r;
    EXPECT_LT(inhibitors[0].usec, queries[0].usec) << "looked at once the inhibitor was asked for";
    EXPECT_LE(queries[1].usec, burns[0].usec) << "and before the burn";
    EXPECT_LE(burns[1].usec, queries[2].usec) << "checked once the burn has ended";
    EXPECT_LE(burns[1].usec, inhibitors[1].usec) << "held until the burn ended";
}

struct missing_inhibitor_case {
    const char* name;
    bool bus_daemon;  ///< a system bus without logind; else no bus at all
};
std::ostream& operator<<(std::ostream& os, const missing_inhibitor_case& c) {
    return os << c.name;
}

class MissingInhibitor : public testing::TestWithParam<missing_inhibitor_case> {};

// Containers and installer environments: the burns go on without an
// inhibitor, and the log says so once.
TEST_P(MissingInhibitor, BurnsAnywayWithOneWarning) {
    std::optional<private_bus> bus;
    if (GetParam().bus_daemon) bus.emplace(false);
    scenario s = simulated_server(100, "succeeds", 100);
    s.args = {"-s"};
    s.environment["DBUS_SYSTEM_BUS_ADDRESS"] =
        bus ? bus->address() : "unix:path=/nonexistent/zorbex-test/system_bus_socket";
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(installed_version(r, first_bus), new_version) << r;
    EXPECT_EQ(installed_version(r, second_bus), new_version) << r;
    const std::vector<std::string> warnings = log_texts(r, warning_tag);
    ASSERT_EQ(warnings.size(), 1u) << r;
    if (bus) {
        // The bus's own words, which name the missing service.
        EXPECT_THAT(warnings[0], StartsWith("No shutdown inhibitor: ")) << r;
        EXPECT_THAT(warnings[0], HasSubstr("org.freedesktop.login1")) << r;
        EXPECT_THAT(warnings[0], EndsWith("; the machine may shut down or sleep during a burn\n"))
            << r;
    } else {
        EXPECT_EQ(warnings[0], no_inhibitor_warning) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, MissingInhibitor,
                         testing::Values(missing_inhibitor_case{"NoSystemBus", false},
                                         missing_inhibitor_case{"BusWithoutLogind", true}),
                         [](const testing::TestParamInfo<missing_inhibitor_case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zorbex_e2e
