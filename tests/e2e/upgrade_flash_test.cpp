// Flashing one adapter: the tool's command forms, how its end is classified,
// what is shown and logged, and the data file that keeps the tool's output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// ---- The four forms of the burn command ----

struct burn_form {
    const char* name;
    bool secure_boot;
    std::vector<std::string> args;
    std::string program;
    std::vector<std::string> argv;
};

std::ostream& operator<<(std::ostream& os, const burn_form& f) {
    return os << f.name;
}

class BurnCommand : public testing::TestWithParam<burn_form> {};

TEST_P(BurnCommand, IsExactlyTheArgumentVectorOfTheForm) {
    const burn_form& f = GetParam();
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    if (f.secure_boot) turn_secure_boot_on(s);
    s.args = f.args;
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    std::vector<tool_call> burn_calls;
    for (const tool_call& c : r.calls)
        if (!c.argv.empty() && c.argv.back() == "b") burn_calls.push_back(c);
    ASSERT_EQ(burn_calls.size(), 1u) << r;
    EXPECT_EQ(burn_calls[0].program, f.program);
    EXPECT_EQ(burn_calls[0].argv, f.argv);
}

const std::string image_path = "./nic_fw/" + image_of("16.35.2000");

INSTANTIATE_TEST_SUITE_P(
    Forms, BurnCommand,
    testing::Values(burn_form{"RepositoryToolShown",
                              false,
                              {"-y"},
                              "./nic_fw/mstflint",
                              {"mstflint", "-y", "-d", first_bus, "-i", image_path, "b"}},
                    burn_form{"RepositoryToolSilent",
                              false,
                              {"-s"},
                              "./nic_fw/mstflint",
                              {"mstflint", "-s", "-y", "-d", first_bus, "-i", image_path, "b"}},
                    burn_form{"InstalledFlintShown",
                              true,
                              {"-y"},
                              "/usr/bin/flint",
                              {"flint", "-y", "-d", first_bus, "-i", image_path, "b"}},
                    burn_form{"InstalledFlintSilent",
                              true,
                              {"-s"},
                              "/usr/bin/flint",
                              {"flint", "-s", "-y", "-d", first_bus, "-i", image_path, "b"}}),
    [](const testing::TestParamInfo<burn_form>& info) { return info.param.name; });

// ---- Success ----

/// The files the run left in /tmp whose content is `content`.
std::vector<std::string> tmp_files_holding(const run_result& r, const std::string& content) {
    std::vector<std::string> names;
    for (const auto& [name, text] : r.tmp_files)
        if (text == content) names.push_back(name);
    return names;
}

TEST(Flash, SuccessShowsTheToolsProgressAndLogsTheMacSteps) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.args = {"-y"};
    const std::string progress = burn_succeeds().out;
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    // The tool's own output reaches the console as it comes, then the success line.
    EXPECT_THAT(r.out, EndsWith(listing({"16.35.2000"}) + progress + success_line(first_bus) +
                                reboot_notice))
        << r;
    // ... and it is kept in the data file.
    EXPECT_EQ(tmp_files_holding(r, progress).size(), 1u) << r;

    // The inventory leaves the MAC text empty: twelve blanks in both MAC
    // events. The burn's start and end name the image, the adapter and the
    // version.
    EXPECT_THAT(
        log_texts(r, info_tag),
        ElementsAre("\nThe Firmware Upgrade will take several minutes.  Please be patient.\n",
                    "\nSelecting Dual-port adapter MAC:              \n",
                    burning_event("./nic_fw/fw-16.35.2000.bin", "0000:05:00.0", "16.35.2000"),
                    burn_ended_event("./nic_fw/fw-16.35.2000.bin", "0000:05:00.0", "success"),
                    "MAC              Upgrade SUCCESS\n"))
        << r;
    // The fake server has no system bus, so no shutdown inhibitor either.
    EXPECT_THAT(log_texts(r, warning_tag), ElementsAre(no_inhibitor_warning)) << r;
}

TEST(Flash, SilentRunShowsNothingAndKeepsTheToolsOutput) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.out, banner_text()) << r;
    EXPECT_EQ(tmp_files_holding(r, burn_succeeds().out).size(), 1u) << r;
}

// The entry burnt and named in the log is the highest version, its parts
// compared as numbers: 16.35.2000, not 16.35.999 (three release digits).
TEST(Flash, BurnsAndNamesTheEntryWithTheHighestVersion) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"-y"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {});
        repository_entry older = entry_with_file("16.35.999", "older.bin");
        older.name = "Older image";
        repository_entry newest = entry_with_file("16.35.2000", "newest.bin");
        newest.name = "Newest image";
        s.repository_xml = repository_document({older, newest});
        s.repository_files = {{"older.bin", "image"}, {"newest.bin", "image"}};
        s.args = args;
        run_result r = run_zorbex(s);

        ASSERT_EQ(r.exit_status, 0) << r;
        EXPECT_THAT(burnt(r), ElementsAre(first_bus + " ./nic_fw/newest.bin")) << r;
        EXPECT_THAT(log_texts(r, info_tag),
                    Contains("\nSelecting Newest image MAC:              \n"))
            << r;
    }
}

