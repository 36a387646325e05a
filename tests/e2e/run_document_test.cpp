// --json on a fake server: each mode's document is valid against the
// documented schema, is all that standard output holds, and agrees with the
// same run without --json (status, standard error, console, log summary,
// the discovery report); a run that ends early still gives its document;
// the interactive modes refuse --json.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
#include "report_scenarios.h"
#include "simulated_scenarios.h"
#include "support/json_value.h"
#include "upgrade_scenarios.h"

#ifndef RUN_DOCUMENT_SCHEMA
#error "RUN_DOCUMENT_SCHEMA must name docs/run-document.schema.json"
#endif
#ifndef DOCUMENT_VALIDATOR
#error "DOCUMENT_VALIDATOR must name tests/json/validate_document.py"
#endif

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using zorbex::json_value;

const std::string unread_bus = "0000:08:00.0";

/// What a command said of a file: its exit status and what it wrote.
struct command_said {
    int status = -1;
    std::string output;
};

/// Runs `command` with the name of a temporary file holding `text` as its
/// last argument; standard error is taken with standard output.
command_said run_on_file(const std::string& command, const std::string& text) {
    std::string path = testing::TempDir() + "run_document_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return {-1, "no temporary file"};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    command_said said;
    if (FILE* program =
            written ? ::popen((command + " " + path + " 2>&1").c_str(), "r") : nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, program)) > 0;)
            said.output.append(buffer, n);
        said.status = ::pclose(program);
    } else {
        said.output = "the command could not be started";
    }
    std::remove(path.c_str());
    return said;
}

/// What the schema validator says of `document`: empty when it is valid.
std::string schema_faults(const std::string& document) {
    const command_said said = run_on_file(
        std::string("python3 ") + DOCUMENT_VALIDATOR + " " + RUN_DOCUMENT_SCHEMA, document);
    if (said.status == 0) return "";
    return said.output.empty() ? "the validator failed" : said.output;
}

/// The SHA-256 of `text` in lower-case hexadecimal, as sha256sum gives it.
std::string sha256_of(const std::string& text) {
    const command_said said = run_on_file("sha256sum", text);
    return said.status == 0 ? said.output.substr(0, 64) : "(sha256sum failed)";
}

/// The document that standard output holds, and nothing else: one JSON
/// value pretty-printed, with one line end after it.
json_value document_of(const run_result& r) {
    EXPECT_EQ(schema_faults(r.out), "") << r;
    EXPECT_TRUE(r.out.size() > 2 && r.out.substr(r.out.size() - 2) == "}\n") << r;
    EXPECT_EQ(r.out.rfind("{\n  \"format_version\": 1,\n", 0), 0u) << r;
    const std::optional<json_value> parsed = json_value::parse(r.out);
    EXPECT_TRUE(parsed) << r;
    return parsed.value_or(json_value());
}

std::string text_of(const json_value& value, std::string_view name) {
    const json_value* member = value.member(name);
    if (member == nullptr) return "(absent)";
    if (member->is_null()) return "(null)";
    if (const std::string* text = member->as_text()) return *text;
    return member->dump();
}

const json_value::array& array_of(const json_value& value, std::string_view name) {
    static const json_value::array none;
    const json_value* member = value.member(name);
    return member != nullptr && member->as_array() ? *member->as_array() : none;
}

std::vector<std::string> texts_of(const json_value& value, std::string_view name) {
    std::vector<std::string> texts;
    for (const json_value& element : array_of(value, name))
        texts.push_back(element.as_text() ? *element.as_text() : element.dump());
    return texts;
}

/// The lines of standard error that are not blank: what the document's
/// errors repeat.
std::vector<std::string> error_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    return lines;
}

/// What the log's summary says of an adapter.
struct summary {
    std::string versions;  ///< "16.35.1012 -> 16.35.2000", "16.35.2000", "firmware not read"
    std::string reason;
};

/// "Result for ADDRESS (PRODUCT): VERSIONS, REASON": the log's summary of
/// each adapter, by address.
std::map<std::string, summary> summaries_of(const run_result& r) {
    std::map<std::string, summary> summaries;
    const std::regex line(R"(Result for (\S+) \((.*)\): ([^,]*), (.*))");
    for (const log_entry& entry : log_entries(r.log)) {
        std::smatch m;
        std::string text = entry.text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (std::regex_match(text, m, line)) summaries[m[1]] = {m[3], m[4]};
    }
    return summaries;
}

