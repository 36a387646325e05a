// Faults the program has to survive without losing anything: a burn killed
// by a signal, a tool that is missing or cannot be run, a query that does not
// end, an event log or a report that cannot be written, a damaged or huge
// repository, libpci giving up, standard input closed at a question, and a
// report with values at and beyond the reader's limits. Each ends with its
// documented message and status, leaves no half-written file, and writes
// nothing but what the run is meant to write in the working directory and
// /tmp (the two places the fixture captures).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
#include "report_scenarios.h"
#include "simulated_scenarios.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;

// ---- What a run left behind ----

/// The working directory's files before the run: the scenario's own files,
/// the repository description and its images.
std::map<std::string, std::string> files_before(const scenario& s) {
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : s.work_files)
        if (!path.empty() && path.back() != '/') files[path] = content;
    if (s.repository_xml) files["nic_fw/NICFWData.xml"] = *s.repository_xml;
    for (const auto& [name, content] : s.repository_files) files["nic_fw/" + name] = content;
    return files;
}

/// Every file of the working directory is as it was, and the only new one
/// is the event log, when `log_written`.
void expect_work_dir_untouched(const scenario& s, const run_result& r, bool log_written = true) {
    std::map<std::string, std::string> after = r.work_files;
    if (log_written) {
        EXPECT_EQ(after.count("mstflint.log"), 1u) << r;
        after.erase("mstflint.log");
    }
    EXPECT_EQ(after, files_before(s)) << r;
}

/// The names of the files the run left in /tmp, with their random part masked.
std::multiset<std::string> tmp_names(const run_result& r) {
    std::multiset<std::string> names;
    for (const auto& [name, content] : r.tmp_files) names.insert(mask_temp_names(name));
    return names;
}

/// The only adapter gave no version and PSID: it was not shown as queried,
/// the error file (the one file in /tmp) names it, and the run left nothing
/// behind in the working folder.
void expect_adapter_not_queried(const scenario& s, const run_result& r, const std::string& bus) {
    EXPECT_THAT(r.out, Not(HasSubstr("Mellanox card info"))) << r;
    ASSERT_EQ(tmp_names(r), (std::multiset<std::string>{"dataXXXXXX"})) << r;
    EXPECT_THAT(
        r.tmp_files.begin()->second,
        HasSubstr("FWUPG_ERROR: PSID or FW_Version is not found for " + bus + " interface\n"))
        << r;
    expect_work_dir_untouched(s, r);
}

// ---- A discovery report ----

/// -u report.xml on a server with SecureBoot off whose repository holds one
/// image (16.35.2000) for each of the PSIDs; every listed bus has the
/// firmware the report was made with (16.35.1012) and the tool burns it.
scenario apply_server(const std::vector<report_device>& devices,
                      const std::vector<std::string>& psids = {default_psid}) {
    scenario s;
    s.args = {"-u", "report.xml"};
    s.mokutil = secure_boot_disabled();
    s.work_files["report.xml"] = report_of(devices);
    std::vector<repository_entry> entries;
    for (const std::string& psid : psids)
        entries.push_back({.psid = psid, .rom = "16.35.2000", .fw_file = "fw-16.35.2000.bin"});
    s.repository_xml = repository_document(entries);
    s.repository_files["fw-16.35.2000.bin"] = "image 16.35.2000";
    for (const report_device& d : devices) s.add_adapter(d.bus + ":00.0", "16.35.1012");
    return s;
}

std::vector<std::string> error_texts(const run_result& r) {
    return log_texts(r, error_tag);
}

// ---- The firmware tool killed during a burn ----

struct killed_case {
    const char* name;
    bool from_report;  // -u report.xml, else a silent upgrade
    int signal;
};
std::ostream& operator<<(std::ostream& os, const killed_case& c) {
    return os << c.name;
}

class KilledBurn : public testing::TestWithParam<killed_case> {};

