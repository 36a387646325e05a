/*
 * Checks the burn history from the record to the file and back to the reader. Lines are built from
 * fixed samples or from a run's records, written as JSON, appended to real files under /tmp, and
 * shown again as a table. The file tests share a fixture that gives each of them a fresh folder,
 * and they compare the exact reason an append returns, where nullopt means the line was written.
 * Some tests change process-wide state such as the umask, the environment or standard error and
 * put it back before they end; others fork so that limits and parallel writers stay in child
 * processes.
 */
#include "jobs/burn_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// The burnt line the other tests start from. Each optional field is set, so a test can reset or
// replace just what it is about. The exact JSON and table texts below spell out these values, so
// changing one here means changing them too.
burn_history_line sample_line() {
    burn_history_line line;
    line.time = "2026-12-19T07:30:00Z";
    line.host = "server-1";
    line.address = "0000:05:00.0";
    line.product = "Dual-port adapter";
    line.psid = "MT_0000000008";
    line.version_before = "16.35.1012";
    line.image = "./nic_fw/fw-16.35.2000.bin";
    line.sha256 = std::string(64, 'a');
    line.version_target = "16.35.2000";
    line.version_after = "16.35.2000";
    line.burnt = true;
    line.duration_ms = 83412;
    line.mode = run_mode::silent_upgrade;
    line.zorbex_version = "1.2.3";
    return line;
}

// Resets the fields that may be absent, to show them written as null. The time, host, address,
// image and target version stay those of sample_line.
burn_history_line failed_line() {
    burn_history_line line = sample_line();
    line.product.reset();
    line.psid.reset();
    line.version_before.reset();
    line.sha256.reset();
    line.version_after.reset();
    line.burnt = false;
    line.reason = "exit status 1";
    line.duration_ms = 950;
    line.mode = run_mode::apply_report;
    return line;
}

// Every field under its documented name, in the documented order; what is
// absent is null; a burnt line has no reason even when one was set.
TEST(BurnHistoryLine, OneObjectWithEveryField) {
    EXPECT_EQ(sample_line().json_line(),
              R"({"format_version":1,"time":"2026-12-19T07:30:00Z","host":"server-1",)"
              R"("address":"0000:05:00.0","product":"Dual-port adapter","psid":"MT_0000000008",)"
              R"("version_before":"16.35.1012","image":"./nic_fw/fw-16.35.2000.bin",)"
              R"("sha256":")" +
                  std::string(64, 'a') +
                  R"(","version_target":"16.35.2000","version_after":"16.35.2000",)"
                  R"("outcome":"burnt","reason":"","duration_ms":83412,)"
                  R"("mode":"silent_upgrade","zorbex_version":"1.2.3"})"
                  "\n");
    EXPECT_EQ(failed_line().json_line(),
              R"({"format_version":1,"time":"2026-12-19T07:30:00Z","host":"server-1",)"
              R"("address":"0000:05:00.0","product":null,"psid":null,"version_before":null,)"
              R"("image":"./nic_fw/fw-16.35.2000.bin","sha256":null,)"
              R"("version_target":"16.35.2000","version_after":null,"outcome":"failed",)"
              R"("reason":"exit status 1","duration_ms":950,"mode":"apply_report",)"
              R"("zorbex_version":"1.2.3"})"
              "\n");
    // The reason is written from the outcome, not just copied: with burnt still true, "left over"
    // must come out as an empty text.
    burn_history_line burnt = sample_line();
    burnt.reason = "left over";
    EXPECT_EQ(*burnt.to_json().member("reason"), json_value(""));
    // A line that nobody filled in already carries the version of the build.
    EXPECT_EQ(burn_history_line{}.zorbex_version, ZORBEX_VERSION);
}

