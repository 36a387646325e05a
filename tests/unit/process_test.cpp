#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_file.h"
#include "support/unique_fd.h"

namespace zorbex {
namespace {

std::string contents_of(const std::string& name) {
    std::string text;
    if (std::FILE* f = std::fopen(name.c_str(), "r")) {
        for (int c; (c = std::getc(f)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    return text;
}

// A child that prints 300 numbered lines, enough to fill a pipe.
const std::vector<std::string> counting_child = {
    "sh", "-c",
    "i=0; while [ $i -lt 300 ]; do echo \"line $i of the child's output\"; i=$((i+1)); done"};

std::string expected_lines() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the child's output\n";
    return text;
}

TEST(RunProgram, OutputGoesToTheFileAndTheEcho) {
    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    unique_fd echo_read(fds[0]), echo_write(fds[1]);

    // The echo pipe must be drained while the child runs.
    std::FILE* echoed = std::tmpfile();
    pid_t reader = ::fork();
    if (reader == 0) {
        echo_write.reset();
        char buffer[512];
        for (ssize_t n; (n = ::read(echo_read.get(), buffer, sizeof buffer)) > 0;)
            std::fwrite(buffer, 1, static_cast<std::size_t>(n), echoed);
        std::fflush(echoed);
        _exit(0);
    }
    echo_read.reset();
    child_outcome outcome =
        run_program("/bin/sh", counting_child, file->fd.get(), echo_write.get());
    echo_write.reset();
    int status = 0;
    ::waitpid(reader, &status, 0);

    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(contents_of(file->name), expected_lines());
    std::rewind(echoed);
    std::string echo_text;
    for (int c; (c = std::getc(echoed)) != EOF;) echo_text.push_back(static_cast<char>(c));
    std::fclose(echoed);
    EXPECT_EQ(echo_text, expected_lines());
    std::remove(file->name.c_str());
}

// A console that went away must neither end this process (SIGPIPE) nor the
// child, and the file still gets everything.
TEST(RunProgram, ClosedEchoKillsNeitherUsNorTheChild) {
    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads the echo
    unique_fd echo_write(fds[1]);

    child_outcome outcome =
        run_program("/bin/sh", counting_child, file->fd.get(), echo_write.get());
    EXPECT_TRUE(outcome.succeeded()) << "exited " << outcome.exited << " status "
                                     << outcome.exit_status << " signal " << outcome.signal_number;
    EXPECT_EQ(contents_of(file->name), expected_lines());
    std::remove(file->name.c_str());
}

TEST(RunProgram, ProgramThatCannotStartIsNotStarted) {
    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    for (const char* program : {"/nonexistent/tool", "/etc/hostname"}) {
        SCOPED_TRACE(program);
        child_outcome outcome = run_program(program, {"tool"}, file->fd.get(), -1);
        EXPECT_FALSE(outcome.started);
        EXPECT_FALSE(outcome.succeeded());
    }
    std::remove(file->name.c_str());
}

// Two programs started at once and stepped from one poll loop over their end
// descriptors run side by side; each ends with its own status and output, and
// its on_wake is called by the step that sees its end.
TEST(EchoedProgram, StepsFromOneLoopRunProgramsSideBySide) {
    auto first_file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    auto second_file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(first_file && second_file);
    int first_wakes = 0;
    std::vector<echoed_program> programs;
    programs.emplace_back(
        "/bin/sh", std::vector<std::string>{"sh", "-c", "sleep 0.2; echo one; exit 3"},
        first_file->fd.get(), -1, program_setup{.on_wake = [&] { ++first_wakes; }});
    programs.emplace_back("/bin/sh", std::vector<std::string>{"sh", "-c", "sleep 0.2; echo two"},
                          second_file->fd.get(), -1, program_setup{});
    while (!programs[0].ended() || !programs[1].ended()) {
        std::vector<pollfd> ends;
        for (echoed_program& program : programs)
            if (program.end_fd() >= 0) ends.push_back({program.end_fd(), POLLIN, 0});
        ::poll(ends.data(), ends.size(), ends.size() == 2 ? -1 : echoed_program::echo_interval_ms);
        for (echoed_program& program : programs) program.step();
    }
    const child_outcome& first = programs[0].outcome();
    const child_outcome& second = programs[1].outcome();
    EXPECT_TRUE(first.exited);
    EXPECT_EQ(first.exit_status, 3);
    EXPECT_TRUE(second.succeeded());
    EXPECT_LT(first.started_at, second.ended_at);
    EXPECT_LT(second.started_at, first.ended_at);
    EXPECT_GE(first_wakes, 1);
    EXPECT_EQ(contents_of(first_file->name), "one\n");
    EXPECT_EQ(contents_of(second_file->name), "two\n");
    // Stepping or waiting after the end changes nothing.
    EXPECT_TRUE(programs[0].step());
    EXPECT_EQ(programs[0].wait().exit_status, 3);
    std::remove(first_file->name.c_str());
    std::remove(second_file->name.c_str());
}

// Programs echoed side by side to a console that has gone away: the first to
// end must not give SIGPIPE its action back while the other still echoes
// (this process would end at its next write), and once both have ended the
// action is what it was.
TEST(EchoedProgram, SideBySideEchoesKeepSigpipeIgnoredUntilTheLastEnds) {
    auto first_file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    auto second_file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(first_file && second_file);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads the echo
    unique_fd echo_write(fds[1]);
    struct sigaction before {};
    ::sigaction(SIGPIPE, nullptr, &before);

    echoed_program quick("/bin/sh", {"sh", "-c", "echo quick"}, first_file->fd.get(),
                         echo_write.get(), {});
    echoed_program slow("/bin/sh", {"sh", "-c", "sleep 0.3; echo slow"}, second_file->fd.get(),
                        echo_write.get(), {});
    quick.wait();
    while (!slow.step()) ::poll(nullptr, 0, echoed_program::echo_interval_ms);

    EXPECT_TRUE(quick.outcome().succeeded());
    EXPECT_TRUE(slow.outcome().succeeded());
    EXPECT_EQ(contents_of(second_file->name), "slow\n");
    struct sigaction after {};
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    std::remove(first_file->name.c_str());
    std::remove(second_file->name.c_str());
}

// ---- Children read together ----

using std::chrono::milliseconds;
using std::chrono::steady_clock;

/// Whether the process has ended: gone, or a zombie that nobody has reaped
/// yet. Waits up to two seconds for it.
bool has_ended(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const std::size_t name_end = fields.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= fields.size()) return true;
        const char state = fields[name_end + 2];
        if (state == 'Z' || state == 'X') return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

/// A shell command line read by lines into `lines`; `wanted` lines at most
/// (0: all of them).
piped_command shell_command(const std::string& command_line, std::vector<std::string>& lines,
                            milliseconds time_limit = std::chrono::seconds(20),
                            std::size_t wanted = 0) {
    piped_command command;
    command.program = "/bin/sh";
    command.argv = {"sh", "-c", command_line};
    command.time_limit = time_limit;
    command.take_line = [&lines, wanted](const std::string& line) {
        lines.push_back(line);
        return wanted == 0 || lines.size() < wanted;
    };
    return command;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

/// What one child says of itself (run with `exec`, so that it is the very
/// process that was started): its output, read to the end.
std::string said_by(const std::vector<std::string>& argv, const child_setup& setup = {}) {
    std::vector<std::string> lines;
    piped_command command = shell_command("", lines);
    command.argv = argv;
    command.program = argv.at(0)[0] == '/' ? argv[0] : "/bin/sh";
    command.setup = setup;
    command.setup.error_fd = same_as_output;
    const child_outcome outcome = run_piped({command}, 1).front();
    EXPECT_TRUE(outcome.succeeded()) << joined(lines);
    return joined(lines);
}

TEST(RunPiped, CommandThatEndsInTimeIsReadToTheEnd) {
    std::vector<std::string> lines;
    const child_outcome outcome = run_piped({shell_command(counting_child[2], lines)}, 1).front();
    EXPECT_EQ(joined(lines), expected_lines());
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_FALSE(outcome.timed_out);
}

TEST(RunPiped, LongLinesComeInPiecesAndTheLastLineWithoutItsEnd) {
    std::vector<std::string> pieces;
    piped_command command = shell_command("printf 'abcdefgh\\nxy'", pieces);
    command.max_line_chars = 3;
    EXPECT_TRUE(run_piped({command}, 1).front().succeeded());
    EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "gh\n", "xy"}));
}

// The argument vector reaches the program word for word, argv[0] included;
// standard error goes into the pipe with the output.
TEST(RunPiped, ArgumentsReachTheProgramAsGiven) {
    const std::vector<std::string> argv = {"sh",
                                           "-c",
                                           "printf '[%s]' \"$0\" \"$@\"; echo ' to stderr' >&2",
                                           "zero",
                                           "two words",
                                           "",
                                           "it's",
                                           "$(touch /tmp/x)",
                                           "a\"b",
                                           "new\nline",
                                           "*"};
    EXPECT_EQ(said_by(argv),
              "[zero][two words][][it's][$(touch /tmp/x)][a\"b][new\nline][*] to stderr\n");
}

// Each command starts a sleeper in the background and prints its number: the
// whole process group must be gone once the deadline has passed.
struct overrun_case {
    const char* name;
    const char* command;
    std::size_t wanted;  // lines taken before no more is wanted; 0: all
};

std::ostream& operator<<(std::ostream& os, const overrun_case& c) {
    return os << c.name;
}

class RunPipedOverrun : public testing::TestWithParam<overrun_case> {};

TEST_P(RunPipedOverrun, StopsTheWholeGroupAtTheDeadline) {
    const milliseconds limit(300);
    std::vector<std::string> lines;
    const child_outcome outcome =
        run_piped({shell_command(GetParam().command, lines, limit, GetParam().wanted)}, 1).front();
    ASSERT_FALSE(lines.empty());
    const pid_t sleeper = static_cast<pid_t>(std::stol(lines.front()));
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_GE(outcome.ended_at - outcome.started_at, limit);
    EXPECT_TRUE(has_ended(sleeper));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RunPipedOverrun,
    testing::Values(
        // Says nothing more and does not end.
        overrun_case{"SilentWhileReading", "sleep 30 & echo $!; wait", 0},
        // Has said what was wanted, then does not end.
        overrun_case{"SilentAfterTheWantedLine", "sleep 30 & echo $!; wait", 1},
        // Never stops writing.
        overrun_case{"EndlessOutput", "sleep 30 & echo $!; while :; do echo more; done", 0}),
    [](const testing::TestParamInfo<overrun_case>& info) { return info.param.name; });

// After the wanted line a writer that would go on for ever ends at once: its
// next write finds the pipe closed.
TEST(RunPiped, NoMoreWantedClosesThePipeSoThatAnEndlessWriterEnds) {
    std::vector<std::string> lines;
    const child_outcome outcome =
        run_piped({shell_command("exec yes found", lines, std::chrono::seconds(60), 1)}, 1).front();
    EXPECT_EQ(lines, std::vector<std::string>{"found\n"});
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.signal_number, SIGPIPE);
}

// Several children run at once, read in this one thread; each one's time
// limit counts from its own start; at most `most_at_once` run together.
TEST(RunPiped, ChildrenRunSideBySideInOneThread) {
    struct bound_case {
        std::size_t most_at_once;
        std::size_t commands;
    };
    for (const bound_case c : {bound_case{8, 4}, bound_case{2, 5}, bound_case{1, 3}}) {
        SCOPED_TRACE(testing::Message() << c.most_at_once << " at once of " << c.commands);
        std::vector<std::vector<std::string>> lines(c.commands);
        std::vector<piped_command> commands;
        std::vector<std::thread::id> readers;
        for (std::size_t i = 0; i < c.commands; ++i) {
            commands.push_back(
                shell_command("sleep 0.3; echo child " + std::to_string(i), lines[i]));
            commands.back().take_line = [&lines, &readers, i](const std::string& line) {
                lines[i].push_back(line);
                readers.push_back(std::this_thread::get_id());
                return true;
            };
        }
        const std::vector<child_outcome> outcomes = run_piped(commands, c.most_at_once);
        ASSERT_EQ(outcomes.size(), c.commands);
        for (std::size_t i = 0; i < c.commands; ++i) {
            EXPECT_TRUE(outcomes[i].succeeded()) << i;
            EXPECT_EQ(lines[i], std::vector<std::string>{"child " + std::to_string(i) + "\n"});
        }
        for (std::thread::id reader : readers) EXPECT_EQ(reader, std::this_thread::get_id());
        // How many ran together at each start: those started before it and
        // not ended by then.
        std::size_t most_together = 0;
        for (const child_outcome& o : outcomes) {
            std::size_t together = 0;
            for (const child_outcome& other : outcomes)
                if (other.started_at <= o.started_at && other.ended_at > o.started_at) ++together;
            most_together = std::max(most_together, together);
        }
        EXPECT_EQ(most_together, std::min(c.most_at_once, c.commands));
    }
}

// A child whose deadline passes is stopped while the others go on: each
// limit counts from that child's own start.
TEST(RunPiped, EachDeadlineCountsFromItsOwnStart) {
    std::vector<std::string> slow_lines, quick_lines, late_lines;
    const std::vector<child_outcome> outcomes =
        run_piped({shell_command("sleep 30", slow_lines, milliseconds(400)),
                   shell_command("sleep 0.1; echo quick", quick_lines),
                   shell_command("echo late", late_lines)},
                  2);
    EXPECT_TRUE(outcomes[0].timed_out);
    EXPECT_TRUE(outcomes[1].succeeded());
    EXPECT_TRUE(outcomes[2].succeeded());
    EXPECT_EQ(late_lines, std::vector<std::string>{"late\n"});
    // The third starts when the second has ended, while the first still runs.
    EXPECT_GE(outcomes[2].started_at, outcomes[1].ended_at);
    EXPECT_LT(outcomes[2].started_at, outcomes[0].ended_at);
    EXPECT_GE(outcomes[0].ended_at - outcomes[0].started_at, milliseconds(400));
}

// A set's commands are read while another child the caller started runs;
// each wait wakes for whichever ends, and the caller's own child is left for
// the caller to reap.
TEST(PipedSet, CommandsAndOtherChildrenAreWatchedTogether) {
    std::optional<temp_file> file = make_temp_file("/tmp/zorbex-set-XXXXXX");
    ASSERT_TRUE(file);
    child_process other("/bin/sh", {"sh", "-c", "sleep 0.3; echo other"},
                        {.output_fd = file->fd.get(), .stopped_with_the_run = false});
    ASSERT_TRUE(other.outcome().started);

    piped_set set;
    std::vector<std::string> quick_lines, slow_lines;
    const piped_command quick = shell_command("echo quick", quick_lines);
    const piped_command slow = shell_command("sleep 0.6; echo slow", slow_lines);
    child_outcome not_started;
    ASSERT_TRUE(set.start(7, quick, not_started));
    ASSERT_TRUE(set.start(9, slow, not_started));

    std::vector<std::size_t> done_keys;
    bool other_ended_before_slow = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (set.running() > 0 && std::chrono::steady_clock::now() < until) {
        set.wait(other.running() ? std::vector<int>{other.end_fd()} : std::vector<int>{}, until);
        if (other.running() && other.reap()) other_ended_before_slow = set.running() > 0;
        for (const auto& [key, outcome] : set.take_done()) {
            EXPECT_TRUE(outcome.succeeded()) << key;
            done_keys.push_back(key);
        }
    }
    EXPECT_EQ(done_keys, (std::vector<std::size_t>{7, 9}));
    EXPECT_EQ(quick_lines, std::vector<std::string>{"quick\n"});
    EXPECT_EQ(slow_lines, std::vector<std::string>{"slow\n"});
    EXPECT_TRUE(other_ended_before_slow);
    EXPECT_TRUE(other.outcome().succeeded());
    std::remove(file->name.c_str());
}

// ---- What every child starts with ----

// Standard input is /dev/null; the signal mask is empty and every signal has
// its default action but the ones the setup ignores, whatever the caller has.
TEST(ChildSetup, InputMaskAndDispositionsAreSetExplicitly) {
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    struct sigaction ignore {
    }, previous_usr2{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &previous_usr2);

    const std::string said = said_by(
        {"sh", "-c", "readlink /proc/self/fd/0; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"},
        {.ignored_signals = {SIGHUP, SIGTERM}});

    ::sigaction(SIGUSR2, &previous_usr2, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    // SIGHUP is 1, SIGTERM 15: bits 0 and 14.
    EXPECT_EQ(said, "/dev/null\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000004001\n");
}

// The child has its three standard streams and the descriptors handed on,
// none of the caller's others, even those open across an exec.
TEST(ChildSetup, OnlyTheDescriptorsHandedOnStayOpen) {
    unique_fd handed_on(::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 40));
    unique_fd not_close_on_exec(::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 50));
    ASSERT_TRUE(handed_on.valid() && not_close_on_exec.valid());
    // The program lists what it has open, but the listing's own folder.
    const std::string listing = said_by({"sh", "-c", "exec ls -l /proc/self/fd/"},
                                        {.inherited_fds = {handed_on.get(), -1}});
    std::vector<int> open_fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0) continue;
        const std::size_t number = line.rfind(' ', arrow - 1) + 1;
        open_fds.push_back(std::stoi(line.substr(number, arrow - number)));
    }
    std::sort(open_fds.begin(), open_fds.end());
    EXPECT_EQ(open_fds, (std::vector<int>{0, 1, 2, handed_on.get()})) << listing;
}

