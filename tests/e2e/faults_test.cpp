// Faults the program has to survive without losing anything: a burn killed
// by a signal, a tool that is missing or cannot be run, an event log or a
// report that cannot be written, a damaged or huge repository, standard input
// closed at a question, and a report with values at and beyond the reader's
// limits. Each ends with its documented message and status, leaves no
// half-written file, and writes nothing but what the run is meant to write
// in the working directory and /tmp (the two places the fixture captures).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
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

/// Every part of the log is a whole entry: nothing was cut off in the middle.
void expect_whole_log_entries(const run_result& r) {
    for (const log_entry& e : log_entries(r.log)) EXPECT_FALSE(e.tag.empty()) << r;
    if (!r.log.empty()) {
        EXPECT_THAT(r.log, EndsWith("\n"));
    }
}

// ---- A discovery report ----

/// One device of a report, with the elements the -d mode writes; the default
/// board of the fake server unless a value is given.
struct report_device {
    std::string busnumber = "0000:05";
    std::string psid = default_psid;
    std::string type = "ROM";
    std::string active_version = "16.35.1012";
    std::string action = "upgrade";
};

std::string leaf(const std::string& name, const std::string& value) {
    return "<" + name + " value=\"" + value + "\"/>\n";
}

std::string report_of(const std::vector<report_device>& devices) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qv_rom_discovery version=\"2.0.0.0\">\n" +
        leaf("type", "MELLANOX_NIC") + leaf("alt_name", "Tolvane") + leaf("version", "1.0.0") +
        leaf("takes_effect", "reboot") + "<devices>\n";
    for (const report_device& d : devices)
        doc += "<device>\n" + leaf("device_id", d.busnumber + ":00.0") + leaf("venid", "15B3") +
               leaf("devid", "1017") + leaf("subvenid", "15B3") + leaf("subdevid", "0006") +
               leaf("macaddress", "") + leaf("product_id", "Dual-port adapter") +
               leaf("busnumber", d.busnumber) + leaf("devicenumber", "00") +
               leaf("funcnumber", "0") + leaf("slotnumber", "") + leaf("nictype", "MELLANOX") +
               "<fw_item>\n" + leaf("type", d.type) + leaf("firmware_id", d.psid) +
               leaf("version", "16.35.2000") + leaf("active_version", d.active_version) +
               leaf("action", d.action) + leaf("duration", "210") + leaf("message", "") +
               leaf("shared", "no") + "</fw_item>\n</device>\n";
    return doc + "</devices>\n</qv_rom_discovery>\n";
}

/// -u report.xml on a server with SecureBoot off whose repository holds one
/// image (16.35.2000) for each of the PSIDs; the tool burns at any listed bus.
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
    for (const report_device& d : devices) s.adapters[d.busnumber + ":00.0"] = {};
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
        s = apply_server({{}, {.busnumber = "0000:06"}});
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
                ElementsAre("Burning " + image + " into " + first_bus + " (version 16.35.2000)\n",
                            "Burn of " + image + " into " + first_bus + " ended: killed by signal " +
                                std::to_string(c.signal) + "\n",
                            "Burning " + image + " into " + second_bus + " (version 16.35.2000)\n",
                            "Burn of " + image + " into " + second_bus + " ended: success\n"))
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
// permission: no adapter can be queried, which the error file says, and the
// mode ends as it does for adapters the tool cannot open.
TEST(MissingTool, RepositoryToolThatCannotRunQueriesNothing) {
    struct mode_case {
        std::vector<std::string> args;
        int status;
    };
    const mode_case modes[] = {{{"-c"}, 0}, {{"-s"}, 2}, {{"-d"}, 2}};
    for (bool present : {false, true}) {
        for (const mode_case& m : modes) {
            SCOPED_TRACE(testing::Message()
                         << (present ? "mode 0644 " : "absent ") << testing::PrintToString(m.args));
            scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
            s.args = m.args;
            s.repository_tool = false;
            if (present) s.repository_files["mstflint"] = would_answer;  // written 0644
            run_result r = run_zorbex(s);

            EXPECT_EQ(r.exit_status, m.status) << r;
            EXPECT_THAT(burns(r), IsEmpty()) << r;
            EXPECT_THAT(r.out, Not(HasSubstr("Mellanox card info"))) << r;
            ASSERT_EQ(tmp_names(r), (std::multiset<std::string>{"dataXXXXXX"})) << r;
            EXPECT_THAT(r.tmp_files.begin()->second,
                        HasSubstr("FWUPG_ERROR: PSID or FW_Version is not found for " + first_bus +
                                  " interface\n"))
                << r;
            expect_work_dir_untouched(s, r);  // -d leaves no report
        }
    }
}

// The report apply starts the tool itself, without a shell: a tool that
// cannot be started fails the burn like a tool that fails.
TEST(MissingTool, BurnFromAReportWithoutARunnableToolFails) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "mode 0644" : "absent");
        scenario s = apply_server({{}});
        s.repository_tool = false;
        if (present) s.repository_files["mstflint"] = would_answer;
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 2) << r;
        std::vector<std::string> errors = error_texts(r);
        ASSERT_EQ(errors.size(), 2u) << r;
        EXPECT_EQ(mask_temp_names(errors[0]), "Upgrade failed\n /tmp/dataXXXXXX\n");
        EXPECT_EQ(errors[1], "read_discovery_report: Error at read_NIC_FW_xml_file\n");
        EXPECT_THAT(log_texts(r, info_tag),
                    testing::Contains("Burn of ./nic_fw/fw-16.35.2000.bin into 0000:05:00.0 "
                                      "ended: exit status 1\n"))
            << r;
        ASSERT_EQ(tmp_names(r), (std::multiset<std::string>{"dataXXXXXX"})) << r;
        EXPECT_EQ(r.tmp_files.begin()->second, "") << "the tool never ran";
        expect_work_dir_untouched(s, r);
    }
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