// Whatever a product name or path holds, the line stays one line of valid
// JSON, and reads back as the text (invalid UTF-8 as U+FFFD).
TEST(BurnHistoryLine, OddTextsStayOneValidLine) {
    struct odd_case {
        std::string text;
        std::string read_back;
    };
    // The text with a NUL is built with its length, 3 + 1 + 4 = 8, since a plain literal would end
    // at the NUL. In the "bad" text each of the two invalid bytes becomes a U+FFFD of its own,
    // three bytes long in UTF-8. The last text looks like a field of the line and must stay a
    // plain value.
    const odd_case cases[] = {
        {"Adapter \"X\" \\ 25G", "Adapter \"X\" \\ 25G"},
        {"two\nlines\r\n", "two\nlines\r\n"},
        {"\x1b[2Jclear\t\b", "\x1b[2Jclear\t\b"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"caf\xc3\xa9 \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xf0\x9f\x94\xa5"},
        {"bad \xff\xfe", "bad \xef\xbf\xbd\xef\xbf\xbd"},
        {"{\"outcome\":\"burnt\"}", "{\"outcome\":\"burnt\"}"},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        burn_history_line line = sample_line();
        line.product = c.text;
        line.image = c.text;
        line.reason = c.text;
        line.burnt = false;
        const std::string text = line.json_line();
        // The first line end found is the last character, so there is exactly one. A raw line end
        // let through from a text would be found earlier.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        const std::optional<json_value> parsed = json_value::parse(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed->member("product"), json_value(c.read_back));
        EXPECT_EQ(*parsed->member("image"), json_value(c.read_back));
        EXPECT_EQ(*parsed->member("reason"), json_value(c.read_back));
        // The texts must not disturb the fields around them: the outcome is still the line's own,
        // even where a text itself spells out an outcome.
        EXPECT_EQ(*parsed->member("outcome"), json_value("failed"));
    }
}

// The lines validate against the documented schema, checked with the
// distribution's JSON Schema validator for Python (skipped without it).
TEST(BurnHistoryLine, ValidatesAgainstTheSchema) {
    if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with jsonschema is not installed";
    char folder[] = "/tmp/zorbex-schema-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string lines_path = std::string(folder) + "/history.jsonl";
    {
        // The inner block closes the stream, and so flushes it, before the validator opens the
        // file.
        std::ofstream out(lines_path, std::ios::binary);
        out << sample_line().json_line() << failed_line().json_line();
        burn_history_line odd = failed_line();
        odd.product = "odd \"name\"\n\xff";
        odd.duration_ms = -5;  // a clock that went back is written as 0
        // With the silent_upgrade and apply_report lines above, these make five modes that the
        // schema has to accept.
        for (run_mode mode :
             {run_mode::upgrade, run_mode::yes_upgrade, run_mode::forced_silent_upgrade}) {
            odd.mode = mode;
            out << odd.json_line();
        }
    }
    // The script stands in single quotes for the shell, so it may hold none itself. Its arguments
    // are the schema and the file of lines. It checks the schema before using it; an invalid
    // schema or line raises an exception, Python then ends with a status other than 0, and the
    // expectation below fails.
    const std::string check =
        "python3 -c 'import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft7Validator.check_schema(schema)\n"
        "validator = jsonschema.Draft7Validator(schema)\n"
        "for line in open(sys.argv[2], encoding=\"utf-8\"):\n"
        "    validator.validate(json.loads(line))\n' " ZORBEX_DOCS_DIR
        "/history-line.schema.json " +
        lines_path;
    EXPECT_EQ(std::system(check.c_str()), 0);
    fs::remove_all(folder);
}