/// A device of a discovery report: its address, active version, version and action.
struct reported_device {
    std::string address, active_version, version, action;
    bool operator==(const reported_device&) const = default;
};
std::ostream& operator<<(std::ostream& os, const reported_device& d) {
    return os << d.address << " " << d.active_version << " " << d.version << " " << d.action;
}

std::vector<reported_device> reported_devices(const std::string& report) {
    std::vector<reported_device> devices;
    const std::regex value(R"(<(device_id|active_version|version|action) value="([^"]*)\"/>)");
    bool in_device = false;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<device>") != std::string::npos) {
            devices.emplace_back();
            in_device = true;
        }
        std::smatch m;
        if (!in_device || !std::regex_search(line, m, value)) continue;
        reported_device& d = devices.back();
        const std::string name = m[1], text = m[2];
        if (name == "device_id") d.address = text;
        if (name == "active_version") d.active_version = text;
        if (name == "version") d.version = text;
        if (name == "action") d.action = text;
    }
    return devices;
}

/// The same adapters as the document tells them, in the report's terms.
std::vector<reported_device> documented_devices(const json_value& document) {
    std::vector<reported_device> devices;
    for (const json_value& adapter : array_of(document, "adapters")) {
        if (text_of(adapter, "read") != "true") continue;
        const std::vector<std::string> offered = texts_of(adapter, "offered_versions");
        devices.push_back({text_of(adapter, "address"), text_of(adapter, "installed_version"),
                           offered.empty() ? "" : offered.back(),
                           text_of(adapter, "recommended_action")});
    }
    return devices;
}

/// Two default boards to burn or look at (one behind, one current), one
/// whose query fails, and a network function of another maker.
scenario mixed_server() {
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.2000"},
                                {"16.35.1012", "16.35.2000"});
    s.devices.push_back({.address = unread_bus});  // no tool answer: it cannot be read
    s.devices.push_back({.address = "0000:09:00.0", .vendor = 0x8086, .device = 0x1572});
    return s;
}

/// A server of two current default boards, one with a report to apply that
/// burns the first and leaves the second alone.
scenario report_server() {
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.2000"},
                                {"16.35.1012", "16.35.2000"});
    s.work_files["r.xml"] = report_of({{},
                                       {.bus = "0000:06",
                                        .version = "16.35.2000",
                                        .active_version = "16.35.2000",
                                        .action = "Nothing"}});
    return s;
}

struct mode_case {
    const char* name;
    scenario (*server)();
    std::vector<std::string> args;  ///< without --json
    std::size_t json_at;            ///< where --json goes among them
    const char* mode;
    int status;
    /// The adapters the document lists, in order: "address read outcome",
    /// the outcome "(absent)" where the run did not act.
    std::vector<std::string> adapters;
    /// Whether the run acted: each adapter then has an outcome and the reason
    /// the log's summary gives.
    bool acted;
};
std::ostream& operator<<(std::ostream& os, const mode_case& c) {
    return os << c.name;
}

class RunDocument : public testing::TestWithParam<mode_case> {};