// A program that is missing or may not be run is not started; a shell would
// have said so and ended with 127 or 126, which the outcome gives back for
// the callers that show a shell's behaviour.
TEST(ChildSetup, ProgramThatCannotBeRunIsNotStarted) {
    struct missing_case {
        const char* program;
        int shell_status;
        std::string complaint;
    };
    auto not_executable = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(not_executable);  // mode 0600
    const missing_case cases[] = {
        {"/nonexistent/tool", 127, "sh: 1: /nonexistent/tool: not found\n"},
        {"/etc/passwd/tool", 127, "sh: 1: /etc/passwd/tool: not found\n"},
        {not_executable->name.c_str(), 126,
         "sh: 1: " + not_executable->name + ": Permission denied\n"},
        {"/etc", 126, "sh: 1: /etc: Permission denied\n"},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(c.program);
        const child_outcome ran = run_within(c.program, {"tool"}, {}, std::chrono::seconds(20));
        EXPECT_FALSE(ran.started);
        EXPECT_TRUE(ran.exec_failed);
        EXPECT_FALSE(ran.succeeded());
        EXPECT_EQ(shell_status_of(ran), c.shell_status);
        EXPECT_EQ(shell_complaint(c.program, ran), c.complaint);
        std::vector<std::string> lines;
        piped_command piped = shell_command("", lines);
        piped.program = c.program;
        const child_outcome read = run_piped({piped}, 1).front();
        EXPECT_FALSE(read.started);
        EXPECT_TRUE(read.exec_failed);
        EXPECT_TRUE(lines.empty());
    }
    std::remove(not_executable->name.c_str());
}

