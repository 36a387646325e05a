// The image choice of the upgrade run: what it shows, how each answer in each
// mode decides, and which image the decision burns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Installed 2.42.5000. "Newer" offers 2.40.7000 and 2.43.1014; "not newer"
// offers 2.40.7000 and the installed 2.42.5000, whose burn is a rewrite.
const std::vector<std::string> newer_roms = {"2.40.7000", "2.43.1014"};
const std::vector<std::string> not_newer_roms = {"2.40.7000", "2.42.5000"};

struct decision_row {
    const char* name;
    bool newer;
    std::vector<std::string> args;
    std::string typed;
    std::string shown_default;  // the default letter of the question; empty: not asked
    bool selected;
    int status;
};

std::ostream& operator<<(std::ostream& os, const decision_row& row) {
    return os << row.name;
}

class DecisionTable : public testing::TestWithParam<decision_row> {};

TEST_P(DecisionTable, AnswerAndModeDecide) {
    const decision_row& row = GetParam();
    scenario s =
        upgrade_server({first_bus}, {"2.42.5000"}, row.newer ? newer_roms : not_newer_roms);
    s.args = row.args;
    s.stdin_text = row.typed;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, row.status) << r;
    if (row.selected) {
        EXPECT_THAT(burnt(r),
                    ElementsAre(burn_of(first_bus, row.newer ? "2.43.1014" : "2.42.5000")))
            << r;
    } else {
        EXPECT_THAT(burns(r), IsEmpty()) << r;
    }

    const bool silent = !row.args.empty() && row.args[0] == "-s";
    if (silent) {
        EXPECT_EQ(r.out, banner_text()) << r;  // nothing but the banner, however it ends
        return;
    }
    if (row.shown_default.empty()) {
        EXPECT_THAT(r.out, Not(HasSubstr(flash_question))) << r;
    } else {
        EXPECT_EQ(count_of(r.out, flash_question + row.shown_default + "):"), 1u) << r;
    }
    if (row.status == 3) {
        EXPECT_THAT(r.out, EndsWith(cancelled_message)) << r;
    }
    if (row.status == 3 && row.typed.empty()) {
        EXPECT_THAT(r.out, HasSubstr(input_problem)) << r;
    }
    if (row.selected) {
        EXPECT_THAT(r.out, EndsWith(success_line(first_bus) + reboot_notice)) << r;
    } else if (row.status == 0) {
        EXPECT_THAT(r.out, EndsWith(flash_question + row.shown_default + "):")) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    testing::Values(
        // The repository has a newer image.
        decision_row{"NewerSilent", true, {"-s"}, "", "", true, 0},
        decision_row{"NewerSilentForce", true, {"-s", "-F"}, "", "", true, 0},
        decision_row{"NewerYesToAll", true, {"-y"}, "", "", true, 0},
        decision_row{"NewerY", true, {}, "y\n", "y", true, 0},
        decision_row{"NewerYES", true, {}, "YES\n", "y", true, 0},
        decision_row{"NewerEnter", true, {}, "\n", "y", true, 0},
        decision_row{"NewerQuit", true, {}, "q\n", "y", false, 3},
        decision_row{"NewerEndOfInput", true, {}, "", "y", false, 3},
        decision_row{"NewerC", true, {}, "c\n", "y", true, 0},
        decision_row{"NewerN", true, {}, "n\n", "y", false, 0},
        decision_row{"NewerMixedCaseYes", true, {}, "yEs\n", "y", false, 0},
        // One letter at the end of the input, without a line end, is that
        // letter, not Enter.
        decision_row{"NewerNAtEndOfInput", true, {}, "n", "y", false, 0},
        decision_row{"NewerQAtEndOfInput", true, {}, "q", "y", false, 3},
        // Nothing newer.
        decision_row{"NotNewerSilent", false, {"-s"}, "", "", false, 1},
        decision_row{"NotNewerSilentForce", false, {"-s", "-F"}, "", "", true, 0},
        decision_row{"NotNewerYesToAll", false, {"-y"}, "", "", true, 0},
        decision_row{"NotNewerEnter", false, {}, "\n", "n", false, 0},
        decision_row{"NotNewerOtherText", false, {}, "x\n", "n", false, 0},
        decision_row{"NotNewerYes", false, {}, "yes\n", "n", true, 0},
        decision_row{"NotNewerQuit", false, {}, "Quit\n", "n", false, 3},
        decision_row{"NotNewerEndOfInput", false, {}, "", "n", false, 3},
        decision_row{"NotNewerC", false, {}, "C\n", "n", true, 0},
        decision_row{"NotNewerYAtEndOfInput", false, {}, "y", "n", true, 0}),
    [](const testing::TestParamInfo<decision_row>& info) { return info.param.name; });

TEST(ImageChoice, ShowsNewerNoticeCurrentVersionListingAndQuestion) {
    scenario s = upgrade_server({first_bus}, {"2.42.5000"}, newer_roms);
    s.stdin_text = "n\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.out,
                EndsWith(newer_notice(first_bus) + current_version_line("2.42.5000", first_bus) +
                         listing({"2.40.7000", "2.43.1014"}) + flash_question + "y):"))
        << r;
    // The answer is logged with the question before it is judged.
    EXPECT_THAT(log_texts(r, info_tag),
                ElementsAre("Would you like to flash the firmware?\n y/n/q (y): n\n\n"))
        << r;
}

