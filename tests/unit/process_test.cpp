#include "support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

TEST(RunProgram, ProgramThatCannotStartEndsTheChildWithStatusOne) {
    auto file = make_temp_file("/tmp/zorbex-process-XXXXXX");
    ASSERT_TRUE(file);
    child_outcome outcome = run_program("/nonexistent/tool", {"tool"}, file->fd.get(), -1);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_FALSE(outcome.succeeded());
    std::remove(file->name.c_str());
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