TEST(RunMode, FromTheOptions) {
    struct mode_case {
        // Pointers to the members to switch on, so a row can name a combination of options without
        // building an options object.
        std::vector<bool options::*> given;
        run_mode mode;
        const char* word;
        bool asks;
        bool quiet_tool;
    };
    // Some options matter only together. Force alone leaves the mode at upgrade, but with silent
    // it gives forced_silent_upgrade; apply_report wins over silent. An option that changes the
    // precedence needs a row for each such pair.
    const mode_case cases[] = {
        {{}, run_mode::upgrade, "upgrade", true, false},
        {{&options::plain_upgrade}, run_mode::upgrade, "upgrade", true, false},
        {{&options::force}, run_mode::upgrade, "upgrade", true, false},
        {{&options::yes}, run_mode::yes_upgrade, "yes_upgrade", true, false},
        {{&options::silent}, run_mode::silent_upgrade, "silent_upgrade", false, true},
        {{&options::silent, &options::force},
         run_mode::forced_silent_upgrade,
         "forced_silent_upgrade",
         false,
         true},
        {{&options::show_installed}, run_mode::show_installed, "show_installed", false, false},
        {{&options::discover}, run_mode::discover, "discover", false, false},
        {{&options::apply_report}, run_mode::apply_report, "apply_report", false, true},
        {{&options::silent, &options::apply_report},
         run_mode::apply_report,
         "apply_report",
         false,
         true},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.word);
        options opts;
        for (bool options::*option : c.given) opts.*option = true;
        EXPECT_EQ(opts.mode(), c.mode);
        EXPECT_EQ(std::string(opts.traits().word), c.word);
        EXPECT_EQ(opts.traits().asks, c.asks);
        EXPECT_EQ(opts.traits().quiet_tool, c.quiet_tool);
    }
}