// run_within gives the program's status, a shell's words for a signal, and
// stops the whole group at the deadline.
TEST(RunWithin, StatusSignalAndDeadline) {
    const child_outcome exited =
        run_within("/bin/sh", {"sh", "-c", "exit 3"}, {}, std::chrono::seconds(20));
    EXPECT_TRUE(exited.started && exited.exited);
    EXPECT_EQ(exited.exit_status, 3);
    EXPECT_EQ(shell_status_of(exited), 3);
    EXPECT_EQ(shell_complaint("/bin/sh", exited), "");

    const child_outcome killed =
        run_within("/bin/sh", {"sh", "-c", "kill -TERM $$"}, {}, std::chrono::seconds(20));
    EXPECT_EQ(killed.signal_number, SIGTERM);
    EXPECT_EQ(shell_status_of(killed), 128 + SIGTERM);
    EXPECT_EQ(shell_complaint("/bin/sh", killed), "Terminated\n");

    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    const milliseconds limit(300);
    const child_outcome stopped = run_within("/bin/sh", {"sh", "-c", "sleep 30 & echo $!; wait"},
                                             {.output_fd = file->fd.get()}, limit);
    EXPECT_TRUE(stopped.timed_out);
    EXPECT_EQ(shell_complaint("/bin/sh", stopped), "");
    EXPECT_GE(stopped.ended_at - stopped.started_at, limit);
    EXPECT_TRUE(has_ended(static_cast<pid_t>(std::stol(contents_of(file->name)))));
    std::remove(file->name.c_str());
}