// The reader keeps what it read before the damage: a silent upgrade burns
// what was whole, and without anything whole it has nothing to do.
TEST(DamagedRepository, EntriesBeforeTheDamageAreUsed) {
    const std::string whole =
        repository_document({image_entry("16.35.2000"), image_entry("16.35.3000")});
    const std::size_t second = whole.find("<image", whole.find("<image") + 1);
    struct damage_case {
        const char* name;
        std::string document;
        std::vector<std::string> burnt;
    };
    const damage_case cases[] = {
        {"cut inside the second element",
         whole.substr(0, second + 40),
         {burn_of(first_bus, "16.35.2000")}},
        {"cut inside the second version",
         whole.substr(0, whole.find("16.35.3000") + 4),
         {burn_of(first_bus, "16.35.2000")}},
        {"cut before the end tag",
         whole.substr(0, whole.find("</repository>")),
         {burn_of(first_bus, "16.35.3000")}},
        {"empty file", "", {}},
        {"not XML", "16.35.3000 fw-16.35.3000.bin\n", {}},
        {"binary", std::string("\0\x01\xff\xfe<image", 10), {}},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"UTF-3\"?>\n" + whole.substr(39), {}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000", "16.35.3000"});
        s.repository_xml = c.document;
        s.args = {"-s"};
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(burnt(r), c.burnt) << r;
        if (c.burnt.empty()) {
            EXPECT_THAT(error_texts(r),
                        ElementsAre("For " + first_bus + " no matching firmware file in XML\n"))
                << r;
        }
        expect_work_dir_untouched(s, r);
        expect_whole_log_entries(r);
    }
}

// A folder where the description file belongs cannot be read: like a
// missing file, the run ends with status 1 (rather than finding nothing in
// it and reporting every adapter as having no image).
TEST(DamagedRepository, FolderInPlaceOfTheFileEndsTheRun) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"-d"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
        s.repository_xml.reset();
        s.work_files["nic_fw/NICFWData.xml/"] = "";
        s.args = args;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 1) << r;
        EXPECT_THAT(error_texts(r), ElementsAre("Unable to open nic_fw/NICFWData.xml\n")) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        expect_work_dir_untouched(s, r);  // no report either
    }
}

// ---- A repository of 100,000 entries ----

// Every entry fits the adapter: the first 100 are kept (with one warning),
// the one with the highest sort key among them is burnt, and the run ends
// well within the fixture's time limit.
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
            // The 100 kept versions, 16.35.1000 to 16.35.1099, in sort-key order.
            EXPECT_EQ(count_of(r.out, "\t\t" + first_bus + "\n"), 100u) << r;
            EXPECT_THAT(r.out, HasSubstr("16.35.1099")) << r;
            EXPECT_THAT(r.out, Not(HasSubstr("16.35.1100"))) << r;
        }
        expect_work_dir_untouched(s, r);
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
    EXPECT_THAT(r.out, EndsWith(flash_question + "y):" + input_problem + cancelled_message)) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(log_texts(r, info_tag), IsEmpty()) << "no answer was logged";
    expect_work_dir_untouched(s, r);
}

// ---- A report at and beyond the reader's limits ----

// 50 devices and beyond (51), a PSID of 500, an action of 4096 and a bus
// address of 20 characters are covered in discovery_apply_test; here each
// limit itself is taken, and the other values of 4096 characters refused.
TEST(ReportLimits, ValuesAtTheLimitAreTakenAndLongerOnesRefused) {
    const std::string psid_499(499, 'P');
    const std::string long_bus = "0000:000000005";  // with ":00.0", 19 characters
    struct limit_case {
        const char* name;
        report_device device;
        std::string refusal;  // empty: applied
    };
    const limit_case cases[] = {
        {"PSID of 499", {.psid = psid_499}, ""},
        {"bus address of 19", {.busnumber = long_bus}, ""},
        {"action of 4095", {.action = "upgrade" + std::string(4088, '!')}, ""},
        {"type of 4095", {.type = "ROM" + std::string(4092, 'x')}, ""},
        {"version of 4095", {.active_version = "16.35.1012." + std::string(4084, '9')}, ""},
        {"type of 4096",
         {.type = "ROM" + std::string(4093, 'x')},
         "The type of device 1 in report.xml is longer than 4095 characters"},
        {"version of 4096",
         {.active_version = "16.35.1012." + std::string(4085, '9')},
         "The active_version of device 1 in report.xml is longer than 4095 characters"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server({c.device}, {c.device.psid});
        s.adapters[c.device.busnumber + ":00.0"].burn = burn_succeeds();
        run_result r = run_zorbex(s);

        if (c.refusal.empty()) {
            EXPECT_EQ(r.exit_status, 0) << r;
            EXPECT_THAT(burnt(r),
                        ElementsAre(c.device.busnumber + ":00.0 ./nic_fw/fw-16.35.2000.bin"))
                << r;
            EXPECT_THAT(error_texts(r), IsEmpty()) << r;
        } else {
            EXPECT_EQ(r.exit_status, 2) << r;
            EXPECT_THAT(burns(r), IsEmpty()) << r;
            EXPECT_THAT(error_texts(r), ElementsAre("read_discovery_report: " + c.refusal + "\n"))
                << r;
        }
        expect_work_dir_untouched(s, r);
    }
}

}  // namespace
}  // namespace zorbex_e2e