// The first of two burns dies: it counts as failed, the second adapter is
// still burnt, and the first one's data file keeps what the tool had said.
TEST_P(KilledBurn, FailsThatAdapterOnlyAndKeepsTheToolsWords) {
    const killed_case& c = GetParam();
    scenario s;
    if (c.from_report) {
        s = apply_server({{}, {.bus = "0000:06"}});
    } else {
        s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
        s.args = {"-s"};
    }
    s.adapters[first_bus].burn = killed_by(c.signal);
    s.adapters[second_bus].burn = burn_succeeds();
    run_result r = run_zorbex(s);

    // A burn that failed makes the run's status 2 in both modes.
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_THAT(burnt(r),
                ElementsAre(burn_of(first_bus, "16.35.2000"), burn_of(second_bus, "16.35.2000")))
        << r;
    std::vector<std::string> errors = error_texts(r);
    ASSERT_EQ(errors.size(), 1u) << r;
    EXPECT_EQ(mask_temp_names(errors[0]), "Upgrade failed\n /tmp/dataXXXXXX\n");
    const std::string data_file = errors[0].substr(errors[0].find("/tmp/") + 5, 10);
    ASSERT_EQ(r.tmp_files.count(data_file), 1u) << r;
    EXPECT_EQ(r.tmp_files.at(data_file), killed_by(c.signal).out);
    EXPECT_THAT(log_texts(r, info_tag), testing::Contains("MAC              Upgrade SUCCESS\n"))
        << r;
    // Each burn's start and end, the killed one with its signal, in both modes.
    const std::string image = "./nic_fw/fw-16.35.2000.bin";
    std::vector<std::string> burn_events;
    for (const std::string& text : log_texts(r, info_tag))
        if (text.starts_with("Burn")) burn_events.push_back(text);
    EXPECT_THAT(burn_events,
                ElementsAre(burning_event(image, first_bus, "16.35.2000"),
                            burn_ended_event(image, first_bus,
                                             "killed by signal " + std::to_string(c.signal)),
                            burning_event(image, second_bus, "16.35.2000"),
                            burn_ended_event(image, second_bus, "success")))
        << r;

    // One data file per burn, and the inventory's error file in the upgrade run.
    std::multiset<std::string> expected_tmp = {"dataXXXXXX", "dataXXXXXX"};
    if (!c.from_report) expected_tmp.insert("dataXXXXXX");
    EXPECT_EQ(tmp_names(r), expected_tmp) << r;
    expect_work_dir_untouched(s, r);
    expect_whole_log_entries(r);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledBurn,
                         testing::Values(killed_case{"UpgradeKill", false, SIGKILL},
                                         killed_case{"UpgradeTerm", false, SIGTERM},
                                         killed_case{"UpgradeSegv", false, SIGSEGV},
                                         killed_case{"ReportKill", true, SIGKILL},
                                         killed_case{"ReportInterrupt", true, SIGINT},
                                         killed_case{"ReportAbort", true, SIGABRT}),
                         [](const testing::TestParamInfo<killed_case>& info) {
                             return info.param.name;
                         });

// ---- A tool that is missing or cannot be run ----

/// A script that would answer like the firmware tool if it could be run.
const std::string would_answer =
    "#!/bin/sh\necho 'FW Version: 16.35.1012'\necho 'PSID: " + std::string(default_psid) + "'\n";

// The repository's firmware tool absent, or present without execute
// permission, while SecureBoot is off: every mode ends at the readiness
// check, before any query, with one line that says why, and status 1.
TEST(MissingTool, RepositoryToolThatCannotRunEndsTheRunAtTheReadinessCheck) {
    const std::vector<std::vector<std::string>> modes = {{},     {"-s"}, {"-y"},
                                                         {"-c"}, {"-d"}, {"-u", "report.xml"}};
    for (bool present : {false, true}) {
        for (const std::vector<std::string>& args : modes) {
            SCOPED_TRACE(testing::Message()
                         << (present ? "mode 0644 " : "absent ") << testing::PrintToString(args));
            scenario s = apply_server({{}});
            s.args = args;
            s.repository_tool = false;
            if (present) s.repository_files["mstflint"] = would_answer;  // written 0644
            run_result r = run_zorbex(s);

            EXPECT_EQ(r.exit_status, 1) << r;
            EXPECT_EQ(r.err,
                      std::string("zorbex: cannot run the firmware tool ./nic_fw/mstflint: ") +
                          (present ? "Permission denied" : "No such file or directory") + "\n")
                << r;
            EXPECT_THAT(r.calls, ElementsAre(testing::Field(&tool_call::role, "mokutil"))) << r;
            EXPECT_THAT(r.tmp_files, IsEmpty()) << r;
        }
    }
}

// A folder without nic_fw/ at all is not the repository's folder: the line
// says where zorbex is to run.
TEST(MissingTool, AFolderWithoutARepositoryIsNamed) {
    scenario s;
    s.mokutil = secure_boot_disabled();
    s.add_adapter(first_bus, "16.35.1012");
    s.repository_tool = false;
    s.args = {"-c"};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_THAT(r.err, MatchesRegex("zorbex: cannot run the firmware tool ./nic_fw/mstflint: there "
                                    "is no nic_fw/ in /[^ ]+; run zorbex in the folder that holds "
                                    "the firmware repository\n"))
        << r;
    EXPECT_EQ(r.calls.size(), 1u) << "mokutil only: " << r;
}