// ---- Failures ----

struct failure_case {
    const char* name;
    tool_answer burn;
    std::string event;    // the first line of the error event
    std::string outcome;  // how the burn ended, as its end event says
};

std::ostream& operator<<(std::ostream& os, const failure_case& c) {
    return os << c.name;
}

class FlashFailure : public testing::TestWithParam<failure_case> {};

TEST_P(FlashFailure, IsLoggedWithTheDataFileAndCountsAsAnError) {
    const failure_case& c = GetParam();
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.adapters[first_bus].burn = c.burn;
    s.args = {"-y"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    // The failure is shown where the success line would be: how the burn
    // ended and where the tool's words are.
    const std::string how = c.event.starts_with("Fimware")
                                ? "the image is not for this board (PSID mismatch)"
                                : c.outcome;
    EXPECT_THAT(mask_temp_names(r.out),
                EndsWith(listing({"16.35.2000"}) + c.burn.out + psid_test_echo +
                         "Firmware Flashed:\tFAILED   for interface 0000:05:00.0: " + how +
                         "; the firmware tool's output is in /tmp/dataXXXXXX\n\n" + errors_summary))
        << r;
    EXPECT_THAT(r.out, Not(HasSubstr("SUCCESS")));

    EXPECT_THAT(log_texts(r, info_tag),
                Contains(burn_ended_event("./nic_fw/fw-16.35.2000.bin", "0000:05:00.0", c.outcome)))
        << r;
    std::vector<std::string> errors = log_texts(r, error_tag);
    ASSERT_EQ(errors.size(), 1u) << r;
    EXPECT_EQ(mask_temp_names(errors[0]), c.event + "\n /tmp/dataXXXXXX\n");
    // The second line names the data file, which is kept with the tool's words.
    const std::string data_file = errors[0].substr(errors[0].find("/tmp/") + 5, 10);
    ASSERT_EQ(r.tmp_files.count(data_file), 1u) << r;
    EXPECT_EQ(r.tmp_files.at(data_file), c.burn.out);
    EXPECT_THAT(mask_temp_names(r.out), HasSubstr(psid_test_echo));
    EXPECT_THAT(r.out, HasSubstr("'/tmp/" + data_file + "'"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FlashFailure,
    testing::Values(
        failure_case{"NonZeroStatus", burn_fails(1, "-E- Burning failed: bad parameter\n"),
                     "Upgrade failed", "exit status 1"},
        failure_case{"PsidMismatch", psid_mismatch("MT_0000000008", "MT_0000000123"),
                     "Fimware upgrade on this device is not supported", "exit status 1"},
        failure_case{"KilledBySignal", killed_by(SIGKILL), "Upgrade failed", "killed by signal 9"},
        failure_case{"UserAbortStatus", burn_fails(7, "-E- Aborted by user\n"), "Upgrade failed",
                     "exit status 7"}),
    [](const testing::TestParamInfo<failure_case>& info) { return info.param.name; });

// ---- The check after a burn ----

// A burn the tool calls successful counts only once the adapter shows the
// image's version and its own PSID: otherwise it failed, said on standard
// error and in the log, where the success line would be, and in the summary.
struct unverified_burn {
    const char* name;
    tool_answer query_after_burn;
    std::string error;
};

std::ostream& operator<<(std::ostream& os, const unverified_burn& c) {
    return os << c.name;
}

class UnverifiedBurn : public testing::TestWithParam<unverified_burn> {};

TEST_P(UnverifiedBurn, FailsTheAdapterAndTheRun) {
    const unverified_burn& c = GetParam();
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"},
                                {"16.35.2000"});
    s.adapters[first_bus].query_after_burn = c.query_after_burn;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-y"}, {"-s"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        s.args = args;
        run_result r = run_zorbex(s);

        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"),
                                          burn_of(second_bus, "16.35.2000")))
            << "the next adapter is still burnt" << r;
        EXPECT_EQ(r.err, "zorbex: " + c.error + "\n") << r;
        EXPECT_THAT(log_texts(r, error_tag), ElementsAre(c.error + "\n")) << r;
        EXPECT_EQ(count_of(plain_log(r), "Upgrade SUCCESS"), 1u) << "the second adapter's" << r;
        EXPECT_THAT(summary_events(r),
                    Contains("Result for 0000:05:00.0 (Dual-port adapter): 16.35.1012, failed: "
                             "the adapter does not show the burnt image afterwards\n"))
            << r;
        if (args[0] == "-y") {
            EXPECT_THAT(mask_temp_names(r.out),
                        HasSubstr("Firmware Flashed:\tFAILED   for interface 0000:05:00.0: the "
                                  "adapter does not show the burnt image afterwards; the firmware "
                                  "tool's output is in /tmp/dataXXXXXX\n\n"))
                << r;
            EXPECT_THAT(r.out, HasSubstr(errors_summary)) << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, UnverifiedBurn,
    testing::Values(
        unverified_burn{"FlashKeptItsFirmware", {.out = standard_query_output("16.35.1012")},
                        "0000:05:00.0 shows firmware 16.35.1012 after the burn of "
                        "fw-16.35.2000.bin; expected 16.35.2000"},
        unverified_burn{"AnotherVersion", {.out = standard_query_output("16.35.1999")},
                        "0000:05:00.0 shows firmware 16.35.1999 after the burn of "
                        "fw-16.35.2000.bin; expected 16.35.2000"},
        unverified_burn{"AnotherBoard",
                        {.out = standard_query_output("16.35.2000", "MT_0000000123")},
                        "0000:05:00.0 shows PSID MT_0000000123 after the burn of "
                        "fw-16.35.2000.bin; expected MT_0000000008"},
        unverified_burn{"GoneAfterTheBurn", cannot_open_device("0000:05:00.0"),
                        "0000:05:00.0 could not be read after the burn of fw-16.35.2000.bin; "
                        "expected firmware 16.35.2000"},
        unverified_burn{"NoVersionShown", {.out = "PSID:                  MT_0000000008\n"},
                        "0000:05:00.0 could not be read after the burn of fw-16.35.2000.bin; "
                        "expected firmware 16.35.2000"}),
    [](const testing::TestParamInfo<unverified_burn>& info) { return info.param.name; });

// A flash that took the image while the old firmware still runs passes: the
// version on the flash is the one compared.
TEST(VerifiedBurn, ComparesTheFlashNotTheRunningFirmware) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    std::string shown = standard_query_output("16.35.2000");
    const std::string version_line = query_line("FW Version", "16.35.2000");
    shown.insert(shown.find(version_line) + version_line.size(),
                 query_line("FW Version(Running)", "16.35.1012"));
    s.adapters[first_bus].query_after_burn = {.out = shown};
    s.args = {"-s"};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_THAT(log_texts(r, error_tag), IsEmpty()) << r;
}

