// What the repository and the firmware tool must plainly say before anything
// is offered or burnt: an entry whose image file leaves nic_fw/, is missing
// or whose version is not three numbers of digits is named and not offered,
// in every mode; an installed version that is not one makes the adapter's
// query failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fake_server.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// ---- Entries that are not offered ----

const std::string outside_reason =
    "its file name leads out of nic_fw/ (an absolute path or a \"..\" part)";
const std::string unreadable_reason = "its file is missing from nic_fw/ or is not a readable file";
const std::string version_reason = "its version is not three numbers of digits";

struct unusable_case {
    const char* name;
    std::string fw_file;
    std::string rom;
    std::string reason;
    /// Files of the working directory (outside nic_fw/) that the name reaches.
    std::map<std::string, std::string> work_files{};
    /// Files in nic_fw/ besides the sound image.
    std::map<std::string, std::string> repository_files{};
};

std::ostream& operator<<(std::ostream& os, const unusable_case& c) {
    return os << c.name;
}

std::vector<unusable_case> unusable_cases() {
    const std::string newest = "16.35.3000";
    return {
        {"AbsolutePath", "/etc/passwd", newest, outside_reason},
        {"ParentFolder", "../evil.bin", newest, outside_reason, {{"evil.bin", "evil"}}},
        {"FarOutside", "../../../../var/tmp/evil.bin", newest, outside_reason},
        {"ParentInsideTheName",
         "sub/../../evil.bin",
         newest,
         outside_reason,
         {{"evil.bin", "evil"}},
         {{"sub/x", "x"}}},
        {"MissingFile", "fw-16.35.3000.bin", newest, unreadable_reason},
        {"FolderOfThatName", "fw-folder", newest, unreadable_reason, {}, {{"fw-folder/x", "x"}}},
        {"NegativeVersion", "fw-new.bin", "-1.0.0", version_reason, {}, {{"fw-new.bin", "i"}}},
        {"TwoParts", "fw-new.bin", "16.35", version_reason, {}, {{"fw-new.bin", "i"}}},
        {"FourParts", "fw-new.bin", "16.35.3000.1", version_reason, {}, {{"fw-new.bin", "i"}}},
        {"LeadingBlank", "fw-new.bin", " 16.35.3000", version_reason, {}, {{"fw-new.bin", "i"}}},
        {"Beyond32Bits", "fw-new.bin", "4294967296.0.0", version_reason, {}, {{"fw-new.bin", "i"}}},
    };
}

using unusable_in_mode = std::tuple<unusable_case, std::string>;

class UnusableEntry : public testing::TestWithParam<unusable_in_mode> {};

// Two adapters of one board; the repository offers it a sound 16.35.1500 and,
// after it, the unusable entry. The entry is named once on standard error and
// in the log, never offered, burnt or recommended; the sound one is used as
// if the other were not there; the run ends with status 2.
TEST_P(UnusableEntry, IsNamedOnceNotOfferedAndEndsWithStatus2) {
    const auto& [c, mode] = GetParam();
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.1500"});
    s.repository_xml =
        repository_document({image_entry("16.35.1500"), {.rom = c.rom, .fw_file = c.fw_file}});
    for (const auto& [name, content] : c.work_files) s.work_files[name] = content;
    for (const auto& [name, content] : c.repository_files) s.repository_files[name] = content;
    s.args = {mode};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    const std::string named = "ERROR: nic_fw/NICFWData.xml line 4: the image fwFile=\"" +
                              c.fw_file + "\" rom=\"" + c.rom + "\" is not offered: " + c.reason +
                              "\n";
    EXPECT_EQ(r.err, named) << r;
    EXPECT_EQ(count_of(r.log, named), 1u) << r;
    EXPECT_THAT(log_texts(r, error_tag), testing::Contains(named)) << r;

    if (mode == "-s" || mode == "-y") {
        EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.1500"),
                                          burn_of(second_bus, "16.35.1500")))
            << r;
    } else if (mode == "-c") {
        for (const std::string& bus : {first_bus, second_bus}) {
            EXPECT_THAT(r.out, HasSubstr("ROM\t\t16.35.1500\t\t" + bus + "\n")) << r;
            EXPECT_EQ(count_of(r.out, "\t\t" + bus + "\n"), 1u) << "one row: " << r;
        }
    } else {
        ASSERT_EQ(r.work_files.count("nicdiscovery.xml"), 1u) << r;
        const std::string& report = r.work_files.at("nicdiscovery.xml");
        EXPECT_EQ(count_of(report, "<version value=\"16.35.1500\"/>"), 2u) << report;
        EXPECT_EQ(count_of(report, "<action value=\"upgrade\"/>"), 2u) << report;
        EXPECT_THAT(report, Not(HasSubstr("value=\"" + c.rom + "\""))) << report;
    }
    expect_whole_log_entries(r);
}