// The line of a burn from what the run recorded: the burn's facts, the
// adapter's PSID, the host, the run's mode; a failure's reason is the
// result's outcome text.
TEST(HistoryLineOf, TakesTheRunsRecords) {
    options yes;
    yes.yes = true;
    // A run cannot be built without a tool and a bus. The test itself asks nothing of either: the
    // adapter and the result are filled in by hand below.
    const firmware_tool_program tool = firmware_tool_program::for_boot(secure_boot::off);
    const system_pci_bus bus;
    run r(yes, tool, bus, -1);
    adapter a;
    a.bus_address = "0000:05:00.0";
    a.psid = "MT_0000000008";
    a.product_name = "Dual-port adapter";
    adapter_result result;
    result.address = "0000:05:00.0";
    result.product = "Dual-port adapter";
    result.before = "16.35.1012";
    result.after = "16.35.2000";
    result.kind = adapter_outcome::burnt;
    result.outcome = "Upgrade SUCCESS";
    // The version running after the burn is still the old one, while version_after is the new one.
    // The history line must take the latter, 16.35.2000.
    result.burn = burn_facts{.image_path = "./nic_fw/fw.bin",
                             .image_sha256 = std::string(64, 'b'),
                             .version_before = "16.35.1012",
                             .target_version = "16.35.2000",
                             .version_after = "16.35.2000",
                             .running_after = "16.35.1012",
                             .duration_ms = 1234,
                             .started_utc = "2026-12-19T07:30:00Z"};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    burn_history_line line = history_line_of(r, a, result);
    EXPECT_EQ(line.time, "2026-12-19T07:30:00Z");
    EXPECT_EQ(line.host, host);
    EXPECT_EQ(line.address, "0000:05:00.0");
    EXPECT_EQ(line.product, "Dual-port adapter");
    EXPECT_EQ(line.psid, "MT_0000000008");
    EXPECT_EQ(line.version_before, "16.35.1012");
    EXPECT_EQ(line.image, "./nic_fw/fw.bin");
    EXPECT_EQ(line.sha256, std::string(64, 'b'));
    EXPECT_EQ(line.version_target, "16.35.2000");
    EXPECT_EQ(line.version_after, "16.35.2000");
    EXPECT_TRUE(line.burnt);
    // The result's outcome text is "Upgrade SUCCESS", yet it must not show up as a reason, since
    // only a failure has one.
    EXPECT_EQ(line.reason, "");
    EXPECT_EQ(line.duration_ms, 1234);
    EXPECT_EQ(line.mode, run_mode::yes_upgrade);

    // A failed burn of an adapter without product name or PSID, whose image
    // could not be read and that showed no version afterwards.
    a.psid.reset();
    a.product_name.reset();
    // The product is taken away from both the adapter and the result, so neither can supply one.
    // Texts that are empty in the records must become absent fields, not empty ones.
    result.product.clear();
    result.kind = adapter_outcome::failed;
    result.outcome = "Upgrade FAILED (exit status 1)";
    result.burn->image_sha256.clear();
    result.burn->version_after.clear();
    result.burn->started_utc.clear();
    line = history_line_of(r, a, result);
    // With no start time recorded the line still needs a time, which the test cannot know
    // beforehand, so only its form is checked. The seconds may reach 60 to allow for a leap
    // second.
    EXPECT_TRUE(std::regex_match(line.time, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T"
                                                       "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
        << line.time;
    EXPECT_EQ(line.product, std::nullopt);
    EXPECT_EQ(line.psid, std::nullopt);
    EXPECT_EQ(line.sha256, std::nullopt);
    EXPECT_EQ(line.version_after, std::nullopt);
    EXPECT_FALSE(line.burnt);
    EXPECT_EQ(line.reason, "Upgrade FAILED (exit status 1)");
}

// A header row, one row per line in the file's order with the columns as
// wide as their widest cell, "-" for what is absent, a failure's reason
// after its outcome; a line that is not a JSON object is a row saying so,
// with its start escaped; blank lines are left out.
TEST(HistoryTable, OneRowPerLineOldestFirst) {
    // The escape character must be shown as \x1b, so that it cannot act on a terminal, while the é
    // stays as it is.
    burn_history_line product_with_escape = failed_line();
    product_with_escape.time = "2026-12-19T08:00:00Z";
    product_with_escape.address = "0000:81:00.1";
    product_with_escape.product = "X\x1b[2J\xc3\xa9";
    product_with_escape.duration_ms = 0;
    const std::string history = sample_line().json_line() + "\n" + "{\"time\":\"2026-12-19T07:4\n" +
                                "[1,2]\n" + product_with_escape.json_line() +
                                R"({"outcome":"burnt"})";  // the last line without line end
    // Column widths count characters, not bytes. "Dual-port adapter" has 17; the escaped name has
    // 9, its é being two bytes but one character, so 8 blanks of padding and 2 between the columns
    // follow it. 83412 ms is shown as 83.4 s and 0 as 0.0 s, while a missing duration is "-". The
    // last line is valid JSON with only an outcome, so it gets a normal row.
    EXPECT_EQ(history_table(history),
              "Time (UTC)            Address       Product            Image                       "
              "Before -> after           Outcome                Duration\n"
              "2026-12-19T07:30:00Z  0000:05:00.0  Dual-port adapter  ./nic_fw/fw-16.35.2000.bin  "
              "16.35.1012 -> 16.35.2000  burnt                  83.4 s\n"
              "line 3 is not valid JSON: {\"time\":\"2026-12-19T07:4\n"
              "line 4 is not valid JSON: [1,2]\n"
              "2026-12-19T08:00:00Z  0000:81:00.1  X\\x1b[2J\xc3\xa9          "
              "./nic_fw/fw-16.35.2000.bin  - -> -                    failed: exit status 1  0.0 s\n"
              "-                     -             -                  -                           "
              "- -> -                    burnt                  -\n");
    EXPECT_EQ(history_table(""), "");
    // A line holding nothing but a blank counts as blank too; with no other line there is not even
    // a header.
    EXPECT_EQ(history_table("\n \n"), "");
    // Of 200 characters the first 60 are shown, then dots. The header appears although no row
    // follows the columns, which are then as wide as their titles.
    const std::string long_garbage(200, 'x');
    EXPECT_EQ(history_table(long_garbage),
              "Time (UTC)  Address  Product  Image  Before -> after  Outcome  Duration\n"
              "line 1 is not valid JSON: " +
                  std::string(60, 'x') + "...\n");
}

/// A fresh folder under /tmp, mode 0755, removed at the end.
class HistoryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorbex-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // mkdtemp makes the folder with mode 0700. The tests need a known mode that passes the
        // check on the folder, so that a refusal comes from what each test sets up.
        ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
        path_ = folder_ + "/history.jsonl";
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string content_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Replaces what the file held. The mode is set afterwards with chmod because the umask would
    // take bits from a newly made file. A failed ASSERT leaves only this helper, not the calling
    // test.
    static void write_file(const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
        // sticky.
        return st.st_mode & 07777;
    }

    std::string folder_;
    std::string path_;
};

// A missing file is made with mode 0644 whatever the umask; each line is
// appended after those before it; a file whose last line was cut short gets
// its line end first, so that the new line stays whole.
TEST_F(HistoryFile, MadeAndAppendedTo) {
    // Under this umask a plain creation with 0644 would end as 0600. The umask belongs to the
    // whole process, so it is put back straight after the call and before anything is compared.
    const mode_t old_umask = ::umask(0077);
    EXPECT_EQ(append_history_line(path_, "{\"n\":1}\n"), std::nullopt);
    ::umask(old_umask);
    EXPECT_EQ(mode_of(path_), 0644u);
    // Given without a line end on purpose: the content below shows that one was added.
    EXPECT_EQ(append_history_line(path_, "{\"n\":2}"), std::nullopt);
    EXPECT_EQ(content_of(path_), "{\"n\":1}\n{\"n\":2}\n");
    // Ends in the middle of a line, as after an interrupted write. Without the line end put in
    // first, the next line would be joined to the cut one and both would be unreadable.
    write_file(path_, "{\"n\":1}\n{\"cut", 0600);
    EXPECT_EQ(append_history_line(path_, "{\"n\":3}\n"), std::nullopt);
    EXPECT_EQ(content_of(path_), "{\"n\":1}\n{\"cut\n{\"n\":3}\n");
    EXPECT_EQ(mode_of(path_), 0600u);  // an existing file keeps its mode
}

// What is refused is left untouched, and the reason says what is wrong.
TEST_F(HistoryFile, RefusesWhatOthersCouldReplace) {
    const std::string sub = folder_ + "/sub";
    struct refusal_case {
        const char* name;
        std::string setup;  ///< a shell command run in the folder
        std::string path;
        std::string reason;
    };
    // The expected reasons are compared whole, so the wording is part of the test. Where a row
    // goes through "sub", the fault lies with the folder and not with the file.
    const refusal_case cases[] = {
        {"relative path", "", "history.jsonl", "ZORBEX_HISTORY must name an absolute path"},
        {"no file name", "", folder_ + "/", "the path names no file"},
        {"a link to a file of our own", "echo x >real && ln -s real history.jsonl", path_,
         "it is a symbolic link"},
        {"a dangling link", "ln -s nowhere history.jsonl", path_, "it is a symbolic link"},
        {"a hard link", "echo >real && ln real history.jsonl", path_,
         "it has more than one name (hard links)"},
        {"writable by others", "echo >history.jsonl && chmod 666 history.jsonl", path_,
         "group or others may write it"},
        {"a FIFO", "mkfifo history.jsonl", path_, "it is not a regular file"},
        {"a folder", "mkdir history.jsonl", path_, "it is not a regular file"},
        {"folder writable by others", "mkdir -m 777 sub", sub + "/h.jsonl",
         "group or others may write its folder " + sub},
        {"folder is a link", "mkdir real && ln -s real sub", sub + "/h.jsonl",
         "its folder " + sub + " is a symbolic link"},
        {"folder is a file", "echo >sub", sub + "/h.jsonl", sub + " is not a folder"},
        {"folder missing", "", sub + "/h.jsonl",
         "its folder " + sub + " cannot be opened: No such file or directory"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so the folder is made anew; otherwise a link or FIFO left by
        // the row before would decide the next one.
        fs::remove_all(folder_);
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        if (!c.setup.empty()) {
            ASSERT_EQ(std::system(("cd " + folder_ + " && " + c.setup).c_str()), 0);
        }
        EXPECT_EQ(append_history_line(c.path, "{}\n"), c.reason);
        // Follows links, so for the linked folder it also shows that nothing was made in the
        // folder behind it.
        EXPECT_FALSE(fs::exists(sub + "/h.jsonl"));
        const std::string real = folder_ + "/real";
        if (fs::is_regular_file(real)) {
            // The setups leave at most "x" and a line end in this file, 2 bytes. An append through
            // the link would add at least the 3 bytes of the line. Where "real" is a folder, the
            // check above skips it.
            EXPECT_LE(content_of(real).size(), 2u);
        }
    }
}

// Only root can give a file or a folder to another user.
TEST_F(HistoryFile, RefusesAnotherUsersFileOrFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    write_file(path_, "", 0644);
    ASSERT_EQ(::chown(path_.c_str(), 1000, 1000), 0);
    EXPECT_EQ(append_history_line(path_, "{}\n"), "it belongs to user 1000, neither root nor you");
    // Gives the file back to root first, so that the folder's owner is the only thing left to
    // refuse.
    ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder_.c_str(), 1000, 1000), 0);
    EXPECT_EQ(append_history_line(path_, "{}\n"),
              "its folder " + folder_ + " belongs to user 1000, neither root nor you");
    // A link another user planted is never followed.
    ASSERT_EQ(::chown(folder_.c_str(), 0, 0), 0);
    fs::remove(path_);
    ASSERT_EQ(::symlink("/etc/passwd", path_.c_str()), 0);
    // lchown changes the link itself; chown would follow it and change the owner of the file it
    // points to.
    ASSERT_EQ(::lchown(path_.c_str(), 1000, 1000), 0);
    EXPECT_EQ(append_history_line(path_, "{}\n"), "it is a symbolic link");
    EXPECT_EQ(content_of(path_).find("{}"), std::string::npos);
}

