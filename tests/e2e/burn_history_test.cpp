// `zorbex --history` and `zorbex --history --json` on a server with a burn
// history: the table, the stored lines, a history that is missing, one that
// cannot be read and lines that are not JSON. Like --version, they answer
// at once: no banner, no lock, no tool, no log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

const std::string burnt_line =
    R"({"format_version":1,"time":"2026-12-19T07:30:00Z","host":"server-1",)"
    R"("address":"0000:05:00.0","product":"Dual-port adapter","psid":"MT_0000000008",)"
    R"("version_before":"16.35.1012","image":"./nic_fw/fw-16.35.2000.bin",)"
    R"("sha256":"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",)"
    R"("version_target":"16.35.2000","version_after":"16.35.2000","outcome":"burnt",)"
    R"("reason":"","duration_ms":83412,"mode":"silent_upgrade","zorbex_version":"1.0.0"})";
// Written by hand, blanks and all: --json shows it as it is.
const std::string failed_line =
    R"({ "format_version": 1, "time": "2026-12-19T08:00:00Z", "host": "server-1", )"
    R"("address": "0000:81:00.0", "product": null, "psid": null, "version_before": null, )"
    R"("image": "./nic_fw/x\u001b.bin", "sha256": null, "version_target": "12.28.2006", )"
    R"("version_after": null, "outcome": "failed", "reason": "exit status 1", )"
    R"("duration_ms": 950, "mode": "apply_report", "zorbex_version": "1.0.0" })";

const std::string table_header =
    "Time (UTC)            Address       Product            Image                       "
    "Before -> after           Outcome                Duration\n";
const std::string burnt_row =
    "2026-12-19T07:30:00Z  0000:05:00.0  Dual-port adapter  ./nic_fw/fw-16.35.2000.bin  "
    "16.35.1012 -> 16.35.2000  burnt                  83.4 s\n";
const std::string failed_row =
    "2026-12-19T08:00:00Z  0000:81:00.0  -                  ./nic_fw/x\\x1b.bin          "
    "- -> -                    failed: exit status 1  0.9 s\n";

scenario history_of(std::vector<std::string> args, std::optional<std::string> history) {
    scenario s;
    s.args = std::move(args);
    s.history = std::move(history);
    return s;
}

/// Nothing of a run: no banner, no tool, no log, no lock file.
void expect_no_run(const run_result& r) {
    EXPECT_TRUE(r.calls.empty()) << r;
    EXPECT_EQ(r.log, "") << r;
    EXPECT_TRUE(r.run_files.empty()) << r;
    EXPECT_EQ(r.out.find("####"), std::string::npos) << r;
}

// One row per line, oldest first, under a header; the line that is not JSON
// is a row saying so. With --json, in either order, the stored lines as they
// are, and the damaged line left out with a line on standard error.
TEST(BurnHistory, TableAndJsonLines) {
    const std::string history =
        burnt_line + "\n" + "{\"time\":\"2026-12-19T07:4\n" + failed_line + "\n";
    run_result r = run_zorbex(history_of({"--history"}, history));
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.out, table_header + burnt_row +
                         "line 2 is not valid JSON: {\"time\":\"2026-12-19T07:4\n" + failed_row);
    EXPECT_EQ(r.err, "");
    expect_no_run(r);
    EXPECT_EQ(r.history, history) << "the history is left as it was";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--history", "--json"}, {"--json", "--history"}}) {
        SCOPED_TRACE(args[0]);
        r = run_zorbex(history_of(args, history));
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_EQ(r.out, burnt_line + "\n" + failed_line + "\n");
        EXPECT_THAT(r.err, MatchesRegex("zorbex: line 2 of the burn history /.*/history.jsonl is "
                                        "not valid JSON; it is left out\n"));
        expect_no_run(r);
    }
}

// A history that does not exist yet, or holds no line: one line saying so,
// status 0 (with --json on standard error, leaving standard output empty).
TEST(BurnHistory, NothingOnRecord) {
    for (const std::optional<std::string>& history :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("\n\n")}) {
        SCOPED_TRACE(history ? "empty" : "missing");
        run_result r = run_zorbex(history_of({"--history"}, history));
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_THAT(r.out, MatchesRegex("No burn is on record at /.*/history.jsonl\n"));
        EXPECT_EQ(r.err, "");
        expect_no_run(r);
        EXPECT_EQ(r.history, history) << "reading makes no history";

        r = run_zorbex(history_of({"--history", "--json"}, history));
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, MatchesRegex("zorbex: no burn is on record at /.*/history.jsonl\n"));
    }
}