TEST(ChildProcess, DestructorStopsAChildThatStillRuns) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    unique_fd read_end(fds[0]), write_end(fds[1]);
    pid_t sleeper = 0;
    {
        child_process child("/bin/sh", {"sh", "-c", "sleep 30 & echo $!; wait"},
                            {.output_fd = write_end.get()});
        ASSERT_TRUE(child.outcome().started);
        write_end.reset();
        char buffer[64] = {};
        ASSERT_GT(::read(read_end.get(), buffer, sizeof buffer - 1), 0);
        sleeper = static_cast<pid_t>(std::atol(buffer));
    }
    EXPECT_TRUE(has_ended(sleeper));
}

// A burn's tool runs out of reach of the terminal: in a session of its own
// (so that the terminal's Ctrl-C and hang-up reach only its own session),
// reading nothing from it. The caller hears of every wake-up of the wait.
TEST(RunProgram, OwnSessionKeepsTheTerminalAway) {
    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    int wake_ups = 0;
    const std::vector<std::string> report = {
        "sh", "-c", "cut -d' ' -f6 /proc/$$/stat; readlink /proc/self/fd/0"};
    child_outcome outcome =
        run_program("/bin/sh", report, file->fd.get(), -1,
                    {.own_session = true, .on_wake = [&wake_ups] { ++wake_ups; }});
    ASSERT_TRUE(outcome.succeeded());
    const std::string text = contents_of(file->name);
    const std::string session = text.substr(0, text.find('\n'));
    EXPECT_NE(session, std::to_string(::getsid(0))) << text;
    EXPECT_NE(session, "") << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), "/dev/null\n");
    EXPECT_GE(wake_ups, 1) << "the end of the child is a wake-up";
    std::remove(file->name.c_str());
}

TEST(ShellQuote, EveryTextReachesTheCommandAsOneWord) {
    for (std::string text : {"plain", "two words", "it's", "$(touch /tmp/x)", "`id`", "a\"b", "",
                             "new\nline", "semi;colon&amp|pipe>redirect"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(said_by({"sh", "-c", "printf '%s' " + shell_quote(text)}), text);
    }
}

}  // namespace
}  // namespace zorbex