// The document of each mode: valid, alone on standard output, and the same
// run as without --json: its status, its standard error (which the errors
// repeat line by line), the adapters the console and the log name, the
// report it writes.
TEST_P(RunDocument, IsValidAloneOnStandardOutputAndAgreesWithThePlainRun) {
    const mode_case& c = GetParam();
    scenario plain = c.server();
    plain.args = c.args;
    scenario json = c.server();
    json.args = c.args;
    json.args.insert(json.args.begin() + static_cast<long>(c.json_at), "--json");
    const run_result p = run_zorbex(plain);
    const run_result j = run_zorbex(json);
    const json_value document = document_of(j);

    EXPECT_EQ(j.exit_status, c.status) << j;
    EXPECT_EQ(p.exit_status, c.status) << p;
    EXPECT_EQ(j.err, p.err) << j;
    EXPECT_EQ(text_of(document, "zorbex_version"), ZORBEX_VERSION);
    EXPECT_NE(text_of(document, "host"), "");
    EXPECT_EQ(text_of(document, "mode"), c.mode);
    EXPECT_EQ(text_of(document, "exit_status"), std::to_string(c.status));
    EXPECT_EQ(text_of(document, "lock"), "taken");
    EXPECT_THAT(texts_of(document, "errors"), ElementsAreArray(error_lines(j.err))) << j;

    std::vector<std::string> listed;
    for (const json_value& adapter : array_of(document, "adapters"))
        listed.push_back(text_of(adapter, "address") + " " + text_of(adapter, "read") + " " +
                         text_of(adapter, "outcome"));
    EXPECT_THAT(listed, ElementsAreArray(c.adapters)) << j.out;

    const std::map<std::string, summary> summaries = summaries_of(p);
    for (const json_value& adapter : array_of(document, "adapters")) {
        const std::string address = text_of(adapter, "address");
        SCOPED_TRACE(address);
        if (c.acted) {
            ASSERT_EQ(summaries.count(address), 1u) << p;
            EXPECT_EQ(text_of(adapter, "reason"), summaries.at(address).reason);
            // A burn that was started is told with the versions the summary names.
            const json_value* burn = adapter.member("burn");
            ASSERT_NE(burn, nullptr);
            if (text_of(adapter, "outcome") == "burnt") {
                ASSERT_TRUE(burn->as_object()) << j.out;
                EXPECT_EQ(
                    summaries.at(address).versions,
                    text_of(*burn, "version_before") + " -> " + text_of(*burn, "version_target"));
                EXPECT_EQ(text_of(*burn, "version_after"), text_of(*burn, "version_target"));
                EXPECT_THAT(burnt(j), testing::Contains(address + " " + text_of(*burn, "image")));
            } else {
                EXPECT_TRUE(burn->is_null()) << j.out;
            }
        } else {
            EXPECT_EQ(text_of(adapter, "outcome"), "(absent)");
        }
        if (text_of(adapter, "read") != "true") continue;
        // What the console of the plain run shows of it.
        const json_value& ids = *adapter.member("pci_ids");
        std::string row;
        for (const char* id : {"vendor", "device", "subsystem_vendor", "subsystem_device"})
            row += (row.empty() ? "" : "-") + text_of(ids, id);
        for (char& ch : row) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (c.args == std::vector<std::string>{"-c"}) {
            EXPECT_THAT(p.out, HasSubstr(row + " \t" + text_of(adapter, "product") + " \n"));
            EXPECT_THAT(p.out,
                        HasSubstr("      ROM       " + text_of(adapter, "installed_version")));
            for (const std::string& version : texts_of(adapter, "offered_versions"))
                EXPECT_THAT(p.out, HasSubstr(version));
        }
        if (c.acted) {
            EXPECT_EQ(
                summaries.at(address).versions.rfind(text_of(adapter, "installed_version"), 0), 0u);
        }
    }

    if (text_of(document, "mode") == "discover") {
        EXPECT_EQ(text_of(document, "report"), "nicdiscovery.xml");
        const std::string report = p.work_files.count("nicdiscovery.xml")
                                       ? p.work_files.at("nicdiscovery.xml")
                                       : std::string("(none)");
        EXPECT_EQ(j.work_files.count("nicdiscovery.xml") ? j.work_files.at("nicdiscovery.xml")
                                                         : std::string("(none)"),
                  report);
        EXPECT_THAT(documented_devices(document), ElementsAreArray(reported_devices(report)));
    }
    EXPECT_EQ(burnt(j), burnt(p)) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RunDocument,
    testing::Values(mode_case{"ShowInstalled",
                              mixed_server,
                              {"-c"},
                              1,
                              "show_installed",
                              2,
                              {first_bus + " true (absent)", second_bus + " true (absent)",
                               unread_bus + " false (absent)"},
                              false},
                    mode_case{"Discover",
                              mixed_server,
                              {"-d"},
                              0,
                              "discover",
                              2,
                              {first_bus + " true (absent)", second_bus + " true (absent)",
                               unread_bus + " false (absent)"},
                              false},
                    mode_case{"SilentUpgrade",
                              mixed_server,
                              {"-s"},
                              1,
                              "silent_upgrade",
                              2,
                              {first_bus + " true burnt", second_bus + " true current",
                               unread_bus + " false not read"},
                              true},
                    mode_case{
                        "ForcedSilentUpgrade",
                        [] { return upgrade_server({first_bus}, {"16.35.2000"}, {"16.35.2000"}); },
                        {"-s", "-F"},
                        1,
                        "forced_silent_upgrade",
                        0,
                        {first_bus + " true burnt"},
                        true},
                    mode_case{"ApplyReport",
                              report_server,
                              {"-u", "r.xml"},
                              2,
                              "apply_report",
                              0,
                              {first_bus + " true burnt", second_bus + " false skipped"},
                              true},
                    mode_case{"SilentApplyReport",
                              report_server,
                              {"-su", "r.xml"},
                              0,
                              "apply_report",
                              0,
                              {first_bus + " true burnt", second_bus + " false skipped"},
                              true}),
    [](const testing::TestParamInfo<mode_case>& info) { return info.param.name; });

