// The default mode over several adapters: the walk, the c answer, quitting,
// the silent skip, and the summary message with the exit status.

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

const std::vector<std::string> three_buses = {first_bus, second_bus, third_bus};

TEST(UpgradeRun, CAnswerAtTheFirstOfThreeEndsTheChoosing) {
    scenario s =
        upgrade_server(three_buses, {"16.35.1012", "16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = "c\ny\ny\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", third_bus))));
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
    EXPECT_THAT(r.out, EndsWith(success_line(first_bus) + reboot_notice));
}

struct quit_case {
    const char* name;
    std::string typed;
};

std::ostream& operator<<(std::ostream& os, const quit_case& c) {
    return os << c.name;
}

class UpgradeQuit : public testing::TestWithParam<quit_case> {};

TEST_P(UpgradeQuit, StopsAtOnceAndLeavesTheOthersUntouched) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = GetParam().typed;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_THAT(r.out, EndsWith(flash_question +
                                "y):" + (GetParam().typed.empty() ? input_problem : std::string()) +
                                cancelled_message))
        << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u);
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(burns(r), IsEmpty()) << r;
}

INSTANTIATE_TEST_SUITE_P(Inputs, UpgradeQuit,
                         testing::Values(quit_case{"QuitWord", "quit\ny\n"},
                                         quit_case{"EndOfInput", ""}),
                         [](const testing::TestParamInfo<quit_case>& info) {
                             return info.param.name;
                         });

TEST(UpgradeRun, OneFlashFailingAndAnotherSucceedingEndsWithErrors) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.adapters[first_bus].burn = burn_fails(1, "-E- Burning failed\n");
    s.args = {"-y"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r),
                ElementsAre(burn_of(first_bus, "16.35.2000"), burn_of(second_bus, "16.35.2000")))
        << r;
    EXPECT_THAT(r.out, EndsWith(success_line(second_bus) + errors_summary)) << r;
    EXPECT_THAT(r.out, Not(HasSubstr("Please Reboot")));
    EXPECT_EQ(count_of(r.log, "Please be patient."), 1u) << r;  // once per run
    EXPECT_EQ(log_texts(r, error_tag).size(), 1u) << r;
}

TEST(UpgradeRun, SilentRunWithEveryAdapterUpToDateEndsWithStatusOne) {
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.2000", "16.35.2000"},
                                {"16.35.1012", "16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_EQ(r.out, banner_text()) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(log_texts(r, warning_tag),
                ElementsAre("*** WARNING *** - Installed firmware is the latest firmware\n",
                            "*** WARNING *** - Installed firmware is the latest firmware\n"))
        << r;
}

TEST(UpgradeRun, SilentRunSkipsTheUpToDateAdapterAndFlashesTheOther) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.2000", "16.35.1012"}, {"16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(second_bus, "16.35.2000"))) << r;
}

TEST(UpgradeRun, SilentSkipStillAppliesAfterAnEarlierFlash) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.2000"}, {"16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
}

TEST(UpgradeRun, AdapterWithoutImagesIsPassedOverWithoutAWord) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.add_adapter(second_bus, "16.35.1012", "MT_0000000999");  // no repository entry
    s.add_adapter(third_bus, "16.35.1012");
    s.stdin_text = "y\ny\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 2u) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(burnt(r),
                ElementsAre(burn_of(first_bus, "16.35.2000"), burn_of(third_bus, "16.35.2000")))
        << r;
    EXPECT_THAT(r.out, EndsWith(success_line(third_bus) + reboot_notice));
}

TEST(UpgradeRun, EveryAdapterDeclinedEndsWithoutSummary) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = "n\nno\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burns(r), IsEmpty());
    EXPECT_THAT(r.out, EndsWith(flash_question + "y):")) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 2u) << r;
}

struct inventory_failure {
    const char* name;
    bool mellanox;
    int status;
};

std::ostream& operator<<(std::ostream& os, const inventory_failure& c) {
    return os << c.name;
}

class UpgradeInventoryFailure : public testing::TestWithParam<inventory_failure> {};

TEST_P(UpgradeInventoryFailure, EndsWithTheInventorysResult) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    if (GetParam().mellanox)
        s.adapters[first_bus].query = cannot_open_device(first_bus);  // no version, no PSID
    else
        s.devices[0].vendor = 0x8086;
    s.stdin_text = "y\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, GetParam().status) << r;
    EXPECT_THAT(r.out, EndsWith(did_not_complete)) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(flash_question)));
    EXPECT_THAT(burns(r), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Results, UpgradeInventoryFailure,
                         testing::Values(inventory_failure{"NoMellanoxAdapter", false, 1},
                                         inventory_failure{"NoneQueried", true, 2}),
                         [](const testing::TestParamInfo<inventory_failure>& info) {
                             return info.param.name;
                         });

TEST(UpgradeRun, UnwritableLogIsFatal) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.work_files["mstflint.log/"] = "";  // a directory cannot be opened for appending
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_THAT(r.err, testing::StartsWith("FWUPG_ERROR: could not open mstflint.log (21), ")) << r;
    EXPECT_THAT(r.calls.size(), 1u) << r;  // mokutil only: no query, no burn
}

}  // namespace
}  // namespace zorbex_e2e