// The repository's tool loses its execute permission between the query and
// the burn: the burn is not started, which the log says as such, and fails.
TEST(MissingTool, ABurnWhoseToolCannotBeStartedIsNotStarted) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    // The query takes its time, so that the permission goes while it runs.
    s.adapters[first_bus].query.delay_ms = 1500;
    s.program = "/bin/sh";
    s.args = {"-c",
              "\"$0\" -y & zorbex=$!\n"
              "until grep -qx '1:q' \"$ZORBEX_FAKE_STATE/calls\" 2>/dev/null; do sleep 0.05; done\n"
              "chmod a-x nic_fw/mstflint\n"
              "wait $zorbex",
              zorbex_binary()};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(
        log_texts(r, info_tag),
        testing::Contains(burn_ended_event("./nic_fw/fw-16.35.2000.bin", first_bus, "not started")))
        << r;
    const std::vector<std::string> errors = error_texts(r);
    ASSERT_EQ(errors.size(), 1u) << r;
    EXPECT_EQ(mask_temp_names(errors[0]), "Upgrade failed\n /tmp/dataXXXXXX\n");
    EXPECT_THAT(r.out, HasSubstr(errors_summary)) << r;
}

// getmlnxinfo absent or not executable: the image name of a Veskari image
// cannot be found, the apply ends there and nothing is burnt.
TEST(MissingTool, GetmlnxinfoThatCannotRunEndsTheApply) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "mode 0644" : "absent");
        scenario s = apply_server({{}});
        s.repository_xml = repository_document({{.rom = "16.35.2000", .fw_file = "Veskari.bin"}});
        s.repository_files = {{"Veskari.bin", "image"}};
        if (present) s.work_files["getmlnxinfo"] = "#!/bin/sh\necho 'server#Veskari.bin'\n";
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        std::vector<std::string> errors = error_texts(r);
        ASSERT_EQ(errors.size(), 2u) << r;
        EXPECT_THAT(mask_temp_names(errors[0]),
                    MatchesRegex("command failed: \\./getmlnxinfo imgfile '0000:05:00\\.0' > "
                                 "'dataXXXXXX'\n"));
        EXPECT_EQ(errors[1],
                  "read_discovery_report: Error in finding the image for Veskari/Morlun2\n");
        // The answer file in the working directory is removed again.
        expect_work_dir_untouched(s, r);
        EXPECT_THAT(r.tmp_files, IsEmpty()) << r;
    }
}

// ---- The event log cannot be written ----

// Covered for -c and the upgrade run in front_end_test and upgrade_run_test;
// here the two report modes: they end before reading or writing a report.
TEST(UnwritableLog, ReportModesEndAtOnce) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-d"}, {"-d", "out.xml"}, {"-u", "report.xml"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = apply_server({{}});
        s.add_adapter(first_bus, "16.35.1012");
        s.args = args;
        s.work_files["mstflint.log/"] = "";  // a directory cannot be opened for appending
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 1) << r;
        EXPECT_THAT(r.err, MatchesRegex("FWUPG_ERROR: could not open mstflint\\.log \\(21\\), "
                                        "[a-z_]+\\.cpp,[0-9]+\n"));
        EXPECT_EQ(r.argvs_of("mokutil").size(), 1u) << r;
        EXPECT_EQ(r.calls.size(), 1u) << "nothing but the readiness check ran";
        expect_work_dir_untouched(s, r, false);
        EXPECT_THAT(r.tmp_files, IsEmpty()) << r;
    }
}

// ---- The report cannot be saved ----

// Unsavable paths are covered in discovery_report_test; here the earlier
// report at the path stays whole when the new one cannot be saved.
TEST(UnsavableReport, EarlierReportStaysWhole) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.work_files["reports/r.xml"] = "the earlier report\n";
    s.args = {"-d", "reports/r.xml/"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(error_texts(r),
                ElementsAre("xml_discovery_report: Failed to save reports/r.xml/\n"))
        << r;
    expect_work_dir_untouched(s, r);
    EXPECT_EQ(tmp_names(r), (std::multiset<std::string>{"dataXXXXXX"})) << "the error file only";
}

// ---- A damaged repository ----

// A repository with two images for the default board, 16.35.2000 first and
// 16.35.3000 last, and between them enough images of another board that
// damage in the last element stands well past the first.
std::string two_images_far_apart() {
    std::vector<repository_entry> entries = {image_entry("16.35.2000")};
    for (int i = 0; i < 10; ++i)
        entries.push_back(
            {.psid = "MT_0000000999", .rom = "1.0." + std::to_string(i), .fw_file = "other.bin"});
    entries.push_back(image_entry("16.35.3000"));
    return repository_document(entries);
}

/// What an upgrade says after the damage of its repository file.
const std::string nothing_burnt_line =
    "zorbex: nic_fw/NICFWData.xml is damaged; nothing was burnt\n";