INSTANTIATE_TEST_SUITE_P(Entries, UnusableEntry,
                         testing::Combine(testing::ValuesIn(unusable_cases()),
                                          testing::Values("-s", "-y", "-c", "-d")),
                         [](const testing::TestParamInfo<unusable_in_mode>& info) {
                             const std::string& mode = std::get<1>(info.param);
                             return std::get<0>(info.param).name + std::string("_") +
                                    mode.substr(1);
                         });

// The only entry for the board leads out of nic_fw/: the interactive run
// offers nothing and asks nothing, and ends with status 2.
TEST(UnusableEntryOnly, NothingIsOfferedOrAsked) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {});
    s.repository_xml = repository_document({{.rom = "16.35.3000", .fw_file = "../evil.bin"}});
    s.work_files["evil.bin"] = "evil";
    s.stdin_text = "y\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(r.out, Not(HasSubstr("Would you like to flash"))) << r;
    EXPECT_EQ(r.err,
              "ERROR: nic_fw/NICFWData.xml line 3: the image fwFile=\"../evil.bin\" "
              "rom=\"16.35.3000\" is not offered: " +
                  outside_reason + "\n")
        << r;
}

// ---- An installed version that is not one ----

struct installed_case {
    const char* name;
    std::string version;  // what the firmware tool says
};

std::ostream& operator<<(std::ostream& os, const installed_case& c) {
    return os << c.name;
}

using installed_in_mode = std::tuple<installed_case, std::string>;

class UnreadableInstalledVersion : public testing::TestWithParam<installed_in_mode> {};

// The first of two adapters gives a version that is not three numbers of
// digits: it counts as an adapter whose version could not be read (not
// offered, burnt, listed or reported), the log says what the tool gave, and
// the second adapter is handled as usual.
TEST_P(UnreadableInstalledVersion, MakesTheAdaptersQueryFailed) {
    const auto& [c, mode] = GetParam();
    scenario s = upgrade_server({first_bus, second_bus}, {c.version, "16.35.1012"}, {"16.35.2000"});
    s.args = {mode};
    run_result r = run_zorbex(s);

    const std::string refused = "The firmware tool gave " + first_bus + " the version \"" +
                                c.version +
                                "\", which is not three numbers of digits; the adapter counts as "
                                "not queried\n";
    EXPECT_THAT(log_texts(r, error_tag), testing::Contains(refused)) << r;
    if (mode == "-s") {
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burnt(r), ElementsAre(burn_of(second_bus, "16.35.2000"))) << r;
        EXPECT_THAT(log_texts(r, error_tag),
                    testing::Contains("Firmware version or PSID of " + first_bus +
                                      " could not be read; it was not upgraded\n"))
            << r;
    } else if (mode == "-c") {
        // The report of the installed firmware is not whole: it names the adapter.
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(r.err, HasSubstr(unread_line(first_bus))) << r;
        EXPECT_THAT(r.out, Not(HasSubstr("\t\t" + first_bus + "\n"))) << r;
        EXPECT_THAT(r.out, HasSubstr("ROM\t\t16.35.2000\t\t" + second_bus + "\n")) << r;
    } else {
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(r.err, HasSubstr(unread_line(first_bus))) << r;
        ASSERT_EQ(r.work_files.count("nicdiscovery.xml"), 1u) << r;
        const std::string& report = r.work_files.at("nicdiscovery.xml");
        EXPECT_THAT(report, Not(HasSubstr(first_bus))) << report;
        EXPECT_THAT(report, HasSubstr(second_bus)) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UnreadableInstalledVersion,
    testing::Combine(testing::Values(installed_case{"Negative", "-1.0.0"},
                                     installed_case{"TwoParts", "16.35"},
                                     installed_case{"FourParts", "16.35.1012.1"},
                                     installed_case{"Letter", "16.35.1O12"},
                                     installed_case{"Beyond32Bits", "4294967296.0.0"}),
                     testing::Values("-s", "-c", "-d")),
    [](const testing::TestParamInfo<installed_in_mode>& info) {
        const std::string& mode = std::get<1>(info.param);
        return std::get<0>(info.param).name + std::string("_") + mode.substr(1);
    });

}  // namespace
}  // namespace zorbex_e2e
