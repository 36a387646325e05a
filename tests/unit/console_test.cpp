/*
 * Checks how a typed answer line is judged against a default, how two processes share one event
 * log file, and how held log output comes out on release. The answer test is a plain table and
 * touches no file. The two log tests each write to a real file in a fresh directory under /tmp and
 * judge the log by reading that file back, so an event counts only once it has left the writer's
 * buffers.
 */
#include "console/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/run.h"

namespace zorbex {
namespace {

TEST(YesNoAnswer, ExactWordsDecide) {
    struct answer_case {
        const char* line;  // as read, line end included
        answer def_ans;
        answer code;
    };
    // The default decides only for a bare line end; a word that is not recognised means no, even
    // where the default is yes. Apart from the two bare line ends, each row has a default that
    // differs from the expected answer, so falling back to the default would fail it.
    const answer_case cases[] = {
        {"\n", answer::yes, answer::yes},
        {"\n", answer::no, answer::no},
        {"y\n", answer::no, answer::yes},
        {"yes\n", answer::no, answer::yes},
        {"Y\n", answer::no, answer::yes},
        {"Yes\n", answer::no, answer::yes},
        {"YES\n", answer::no, answer::yes},
        {"yEs\n", answer::yes, answer::no},
        {" y\n", answer::yes, answer::no},
        {"yes \n", answer::yes, answer::no},
        {"y\r\n", answer::yes, answer::no},
        {"n\n", answer::yes, answer::no},
        {"No\n", answer::yes, answer::no},
        {"q\n", answer::yes, answer::quit},
        {"Q\n", answer::yes, answer::quit},
        {"quit\n", answer::yes, answer::quit},
        {"Quit\n", answer::yes, answer::quit},
        {"QUIT\n", answer::yes, answer::quit},
        {"qUit\n", answer::yes, answer::no},
        {"c\n", answer::yes, answer::this_one_and_stop},
        {"C\n", answer::no, answer::this_one_and_stop},
        // At the very end of input, without a line end, the answer is judged
        // as it stands: one letter is that letter, not Enter.
        {"y", answer::no, answer::yes},
        {"n", answer::yes, answer::no},
        {"q", answer::yes, answer::quit},
        {"C", answer::no, answer::this_one_and_stop},
        {"x", answer::yes, answer::no},
        {"yes", answer::no, answer::yes},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(judge_answer(c.line, c.def_ans), c.code);
    }
}

// Two programs appending to one log at the same time, with events of the
// longest text an event has: no event lands inside another.
TEST(EventLog, EventsOfTwoWritersNeverSplitEachOther) {
    namespace fs = std::filesystem;
    char dir_pattern[] = "/tmp/zorbex-log-XXXXXX";
    // mkdtemp fills in the X's in place, so from here on dir_pattern holds the directory's real
    // name.
    ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
    const fs::path log = fs::path(dir_pattern) / "mstflint.log";
    constexpr int events_each = 200;

    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Opened after the fork, so each writer has its own file offset and only append mode
            // puts its events at the current end of the file.
            const event_log events(unique_file(std::fopen(log.c_str(), "a")));
            const std::string text(max_log_text, w == 0 ? 'a' : 'b');
            for (int i = 0; i < events_each && events.is_open(); ++i) events.write(TAG_INFO, text);
            // _exit skips the test framework's own shutdown in the child and flushes no stdio
            // buffer: an event still buffered here would be lost and missing from the count below.
            _exit(events.is_open() ? 0 : 1);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::ifstream in(log);
    const std::string head_of = "[INFO]      [";
    int whole[2] = {0, 0};
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        // "[INFO]      [Thu Dec 17 12:15:00 2020] " and then the text.
        ASSERT_EQ(line.size(), head_of.size() + 24 + 2 + max_log_text) << "line " << lines;
        ASSERT_EQ(line.substr(0, head_of.size()), head_of) << "line " << lines;
        // 26 is the 24 characters of the time and the "] " after it; with the 13 of head_of the
        // text starts at offset 39. The size check above keeps substr in range.
        const std::string text = line.substr(head_of.size() + 26);
        // A line of the right length that mixes both letters adds to neither count, so the totals
        // below would fall short of 200.
        if (text == std::string(max_log_text, 'a')) ++whole[0];
        if (text == std::string(max_log_text, 'b')) ++whole[1];
    }
    EXPECT_EQ(lines, 2 * events_each);
    EXPECT_EQ(whole[0], events_each);
    EXPECT_EQ(whole[1], events_each);
    fs::remove_all(dir_pattern);
}

// What a log holds goes out later, in order, each event whole with the time
// it was written; errors meant for standard error are recorded then too; a
// log given back writes at once again.
TEST(HeldOutput, GoesOutInOrderWhenReleased) {
    namespace fs = std::filesystem;
    char dir_pattern[] = "/tmp/zorbex-held-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
    const fs::path path = fs::path(dir_pattern) / "mstflint.log";
    const auto file_text = [&path] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Declared before the log, which keeps its address, so that it outlives the log.
    error_record errors;
    event_log log(unique_file(std::fopen(path.c_str(), "a")), &errors);
    held_output first, second;
    std::string steps;

    // The later part is held first, so the order in the file can come only from the order of the
    // release calls.
    log.hold_into(&second);
    log.write(TAG_INFO, "second\n");
    log.in_turn([&steps] { steps += "second step;"; });
    log.hold_into(&first);
    log.write(TAG_INFO, "first\n");
    log.show_error("first error\n");
    log.hold_into(nullptr);
    EXPECT_EQ(file_text(), "");
    EXPECT_TRUE(errors.lines().empty());
    EXPECT_EQ(steps, "");

    first.release();
    second.release();
    EXPECT_TRUE(first.empty() && second.empty());
    log.write(TAG_INFO, "third\n");
    std::istringstream lines(file_text());
    std::vector<std::string> texts;
    // Blank lines between events are skipped; the text is what follows the last "] ", so "[INFO]
    // [time] first" gives "first".
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) texts.push_back(line.substr(line.rfind("] ") + 2));
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(errors.lines(), std::vector<std::string>{"first error"});
    EXPECT_EQ(steps, "second step;");
    fs::remove_all(dir_pattern);
}

}  // namespace
}  // namespace zorbex