/// The text both standard error and the event log give for a damaged file,
/// the line and message being the XML library's first error.
std::string damage_line(int line, const std::string& message) {
    return "ERROR: nic_fw/NICFWData.xml is damaged at line " + std::to_string(line) + ": " +
           message + "\n";
}

struct damage_case {
    const char* name;
    std::string document;
    std::string told;                   // standard error, and the error event
    std::vector<std::string> versions;  // the entries read before the damage
};

std::ostream& operator<<(std::ostream& os, const damage_case& c) {
    return os << c.name;
}

/// Damaged documents, with the line and the message the XML library gives
/// for each.
std::vector<damage_case> damage_cases() {
    const std::string whole = two_images_far_apart();
    const std::string short_one =
        repository_document({image_entry("16.35.2000"), image_entry("16.35.3000")});
    const std::size_t last = whole.rfind("<image");
    std::string missing_quote = whole;
    missing_quote.erase(missing_quote.rfind("\" fwFile="), 1);  // after rom="16.35.3000
    return {
        {"CutInsideTheLastElement",
         whole.substr(0, last + 40),
         damage_line(14, "AttValue: ' expected"),
         {"16.35.2000"}},
        {"CutInsideTheLastVersion",
         whole.substr(0, whole.find("16.35.3000") + 4),
         damage_line(14, "AttValue: ' expected"),
         {"16.35.2000"}},
        {"CutBeforeTheEndTag",
         short_one.substr(0, short_one.find("</repository>")),
         damage_line(4, "Extra content at the end of the document"),
         {"16.35.2000", "16.35.3000"}},
        {"MissingQuote",
         missing_quote,
         damage_line(14, "attributes construct error"),
         {"16.35.2000"}},
        {"EmptyFile", "", damage_line(1, "Extra content at the end of the document"), {}},
        {"NotXml", "16.35.3000 fw-16.35.3000.bin\n", damage_line(1, "Document is empty"), {}},
        {"Binary",
         std::string("\0\x01\xff\xfe<image", 10),
         damage_line(1, "Document is empty"),
         {}},
        {"UnknownEncoding",
         "<?xml version=\"1.0\" encoding=\"UTF-3\"?>\n" + whole.substr(whole.find('\n') + 1),
         damage_line(1, "Unsupported encoding UTF-3"),
         {}},
    };
}

using damage_in_mode = std::tuple<damage_case, std::string>;

class DamagedRepository : public testing::TestWithParam<damage_in_mode> {};

// The damage is told once on standard error and in the event log, in place
// of the XML library's own report, and the run ends with status 2. The
// reports show the entries read before the damage as from a whole file; the
// upgrade burns nothing from such a file (it may have lost its newest
// images) and says so after the damage.
TEST_P(DamagedRepository, IsToldAndEndsWithStatus2AfterUsingTheEntriesBeforeIt) {
    const auto& [c, mode] = GetParam();
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000", "16.35.3000"});
    s.repository_xml = c.document;
    s.args = {mode};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(r.err, mode == "-s" ? c.told + nothing_burnt_line : c.told) << r;
    std::vector<std::string> errors = error_texts(r);
    ASSERT_FALSE(errors.empty()) << r;
    EXPECT_EQ(errors[0], c.told) << r;
    EXPECT_EQ(count_of(r.log, "is damaged at line"), 1u) << r;
    if (c.versions.empty()) {
        const std::string no_entry = "For " + first_bus + " no matching firmware file in XML\n";
        if (mode == "-s")
            EXPECT_THAT(errors, ElementsAre(c.told, no_entry, nothing_burnt_line)) << r;
        else
            EXPECT_THAT(errors, ElementsAre(c.told, no_entry)) << r;
    }

    const std::string highest = c.versions.empty() ? "" : c.versions.back();
    if (mode == "-s") {
        EXPECT_THAT(burnt(r), IsEmpty()) << r;
        EXPECT_EQ(errors.back(), nothing_burnt_line) << r;
    } else if (mode == "-c") {
        const std::string row_end = "\t\t" + first_bus + "\n";
        if (c.versions.empty()) {
            EXPECT_THAT(r.out, HasSubstr("ROM\t\tNothing\t\t\t" + first_bus + "\n")) << r;
        } else {
            EXPECT_THAT(r.out, HasSubstr("ROM\t\t" + c.versions[0] + row_end)) << r;
            EXPECT_EQ(count_of(r.out, row_end), c.versions.size()) << r;
        }
    } else {
        ASSERT_EQ(r.work_files.count("nicdiscovery.xml"), 1u) << "the report is written: " << r;
        EXPECT_THAT(r.work_files.at("nicdiscovery.xml"),
                    HasSubstr("<version value=\"" + highest + "\"/>"));
    }
    expect_whole_log_entries(r);
}