// A folder nobody may write into as this user (root may write anywhere).
TEST_F(HistoryFile, SaysWhyItCannotBeOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
    // The history file does not exist yet, and without write permission on the folder it cannot be
    // made.
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    EXPECT_EQ(append_history_line(path_, "{}\n"), "it cannot be opened: Permission denied");
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
}

/// In a child process: appends the line under a file size limit of
/// `limit` bytes and writes the reason (or "written") to the pipe.
std::string append_under_size_limit(const std::string& path, const std::string& line,
                                    rlim_t limit) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // The limit is set in a child because it holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege. Ignoring SIGXFSZ makes a write beyond the limit
    // fail with an error instead of killing the child.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size_limit{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size_limit);
        const std::string said = append_history_line(path, line).value_or("written");
        (void)!::write(pipe_fds[1], said.data(), said.size());
        // Leaves without running exit handlers or flushing the output buffers copied from the
        // parent, which would otherwise be written twice.
        _exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own writing end first; with that still open, the loop below would
    // never see the end of the pipe.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

// A write that fails, or writes only part of the line, is a reason too.
TEST_F(HistoryFile, SaysWhenTheWriteFails) {
    write_file(path_, "0123456789\n", 0644);
    // The file holds 11 bytes and may grow to 20, so 9 bytes fit. The line has 6 + 20 + 3 = 29.
    EXPECT_EQ(append_under_size_limit(path_, "{\"a\":\"" + std::string(20, 'x') + "\"}\n", 20),
              "only 9 of the line's 29 bytes were written (the file system may be full)");
    // Builds on the call before, which left the file at the full 20 bytes: now nothing fits, and
    // the write fails outright instead of being cut short.
    EXPECT_EQ(append_under_size_limit(path_, "{}\n", 20), "writing to it failed: File too large");
}