// An entry that names no image file is not offered at all: it is named on
// standard error and in the log, and the run ends with status 2.
TEST(FlashFailure, EntryWithoutImageNameIsNotOffered) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {});
    // An element without the fwFile attribute.
    s.repository_xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository>\n"
        "  <image name=\"Dual-port adapter\" venid=\"15B3\" devid=\"1017\" subvenid=\"15B3\" "
        "PSID=\"MT_0000000008\" subdevid=\"0006\" rom=\"16.35.2000\"/>\n</repository>\n";
    s.args = {"-y"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    const std::string named =
        "ERROR: nic_fw/NICFWData.xml line 3: the image fwFile=(none) rom=\"16.35.2000\" is not "
        "offered: it names no image file\n";
    EXPECT_EQ(r.err, named) << r;
    EXPECT_THAT(r.out, Not(HasSubstr("Would you like to flash"))) << r;
    EXPECT_THAT(log_texts(r, error_tag),
                ElementsAre(named, "For 0000:05:00.0 no matching firmware file in XML\n"))
        << r;
    // No burn started, so no data file beside the inventory's error file.
    EXPECT_EQ(r.tmp_files.size(), 1u) << r;
}

/// An image name of exactly `length` characters, in folders so that no part
/// is longer than a file name may be.
std::string long_image_name(std::size_t length) {
    std::string name;
    while (length - name.size() > 100) name += std::string(99, 'd') + "/";
    return name + std::string(length - name.size(), 'f');
}

TEST(FlashFailure, ImageNameLongerThanThePathHoldsIsNotBurnt) {
    for (std::size_t length : {990u, 991u}) {
        SCOPED_TRACE(testing::Message() << "image name of " << length << " characters");
        const std::string name = long_image_name(length);
        ASSERT_EQ(name.size(), length);
        scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {});
        s.repository_xml = repository_document({entry_with_file("16.35.2000", name)});
        s.repository_files[name] = "image";
        s.args = {"-y"};
        run_result r = run_zorbex(s);

        if (length == 990) {
            EXPECT_EQ(r.exit_status, 0) << r;
            EXPECT_THAT(burnt(r), ElementsAre(first_bus + " ./nic_fw/" + name)) << r;
        } else {
            EXPECT_EQ(r.exit_status, 2) << r;
            EXPECT_THAT(burns(r), IsEmpty()) << r;
            EXPECT_THAT(log_texts(r, error_tag),
                        ElementsAre("Upgrade failed\n firmware image file name for 0000:05:00.0 "
                                    "is longer than 990 characters\n"))
                << r;
        }
    }
}

}  // namespace
}  // namespace zorbex_e2e