INSTANTIATE_TEST_SUITE_P(Documents, DamagedRepository,
                         testing::Combine(testing::ValuesIn(damage_cases()),
                                          testing::Values("-s", "-c", "-d")),
                         [](const testing::TestParamInfo<damage_in_mode>& info) {
                             const std::string& mode = std::get<1>(info.param);
                             return std::get<0>(info.param).name + std::string("_") +
                                    mode.substr(1);
                         });

// Every mode that reads the repository ends with status 2 when it found the
// file damaged, where it would otherwise have ended with 0 or 1. The upgrade,
// in every form, offers and asks nothing from such a file (so no answer can
// cancel it either), burns nothing and says so once. Two adapters or
// devices: told once.
TEST(DamagedRepositoryStatus, TwoForEveryModeAndNoBurnInAnUpgrade) {
    struct status_case {
        const char* name;
        std::function<void(scenario&)> server;
        bool upgrade;  // an upgrade run, else a report is applied
    };
    const status_case cases[] = {
        {"interactive, both would be flashed", [](scenario& s) { s.stdin_text = "\n\n"; }, true},
        {"interactive, would be cancelled", [](scenario& s) { s.stdin_text = "q\n"; }, true},
        {"yes to all", [](scenario& s) { s.args = {"-y"}; }, true},
        {"silent", [](scenario& s) { s.args = {"-s"}; }, true},
        {"silent, everything up to date (1)",
         [](scenario& s) {
             s.args = {"-s"};
             s.adapters[first_bus] = adapter_with_firmware("16.35.3000");
             s.adapters[second_bus] = adapter_with_firmware("16.35.3000");
         },
         true},
        {"silent with force",
         [](scenario& s) {
             s.args = {"-s", "-F"};
         },
         true},
        {"report apply",
         [](scenario& s) {
             scenario apply = apply_server({{}, {.bus = "0000:06"}});
             s.args = apply.args;
             s.work_files = apply.work_files;
         },
         false},
    };
    const std::string document =
        repository_document({image_entry("16.35.2000"), image_entry("16.35.3000")});
    const std::string cut = document.substr(0, document.find("</repository>"));
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"},
                                    {"16.35.2000", "16.35.3000"});
        s.repository_xml = cut;
        c.server(s);
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 2) << r;
        const std::string damage = damage_line(4, "Extra content at the end of the document");
        // The upgrade and the report apply alike burn nothing, and say so.
        EXPECT_EQ(r.err, damage + nothing_burnt_line) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        EXPECT_EQ(count_of(r.log, "is damaged"), 2u) << "the damage, nothing burnt: " << r;
        if (c.upgrade) {
            EXPECT_THAT(r.out, Not(HasSubstr("Would you like to flash"))) << r;
            if (s.args.empty() || s.args[0] != "-s") {  // a silent run shows nothing
                EXPECT_THAT(r.out, HasSubstr("List of Network Adapters detected")) << r;
            }
        }
    }
}

// What the XML library says about a document it reads to its end, a warning
// or an error it reads on after, is no damage: it is shown as the library
// shows it, and the run ends as with a whole file.
TEST(DamagedRepositoryStatus, MessagesOfAWholeDocumentAreNoDamage) {
    struct whole_case {
        const char* name;
        std::string document;
        std::string err;
    };
    const std::string element = repository_element(image_entry("16.35.2000"));
    const whole_case cases[] = {
        {"namespace warning",
         "<?xml version=\"1.0\"?>\n<repository xmlns=\"zorbex\">\n" + element + "\n</repository>\n",
         "nic_fw/NICFWData.xml:2: namespace warning : xmlns: URI zorbex is not absolute\n"
         "<repository xmlns=\"zorbex\">\n"
         "                          ^\n"},
        {"undefined namespace prefix",
         "<?xml version=\"1.0\"?>\n<repository>\n" + element + "\n<p:note/>\n</repository>\n",
         "nic_fw/NICFWData.xml:4: namespace error : Namespace prefix p on note is not defined\n"
         "<p:note/>\n"
         "       ^\n"},
    };
    for (const whole_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
        s.repository_xml = c.document;
        s.args = {"-s"};
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_EQ(r.err, c.err) << r;
        EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
        EXPECT_THAT(error_texts(r), IsEmpty()) << r;
    }
}

// A folder where the description file belongs cannot be read: like a
// missing file, the run ends with status 1 (rather than finding nothing in
// it and reporting every adapter as having no image).
TEST(UnreadableRepository, FolderInPlaceOfTheFileEndsTheRun) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"-d"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
        s.repository_xml.reset();
        s.work_files["nic_fw/NICFWData.xml/"] = "";
        s.args = args;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 1) << r;
        EXPECT_EQ(r.err, "ERROR: Unable to open nic_fw/NICFWData.xml\n") << r;
        EXPECT_THAT(error_texts(r), ElementsAre("Unable to open nic_fw/NICFWData.xml\n")) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        expect_work_dir_untouched(s, r);  // no report either
    }
}