struct early_end_case {
    const char* name;
    void (*change)(scenario&);
    int status;
    const char* lock;
    /// The document's errors when they are not the lines of standard error:
    /// the SecureBoot check's show on standard output in an ordinary run,
    /// and standard error has the shell's word on the missing tool instead.
    std::optional<std::vector<std::string>> errors = std::nullopt;
};
std::ostream& operator<<(std::ostream& os, const early_end_case& c) {
    return os << c.name;
}

class RunDocumentOfAnEarlyEnd : public testing::TestWithParam<early_end_case> {};

// A run that ends before its job is done still ends with its document: the
// status it ends with, how far it came with the lock, the adapters known by
// then (none here) and every error it showed.
TEST_P(RunDocumentOfAnEarlyEnd, TellsTheStatusTheLockAndTheErrors) {
    const early_end_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.args = {"-s", "--json"};
    c.change(s);
    const run_result r = run_zorbex(s);
    const json_value document = document_of(r);

    EXPECT_EQ(r.exit_status, c.status) << r;
    EXPECT_EQ(text_of(document, "exit_status"), std::to_string(c.status));
    EXPECT_EQ(text_of(document, "lock"), c.lock);
    EXPECT_THAT(array_of(document, "adapters"), IsEmpty()) << r.out;
    const std::vector<std::string> errors = c.errors.value_or(error_lines(r.err));
    EXPECT_THAT(texts_of(document, "errors"), ElementsAreArray(errors)) << r;
    EXPECT_THAT(errors, testing::Not(IsEmpty())) << r;
    EXPECT_THAT(burnt(r), IsEmpty()) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunDocumentOfAnEarlyEnd,
    testing::Values(
        early_end_case{"QueryTimeLimitRefused",
                       [](scenario& s) { s.environment["ZORBEX_QUERY_TIMEOUT"] = "soon"; }, 1,
                       "not_reached"},
        early_end_case{"LockFileRefused",
                       [](scenario& s) { s.environment["ZORBEX_LOCK_FILE"] = "zorbex.lock"; }, 1,
                       "refused"},
        early_end_case{"SecureBootToolsMissing",
                       [](scenario& s) { s.mokutil = secure_boot_enabled(); }, 1, "taken",
                       std::vector<std::string>{
                           "ERROR: \"/usr/bin/mst status\" command not found.",
                           "SecureBoot is enabled. mst and flint tools are not available/installed "
                           "for firmware flash."}},
        early_end_case{"NoRepositoryTool", [](scenario& s) { s.repository_tool = false; }, 1,
                       "taken"},
        // Thrown from the middle of the inventory.
        early_end_case{"NoRepositoryFile", [](scenario& s) { s.repository_xml.reset(); }, 1,
                       "taken"}),
    [](const testing::TestParamInfo<early_end_case>& info) { return info.param.name; });

// A run refused because another one holds the server's lock: its document
// says so, with status 4 and the refusal as its one error.
TEST(RunDocumentOfARefusedRun, SaysTheLockWasBusy) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.adapters[first_bus].burn.delay_ms = 3000;
    std::vector<run_result> runs =
        run_zorbex_together(s, {{"-s"}, {"-d", "--json"}}, file_shows{"mstflint.log", "Burning "});
    ASSERT_EQ(runs.size(), 2u);
    const run_result& refused = runs[1];
    const json_value document = document_of(refused);

    EXPECT_EQ(runs[0].exit_status, 0) << runs[0];
    EXPECT_EQ(refused.exit_status, 4) << refused;
    EXPECT_EQ(text_of(document, "exit_status"), "4");
    EXPECT_EQ(text_of(document, "lock"), "busy");
    EXPECT_EQ(text_of(document, "mode"), "discover");
    EXPECT_THAT(array_of(document, "adapters"), IsEmpty());
    EXPECT_THAT(texts_of(document, "errors"),
                ElementsAre("zorbex: another zorbex run (process " + std::to_string(runs[0].pid) +
                            ") is working on this server; try again when it has ended"))
        << refused;
    EXPECT_EQ(refused.work_files.count("nicdiscovery.xml"), 0u) << refused;
}