// A history that cannot be read: one line on standard error, status 2; a
// relative ZORBEX_HISTORY: status 1.
TEST(BurnHistory, UnreadableOrMisnamed) {
    struct unreadable_case {
        const char* name;
        std::string run_setup;
        std::string path;
        int status;
        std::string err;
    };
    const unreadable_case cases[] = {
        {"a folder", "mkdir h.jsonl", "/run/h.jsonl", 2,
         "zorbex: the burn history /run/h.jsonl cannot be read: Is a directory\n"},
        {"a FIFO", "mkfifo h.jsonl", "/run/h.jsonl", 2,
         "zorbex: the burn history /run/h.jsonl cannot be read: it is not a regular file\n"},
        {"below a file", "echo >f", "/run/f/h.jsonl", 2,
         "zorbex: the burn history /run/f/h.jsonl cannot be read: Not a directory\n"},
        {"relative", "", "h.jsonl", 1,
         "zorbex: ZORBEX_HISTORY must be an absolute path, not h.jsonl\n"},
    };
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* json : {"", "--json"}) {
            scenario s = history_of({"--history"}, std::nullopt);
            if (*json != '\0') s.args.push_back(json);
            s.run_setup = c.run_setup;
            s.environment["ZORBEX_HISTORY"] = c.path;
            run_result r = run_zorbex(s);
            EXPECT_EQ(r.exit_status, c.status) << r;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(r.calls.empty()) << r;
        }
    }

    // A file the user may not read.
    scenario as_nobody = history_of(
        {"--reuid=65534", "--regid=65534", "--clear-groups", zorbex_binary(), "--history"},
        std::nullopt);
    as_nobody.program = "/usr/bin/setpriv";
    as_nobody.run_setup = "echo '{}' >h.jsonl && chmod 600 h.jsonl";
    as_nobody.environment["ZORBEX_HISTORY"] = "/run/h.jsonl";
    run_result r = run_zorbex(as_nobody);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zorbex: the burn history /run/h.jsonl cannot be read: Permission denied\n");
}

// ---- What the burns write ----

/// The history's lines, without their line ends.
std::vector<std::string> lines_of(const std::optional<std::string>& history) {
    std::vector<std::string> lines;
    std::string text = history.value_or("");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

const std::string image_checksum =  // of "image 16.35.2000", the image's content
    "ed64f21aeed15dbe69f0a2c3d2efcf207494ce715b6472b465b61dde59895414";

// Every burn the tool was started for adds one line, a verified one and one
// that failed its check alike, run after run, the older lines kept as they were.
TEST(BurnHistory, EachBurnAddsOneLine) {
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"},
                                {"16.35.2000"});
    s.adapters[second_bus].query_after_burn = {.out = standard_query_output("16.35.1012")};
    s.history = burnt_line + "\n";
    const std::vector<run_result> runs = run_zorbex_sequence(s, {{"-y"}, {"-s"}});
    ASSERT_EQ(runs[0].exit_status, 2) << runs[0];
    ASSERT_EQ(runs[1].exit_status, 2) << "the second adapter fails again" << runs[1];

    const std::vector<std::string> lines = lines_of(runs[1].history);
    ASSERT_EQ(lines.size(), 4u) << runs[1].history.value_or("");
    EXPECT_EQ(lines[0], burnt_line) << "an older line stays as it was";
    const auto expect_line = [&](const std::string& line, const std::string& bus,
                                 const std::string& after, const std::string& outcome,
                                 const std::string& mode) {
        SCOPED_TRACE(line);
        EXPECT_THAT(line, MatchesRegex(R"(\{"format_version":1,"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T)"
                                       R"([0-9]{2}:[0-9]{2}:[0-9]{2}Z","host":"[^"]+",.*)"));
        EXPECT_THAT(line, HasSubstr(R"("address":")" + bus +
                                    R"(","product":"Dual-port adapter","psid":"MT_0000000008",)"
                                    R"("version_before":"16.35.1012",)"
                                    R"("image":"./nic_fw/fw-16.35.2000.bin","sha256":")" +
                                    image_checksum +
                                    R"(","version_target":"16.35.2000","version_after":")" +
                                    after + R"(",)" + outcome));
        EXPECT_THAT(line, MatchesRegex(R"(.*,"duration_ms":[0-9]+,"mode":")" + mode +
                                       R"(","zorbex_version":"[0-9.]+"\})"));
    };
    const std::string not_shown =
        R"("outcome":"failed","reason":"the adapter does not show the burnt image afterwards")";
    expect_line(lines[1], first_bus, "16.35.2000", R"("outcome":"burnt","reason":"")",
                "yes_upgrade");
    expect_line(lines[2], second_bus, "16.35.1012", not_shown, "yes_upgrade");
    expect_line(lines[3], second_bus, "16.35.1012", not_shown, "silent_upgrade");
    EXPECT_EQ(runs[1].err.find("burn history"), std::string::npos) << runs[1];
}

// A history that cannot be written costs the record, never the burn: a
// warning on standard error and in the log, and the run ends as it would.
TEST(BurnHistory, AHistoryThatCannotBeWrittenOnlyWarns) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.environment["ZORBEX_HISTORY"] = "history.jsonl";
    s.args = {"-s"};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), testing::ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
    EXPECT_EQ(r.err,
              "zorbex: the burn history history.jsonl cannot be written: ZORBEX_HISTORY must name "
              "an absolute path; the burn is not on record\n")
        << r;
    EXPECT_THAT(r.log, HasSubstr("[WARNING]  ")) << r;
    EXPECT_THAT(r.log, HasSubstr("The burn history history.jsonl cannot be written")) << r;
    EXPECT_EQ(r.work_files.count("history.jsonl"), 0u);
}

}  // namespace
}  // namespace zorbex_e2e