// ---- A repository of 100,000 entries ----

// Every entry fits the adapter: the first 100 are kept (with one warning),
// the highest version among them is burnt, and the run ends well within the
// fixture's time limit.
TEST(LargeRepository, HundredThousandEntriesKeepTheFirstHundred) {
    constexpr int entries = 100000;
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository>\n";
    doc.reserve(static_cast<std::size_t>(entries) * 150);
    for (int i = 0; i < entries; ++i) {
        repository_entry e = entry_with_file("16.35." + std::to_string(1000 + i), "fw.bin");
        doc += repository_element(e) + "\n";
    }
    doc += "</repository>\n";

    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"-c"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {});
        s.repository_xml = doc;
        s.repository_files["fw.bin"] = "image";
        // Every entry names fw.bin: the burn of the newest kept one shows its version.
        s.adapters[first_bus].query_after_burn = {.out = standard_query_output("16.35.1099")};
        s.args = args;
        run_result r = run_zorbex(s);

        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_THAT(log_texts(r, warning_tag),
                    testing::Contains("More than 100 firmware images in nic_fw/NICFWData.xml match "
                                      "15B3-1017-15B3-0006-MT_0000000008; only the first 100 are "
                                      "used\n"))
            << r;
        EXPECT_EQ(count_of(r.log, "More than 100 firmware images"), 1u);
        if (args[0] == "-s") {
            EXPECT_THAT(burnt(r), ElementsAre(first_bus + " ./nic_fw/fw.bin")) << r;
        } else {
            // The 100 kept versions, 16.35.1000 to 16.35.1099, lowest first.
            EXPECT_EQ(count_of(r.out, "\t\t" + first_bus + "\n"), 100u) << r;
            EXPECT_THAT(r.out, HasSubstr("16.35.1099")) << r;
            EXPECT_THAT(r.out, Not(HasSubstr("16.35.1100"))) << r;
        }
        expect_work_dir_untouched(s, r);
    }
}

// ---- A firmware tool query that does not end ----

/// The warning of a query stopped after `seconds`.
std::string stopped_query(const std::string& bus, int seconds) {
    return "The firmware tool's query of " + bus + " did not end within " +
           std::to_string(seconds) + " seconds and was stopped\n";
}

/// A server whose firmware queries may take a second each.
scenario server_with_one_second_queries(const std::vector<std::string>& buses) {
    scenario s =
        upgrade_server(buses, std::vector<std::string>(buses.size(), "16.35.1012"), {"16.35.2000"});
    s.environment["ZORBEX_QUERY_TIMEOUT"] = "1";
    // The run would take far longer than this if a query were waited for.
    s.timeout = std::chrono::seconds(20);
    return s;
}

struct endless_query {
    const char* name;
    tool_answer query;
};
std::ostream& operator<<(std::ostream& os, const endless_query& q) {
    return os << q.name;
}

class EndlessQuery : public testing::TestWithParam<endless_query> {};