struct refused_case {
    const char* name;
    std::vector<std::string> args;
    bool usage_shown;  ///< the quiet modes show no usage text
};
std::ostream& operator<<(std::ostream& os, const refused_case& c) {
    return os << c.name;
}

class JsonRefused : public testing::TestWithParam<refused_case> {};

// --json with a mode that asks questions, or with options refused together,
// is a refused combination: the usage text as for the others, status 1, no
// document, and nothing run.
TEST_P(JsonRefused, ShowsTheUsageAndRunsNothing) {
    const refused_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.args = c.args;
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_EQ(r.out, c.usage_shown ? usage_text() : "") << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_THAT(r.calls, IsEmpty()) << r;
    EXPECT_EQ(r.log, "") << r;
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, JsonRefused,
    testing::Values(refused_case{"Interactive", {"--json"}, true},
                    refused_case{"YesToAll", {"-y", "--json"}, true},
                    refused_case{"PlainUpgrade", {"--json", "-p"}, true},
                    refused_case{"ReportAndUpgrade", {"-d", "-s", "--json"}, false}),
    [](const testing::TestParamInfo<refused_case>& info) { return info.param.name; });

// On the simulated server the document follows the adapter through a burn:
// the burn's facts, then the new firmware on the flash while the old one
// still runs, which the last look of -u sees too.
TEST(RunDocumentOnTheSimulatedServer, FollowsTheFlashAndTheRunningFirmware) {
    scenario s = simulator_server();
    add_simulated_adapter(s, first_bus, "16.35.1012", default_psid, "burn_ms=0\n");
    s.repository_xml = repository_document({image_entry("16.35.2000")});
    s.repository_files[image_of("16.35.2000")] = simulated_firmware("16.35.2000", default_psid);
    s.work_files["r.xml"] =
        report_of({{.version = "16.35.2000", .active_version = "16.35.2000", .action = "rewrite"}});
    const std::vector<run_result> runs =
        run_zorbex_sequence(s, {{"-s", "--json"}, {"--json", "-c"}, {"-u", "r.xml", "--json"}});
    ASSERT_EQ(runs.size(), 3u);
    std::vector<json_value> adapters;
    for (const run_result& r : runs) {
        EXPECT_EQ(r.exit_status, 0) << r;
        const json_value document = document_of(r);
        ASSERT_EQ(array_of(document, "adapters").size(), 1u) << r;
        adapters.push_back(array_of(document, "adapters").front());
    }

    const json_value& burn = *adapters[0].member("burn");
    EXPECT_EQ(text_of(adapters[0], "outcome"), "burnt");
    EXPECT_EQ(text_of(adapters[0], "installed_version"), "16.35.1012");
    EXPECT_EQ(text_of(adapters[0], "running_version"), "(null)");
    EXPECT_EQ(text_of(burn, "image"), "./nic_fw/" + image_of("16.35.2000"));
    EXPECT_EQ(text_of(burn, "sha256"), sha256_of(s.repository_files.at(image_of("16.35.2000"))));
    EXPECT_EQ(text_of(burn, "version_before"), "16.35.1012");
    EXPECT_EQ(text_of(burn, "version_target"), "16.35.2000");
    EXPECT_EQ(text_of(burn, "version_after"), "16.35.2000");
    EXPECT_EQ(text_of(burn, "running_after"), "16.35.1012");

    EXPECT_EQ(text_of(adapters[1], "installed_version"), "16.35.2000");
    EXPECT_EQ(text_of(adapters[1], "running_version"), "16.35.1012");
    EXPECT_EQ(text_of(adapters[2], "installed_version"), "16.35.2000");
    EXPECT_EQ(text_of(adapters[2], "running_version"), "16.35.1012");
    EXPECT_EQ(text_of(adapters[2], "outcome"), "burnt");
    EXPECT_EQ(installed_version(runs[2], first_bus), "16.35.2000");
}

}  // namespace
}  // namespace zorbex_e2e
