#include "support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// ---- A shell command with a deadline ----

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

std::string rest_of_output(bounded_shell_pipe& command, std::size_t max_chars = 4096) {
    std::string out, line;
    while (command.read_line(max_chars, line)) out += line;
    return out;
}

TEST(BoundedShellPipe, CommandThatEndsInTimeIsReadToTheEnd) {
    bounded_shell_pipe command(counting_child[2], std::chrono::seconds(20));
    ASSERT_TRUE(command.is_open());
    EXPECT_EQ(rest_of_output(command), expected_lines());
    EXPECT_TRUE(command.finish());
    EXPECT_FALSE(command.timed_out());
}

TEST(BoundedShellPipe, LongLinesComeInPiecesAndTheLastLineWithoutItsEnd) {
    bounded_shell_pipe command("printf 'abcdefgh\\nxy'", std::chrono::seconds(20));
    std::vector<std::string> pieces;
    for (std::string line; command.read_line(3, line);) pieces.push_back(line);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "gh\n", "xy"}));
    EXPECT_TRUE(command.finish());
}

// Each command starts a sleeper in the background and prints its number: the
// whole process group must be gone once the deadline has passed.
struct overrun_case {
    const char* name;
    const char* command;
    bool read_to_the_end;  // else finish() after the first line
};

std::ostream& operator<<(std::ostream& os, const overrun_case& c) {
    return os << c.name;
}

class BoundedShellPipeOverrun : public testing::TestWithParam<overrun_case> {};

TEST_P(BoundedShellPipeOverrun, StopsTheWholeGroupAtTheDeadline) {
    const milliseconds limit(300);
    const auto start = steady_clock::now();
    bounded_shell_pipe command(GetParam().command, limit);
    ASSERT_TRUE(command.is_open());
    std::string first;
    ASSERT_TRUE(command.read_line(4096, first));
    const pid_t sleeper = static_cast<pid_t>(std::stol(first));
    if (GetParam().read_to_the_end) rest_of_output(command);
    EXPECT_FALSE(command.finish());
    EXPECT_TRUE(command.timed_out());
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + std::chrono::seconds(3));
    EXPECT_TRUE(has_ended(sleeper));
    std::string line;
    EXPECT_FALSE(command.read_line(4096, line)) << "nothing more after the stop";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BoundedShellPipeOverrun,
    testing::Values(
        // Says nothing more and does not end.
        overrun_case{"SilentWhileReading", "sleep 30 & echo $!; wait", true},
        // Has said what was wanted, then does not end.
        overrun_case{"SilentAfterTheWantedLine", "sleep 30 & echo $!; wait", false},
        // Never stops writing.
        overrun_case{"EndlessOutput", "sleep 30 & echo $!; while :; do echo more; done", true}),
    [](const testing::TestParamInfo<overrun_case>& info) { return info.param.name; });

// After the wanted line a writer that would go on for ever ends at once: its
// next write finds the pipe closed, as after pclose.
TEST(BoundedShellPipe, FinishClosesThePipeSoThatAnEndlessWriterEnds) {
    const auto start = steady_clock::now();
    bounded_shell_pipe command("yes found", std::chrono::seconds(20));
    std::string line;
    ASSERT_TRUE(command.read_line(4096, line));
    EXPECT_EQ(line, "found\n");
    EXPECT_TRUE(command.finish());
    EXPECT_FALSE(command.timed_out());
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(BoundedShellPipe, DestructorStopsACommandThatStillRuns) {
    const auto start = steady_clock::now();
    pid_t sleeper = 0;
    {
        bounded_shell_pipe command("sleep 30 & echo $!; wait", std::chrono::seconds(60));
        std::string line;
        ASSERT_TRUE(command.read_line(4096, line));
        sleeper = static_cast<pid_t>(std::stol(line));
    }
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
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
        shell_pipe echo("printf '%s' " + shell_quote(text));
        ASSERT_TRUE(echo.is_open());
        std::string out, line;
        while (echo.read_line(4096, line)) out += line;
        EXPECT_EQ(out, text);
    }
}

}  // namespace
}  // namespace zorbex