// The one query of the only adapter is stopped after its second: the adapter
// counts as not queried, and every mode that queries ends as it does for an
// adapter whose values cannot be read.
TEST_P(EndlessQuery, IsStoppedAndCountsAsFailed) {
    struct mode_case {
        std::vector<std::string> args;
        int status;
    };
    for (const mode_case& m : {mode_case{{"-c"}, 2}, mode_case{{"-s"}, 2}, mode_case{{"-d"}, 2}}) {
        SCOPED_TRACE(testing::PrintToString(m.args));
        scenario s = server_with_one_second_queries({first_bus});
        s.adapters[first_bus].query = GetParam().query;
        s.args = m.args;
        const auto start = std::chrono::steady_clock::now();
        run_result r = run_zorbex(s);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.exit_status, m.status) << r;
        EXPECT_GE(took, std::chrono::seconds(1)) << "one query of a second";
        EXPECT_EQ(r.argvs_of("mstflint").size(), 1u) << r;
        EXPECT_THAT(log_texts(r, warning_tag), ElementsAre(stopped_query(first_bus, 1))) << r;
        expect_adapter_not_queried(s, r, first_bus);
        // The error file names both values, as when each had a query of its own.
        if (!r.tmp_files.empty()) {
            EXPECT_EQ(count_of(r.tmp_files.begin()->second, "get_firmware_info filed RC = 1\n"), 2u)
                << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, EndlessQuery,
    testing::Values(
        // A wedged device: the answer would come after half a minute.
        endless_query{"Silent", {.out = standard_query_output("16.35.1012"), .delay_ms = 30000}},
        // Output that never ends and never holds the wanted lines.
        endless_query{"EndlessOutput", {.out = "-I- Reading the flash\n", .endless = true}}),
    [](const testing::TestParamInfo<endless_query>& info) { return info.param.name; });

// A tool that goes on writing after the wanted lines is stopped by its closed
// pipe, as before: the values count, and nothing waits for the time limit.
TEST(QueryDeadline, OutputGoingOnAfterTheWantedLinesIsCutShort) {
    scenario s = server_with_one_second_queries({first_bus});
    s.adapters[first_bus].query = {.out = standard_query_output("16.35.1012"), .endless = true};
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
    EXPECT_THAT(log_texts(r, warning_tag), ElementsAre(no_inhibitor_warning)) << r;
}

// In an upgrade run the adapter whose queries were stopped is left out and
// named; the other is flashed, and the run ends with errors.
TEST(QueryDeadline, UpgradeRunGoesOnWithTheOtherAdapters) {
    scenario s = server_with_one_second_queries({first_bus, second_bus});
    s.adapters[first_bus].query.delay_ms = 30000;
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(second_bus, "16.35.2000"))) << r;
    EXPECT_THAT(log_texts(r, warning_tag),
                ElementsAre(stopped_query(first_bus, 1), no_inhibitor_warning))
        << r;
    EXPECT_THAT(error_texts(r), ElementsAre("Firmware version or PSID of " + first_bus +
                                            " could not be read; it was not upgraded\n"))
        << r;
}

// The adapters' queries run side by side, so that wedged devices cost one
// time limit together; their warnings and error-file lines still come in the
// order of the adapters.
TEST(QueryDeadline, WedgedAdaptersAreWaitedForTogether) {
    const std::vector<std::string> buses = {first_bus, second_bus, "0000:07:00.0"};
    scenario s = server_with_one_second_queries(buses);
    // A limit long beside the run's own time (also under a memory checker):
    // one after the other the queries would take three limits.
    const int limit_seconds = 3;
    s.environment["ZORBEX_QUERY_TIMEOUT"] = std::to_string(limit_seconds);
    for (const std::string& bus : buses) s.adapters[bus].query.delay_ms = 30000;
    s.args = {"-c"};
    const auto start = std::chrono::steady_clock::now();
    run_result r = run_zorbex(s);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.exit_status, 2) << "the three are named as not read: " << r;
    EXPECT_GE(took, std::chrono::seconds(limit_seconds)) << r;
    EXPECT_EQ(r.err, unread_line(buses[0]) + unread_line(buses[1]) + unread_line(buses[2])) << r;
    EXPECT_THAT(log_texts(r, warning_tag), ElementsAre(stopped_query(buses[0], limit_seconds),
                                                       stopped_query(buses[1], limit_seconds),
                                                       stopped_query(buses[2], limit_seconds)))
        << r;
    for (const std::string& bus : buses) expect_adapter_not_queried(s, r, bus);

    // From the simulator's own records: every query starts before the first
    // one can have been stopped at the limit, so none waited for another.
    scenario simulated = simulator_server();
    for (const std::string& bus : buses)
        add_simulated_adapter(simulated, bus, "16.35.1012", default_psid, "query_ms=30000\n");
    simulated.environment["ZORBEX_QUERY_TIMEOUT"] = std::to_string(limit_seconds);
    simulated.environment["ZORBEX_SIMULATOR_QUERY_TIMES"] = "query-times";
    simulated.args = {"-c"};
    r = run_zorbex(simulated);
    EXPECT_EQ(r.exit_status, 2) << r;
    std::vector<long long> starts;
    for (const time_record& t : time_records(r, "query-times"))
        if (t.event == "start") starts.push_back(t.usec);
    ASSERT_EQ(starts.size(), buses.size()) << r;
    const auto [first, last] = std::minmax_element(starts.begin(), starts.end());
    EXPECT_LT(*last - *first, limit_seconds * 1000000LL)
        << "a query started only after another had been stopped";
}

// ---- libpci gives up ----

// A device folder whose name libpci cannot read ends the library's scan for
// good. The run ends at once with status 1 and the library's message, on
// standard error and in the log, in every mode that lists the adapters, while
// the repository may still be being read; what was printed before is kept.
TEST(FatalPciError, EndsTheRunWithTheLibrarysMessage) {
    const std::string message = "pcilib: sysfs_scan: Couldn't parse entry name garbage\n";
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"-s"}, {"-y"}, {"-c"}, {"-d"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
        s.devices.push_back({.address = "garbage"});
        s.args = args;
        s.stdin_text = "y\n";
        s.ends_inside_a_library = true;
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.exit_status, 1) << r;
        EXPECT_EQ(r.err, message) << r;
        const bool quiet = !args.empty() && (args[0] == "-s" || args[0] == "-d");
        EXPECT_EQ(r.out, banner_text() + (quiet ? "" : secure_boot_off_line)) << r;
        EXPECT_THAT(error_texts(r), ElementsAre(message)) << r;
        EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << r;
        expect_work_dir_untouched(s, r);
        expect_whole_log_entries(r);
    }
}