// The warning of a history that cannot be written: one line on standard
// error and a warning event, and nothing thrown.
TEST_F(HistoryFile, UnwritableIsAWarningOnStandardErrorAndInTheLog) {
    const std::string log_path = folder_ + "/mstflint.log";
    const std::string err_path = folder_ + "/stderr";
    ::setenv(history_variable, "relative/h.jsonl", 1);
    {
        const event_log log(unique_file(std::fopen(log_path.c_str(), "a")));
        // Flushed before the descriptor is swapped, so that earlier output does not end up in the
        // file. The duplicate keeps the real standard error, to be put back after the call.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        ::close(err);
        append_to_burn_history(sample_line(), log);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    ::unsetenv(history_variable);
    EXPECT_EQ(content_of(err_path),
              "zorbex: the burn history relative/h.jsonl cannot be written: ZORBEX_HISTORY must "
              "name an absolute path; the burn is not on record\n");
    const std::string log = content_of(log_path);
    // The event starts with its tag, 11 characters. The time after it differs from run to run, so
    // the search below begins at the bracket that closes it.
    EXPECT_EQ(log.substr(0, 11), TAG_WARNING);
    EXPECT_NE(log.find("] The burn history relative/h.jsonl cannot be written: ZORBEX_HISTORY "
                       "must name an absolute path; the burn is not on record\n"),
              std::string::npos)
        << log;
}

// The path: ZORBEX_HISTORY when set and not empty, else the default.
TEST(BurnHistoryPath, FromTheEnvironment) {
    ::unsetenv(history_variable);
    // The variable is removed first, as the environment the tests are started from may have it
    // set.
    EXPECT_EQ(burn_history_path(), "/var/lib/zorbex/history.jsonl");
    ::setenv(history_variable, "", 1);
    EXPECT_EQ(burn_history_path(), "/var/lib/zorbex/history.jsonl");
    ::setenv(history_variable, "/srv/audit/burns.jsonl", 1);
    EXPECT_EQ(burn_history_path(), "/srv/audit/burns.jsonl");
    ::unsetenv(history_variable);
}

// Processes appending at once, lines long and short: every line of the file
// is one whole line of one of them, each process's lines in its own order.
TEST_F(HistoryFile, LinesOfProcessesAppendingAtOnceNeverMix) {
    constexpr int writers = 6;
    constexpr int lines_each = 150;
    std::vector<pid_t> children;
    // Each writer marks its lines: the address is its number, the duration its own running count,
    // and the product a run of its own letter. The length varies with both numbers, for example (1
    // * 97 + 2 * 1000) % 12000 = 2097 for the second line of writer 2, and is 0 for the very first
    // line of writer 0.
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            burn_history_line line = sample_line();
            for (int i = 0; i < lines_each; ++i) {
                line.address = std::to_string(w);
                line.duration_ms = i;
                // Up to about 12 kB: more than a pipe's or a page's worth.
                line.product = std::string(static_cast<std::size_t>((i * 97 + w * 1000) % 12000),
                                           static_cast<char>('a' + w));
                // An append returns a reason when it fails. The child passes that on as exit
                // status 1, since a failed expectation in a child would not reach the parent's
                // result.
                if (append_history_line(path_, line.json_line())) _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path_);
    std::vector<int> next(writers, 0);
    int count = 0;
    for (std::string text; std::getline(in, text); ++count) {
        const std::optional<json_value> line = json_value::parse(text);
        ASSERT_TRUE(line.has_value()) << "line " << count + 1;
        const int w = std::stoi(*line->member("address")->as_text());
        // Has to stop the test, as the number is used as an index next.
        ASSERT_TRUE(w >= 0 && w < writers);
        // The count expected from each writer starts at 0 and grows by one per line, so a line
        // that is lost, doubled or out of its writer's order shows up here.
        EXPECT_EQ(*line->member("duration_ms")->as_number(), next[w]++);
        const std::string& product = *line->member("product")->as_text();
        // A foreign letter would mean that two lines were mixed and still parsed as JSON. An empty
        // product passes.
        EXPECT_EQ(product.find_first_not_of(static_cast<char>('a' + w)), std::string::npos);
    }
    // 6 * 150 = 900 lines. The check on the order cannot notice a writer's last lines missing;
    // this one does.
    EXPECT_EQ(count, writers * lines_each);
}

}  // namespace
}  // namespace zorbex