// What is typed reaches the log on one line: a control character in it is
// written escaped, so that no answer can forge a log entry.
TEST(ImageChoice, AnAnswerIsLoggedOnOneLine) {
    scenario s = upgrade_server({first_bus}, {"2.42.5000"}, newer_roms);
    s.stdin_text = "n\r[ERROR]     forged\x1b[2J\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(log_texts(r, info_tag),
                ElementsAre("Would you like to flash the firmware?\n y/n/q (y): "
                            "n\\r[ERROR]     forged\\x1b[2J\n\n"))
        << r;
    EXPECT_THAT(burns(r), IsEmpty());
}

TEST(ImageChoice, NothingNewerWarnsAndDefaultsToNo) {
    scenario s = upgrade_server({first_bus}, {"2.43.1014"}, {"2.43.1014"});
    s.stdin_text = "\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.out,
                EndsWith(current_version_line("2.43.1014", first_bus) + listing({"2.43.1014"}) +
                         nothing_newer_message + flash_question + "n):"))
        << r;
    EXPECT_THAT(r.out, Not(HasSubstr("Repository has New firmware")));
    EXPECT_THAT(log_texts(r, warning_tag),
                ElementsAre("*** WARNING *** - Installed firmware is the latest firmware\n"))
        << r;
    EXPECT_THAT(burns(r), IsEmpty());
}

TEST(ImageChoice, ImageNamedNotAvailableIsWarnedAboutAndStillListed) {
    scenario s = upgrade_server({first_bus}, {"2.42.5000"}, {});
    repository_entry na = image_entry("2.40.7000"), other_na = image_entry("2.41.0");
    na.fw_file = "n/a";
    other_na.fw_file = "image-n/a-2";
    s.repository_xml = repository_document({na, image_entry("2.43.1014"), other_na});
    s.repository_files[image_of("2.43.1014")] = "image";
    // Names with "n/a" that are files in folders of nic_fw/, so that the
    // entries can be offered.
    s.repository_files["n/a"] = "image";
    s.repository_files["image-n/a-2"] = "image";
    s.stdin_text = "n\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    const std::string warning = "Failed to get firmware image filename from nic_fw/NICFWData.xml\n";
    std::vector<log_entry> entries = log_entries(r.log);
    ASSERT_EQ(entries.size(), 4u) << "two warnings, the answer, the summary: " << r;
    EXPECT_EQ(entries[0], (log_entry{warning_tag, entries[0].time, warning}));
    EXPECT_EQ(entries[1], (log_entry{warning_tag, entries[1].time, warning}));
    EXPECT_EQ(entries[2].tag, info_tag);  // the answer comes after both warnings
    EXPECT_THAT(r.out, HasSubstr(listing({"2.40.7000", "2.41.0", "2.43.1014"})));
}

// Which entry is burnt: the one with the highest version, the first of equal
// versions in repository order, whatever "newer" said. The listing shows the
// versions lowest first, the parts compared as numbers.
struct burn_choice {
    const char* name;
    std::string installed;
    std::vector<repository_entry> entries;
    std::string typed;
    std::vector<std::string> rows;  // the listing
    std::string image;              // the image burnt
};

std::ostream& operator<<(std::ostream& os, const burn_choice& c) {
    return os << c.name;
}

class BurntImage : public testing::TestWithParam<burn_choice> {};

TEST_P(BurntImage, IsTheEntryWithTheHighestVersion) {
    const burn_choice& c = GetParam();
    scenario s = upgrade_server({first_bus}, {c.installed}, {});
    s.repository_xml = repository_document(c.entries);
    for (const repository_entry& e : c.entries) s.repository_files[e.fw_file] = "image";
    s.stdin_text = c.typed;
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.out, HasSubstr(listing(c.rows))) << r;
    EXPECT_THAT(burnt(r), ElementsAre(first_bus + " ./nic_fw/" + c.image)) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BurntImage,
    testing::Values(
        // A release of fewer digits is the lower number: 16.35.999 is older
        // than the installed 16.35.1012, and Enter burns 16.35.2000.
        burn_choice{"ReleaseOfFewerDigitsIsOlder",
                    "16.35.1012",
                    {image_entry("16.35.2000"), image_entry("16.35.999")},
                    "\n",
                    {"16.35.999", "16.35.2000"},
                    image_of("16.35.2000")},
        burn_choice{"MinorOfMoreDigitsIsNewer",
                    "2.9.500",
                    {image_entry("2.10.0"), image_entry("2.9.700")},
                    "\n",
                    {"2.9.700", "2.10.0"},
                    image_of("2.10.0")},
        burn_choice{"MajorOfMoreDigitsIsNewer",
                    "7.0.0",
                    {image_entry("7.0.0"), image_entry("16.35.2000")},
                    "\n",
                    {"7.0.0", "16.35.2000"},
                    image_of("16.35.2000")},
        // Nothing is newer than 2.10.0; y rewrites it rather than taking 2.9.700.
        burn_choice{"NotNewerYesRewritesTheHighest",
                    "2.10.0",
                    {image_entry("2.10.0"), image_entry("2.9.700")},
                    "y\n",
                    {"2.9.700", "2.10.0"},
                    image_of("2.10.0")},
        burn_choice{"EqualVersionsFirstInRepositoryOrder",
                    "2.40.7000",
                    {entry_with_file("2.42.5000", "first.bin"), image_entry("2.41.0"),
                     entry_with_file("2.42.5000", "second.bin")},
                    "\n",
                    {"2.41.0", "2.42.5000", "2.42.5000"},
                    "first.bin"}),
    [](const testing::TestParamInfo<burn_choice>& info) { return info.param.name; });

}  // namespace
}  // namespace zorbex_e2e