// Without a descriptor to spare, whatever runs out first (the PCI ID
// database, the firmware tool's pipe, or libpci itself), the run ends by
// itself with one of its statuses and its own words: no abort, no signal.
TEST(FatalPciError, NoFreeDescriptorEndsTheRunWithoutAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized build is sanitized throughout, zorbex included, and the
    // sanitizer runtimes need descriptors of their own to check and report.
    GTEST_SKIP() << "the sanitizer runtimes cannot work without free descriptors";
#endif
    for (int limit : {6, 7, 8}) {
        SCOPED_TRACE(limit);
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
        // The shell lowers the limit and becomes zorbex.
        s.program = "/bin/sh";
        s.args = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" -c",
                  zorbex_binary()};
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_THAT(r.exit_status, testing::AnyOf(0, 1, 2)) << r;
        EXPECT_THAT(r.err, Not(HasSubstr("terminate called"))) << r;
        EXPECT_THAT(r.out, testing::StartsWith(banner_text() + secure_boot_off_line)) << r;
        expect_whole_log_entries(r);
    }
}

// ---- Standard input closed at a question ----

// Covered for input at its end in upgrade_run_test; a closed standard input
// cannot be read either: the question ends the run as cancelled.
TEST(ClosedInput, QuestionCancelsTheRun) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_closed = true;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_THAT(without_summary(r.out),
                EndsWith(flash_question + "y):" + input_problem + cancelled_message))
        << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(log_texts(r, info_tag), IsEmpty()) << "no answer was logged";
    expect_work_dir_untouched(s, r);
}

// ---- A report at and beyond the reader's limits ----

// 50 devices and beyond (51), a PSID of 500, an action of 4096 and a bus
// address of 20 characters are covered in discovery_apply_test; here a PSID
// at its limit is taken, the other values at their limits are refused for
// what they are (no action, version, item type or address is that long),
// and values of 4096 characters for their length.
TEST(ReportLimits, ValuesAtTheLimitAreTakenAndLongerOnesRefused) {
    const std::string psid_499(499, 'P');
    const std::string long_bus = "0000:000000005";  // with ":00.0", 19 characters
    struct limit_case {
        const char* name;
        report_device device;
        std::string refusal;  // the start of the first error event
    };
    const std::string refused_device = "report.xml, device ";
    const limit_case cases[] = {
        // Taken, but the firmware tool gives no PSID that long.
        {"PSID of 499",
         {.psid = psid_499},
         "Unable to read the installed firmware of 0000:05:00.0; not burnt\n"},
        {"bus address of 19", {.bus = long_bus}, refused_device + "1: the address"},
        {"action of 4095",
         {.action = "upgrade" + std::string(4088, '!')},
         refused_device + "0000:05:00.0: the action"},
        {"type of 4095",
         {.type = "ROM" + std::string(4092, 'x')},
         refused_device + "0000:05:00.0: the item type"},
        {"version of 4095",
         {.active_version = "16.35.1012." + std::string(4084, '9')},
         refused_device + "0000:05:00.0: the active_version"},
        {"version to burn of 4095",
         {.version = "16.35.2000." + std::string(4084, '9')},
         refused_device + "0000:05:00.0: the version"},
        {"type of 4096",
         {.type = "ROM" + std::string(4093, 'x')},
         "The type of device 1 in report.xml is longer than 4095 characters\n"},
        {"version of 4096",
         {.active_version = "16.35.1012." + std::string(4085, '9')},
         "The active_version of device 1 in report.xml is longer than 4095 characters\n"},
        {"version to burn of 4096",
         {.version = "16.35.2000." + std::string(4085, '9')},
         "The version of device 1 in report.xml is longer than 4095 characters\n"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server({c.device}, {c.device.psid});
        s.adapters[c.device.bus + ":00.0"] = adapter_with_firmware("16.35.1012", c.device.psid);
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        const std::vector<std::string> errors = error_texts(r);
        ASSERT_FALSE(errors.empty()) << r;
        EXPECT_THAT(errors[0], testing::StartsWith("read_discovery_report: " + c.refusal)) << r;
        expect_work_dir_untouched(s, r);
    }
}

}  // namespace
}  // namespace zorbex_e2e
