// An interactive upgrade driven from a terminal: the user sees the question,
// presses Enter, watches the firmware tool's progress and gets the reboot notice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "terminal_session.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::EndsWith;

TEST(UpgradeTerminal, EnterAtTheQuestionFlashesAndShowsTheProgress) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    run_result r = run_zorbex_on_terminal(s, {{" y/n/q (y):", "\r"}});

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(
        terminal_text(r.out),
        EndsWith(newer_notice(first_bus) + current_version_line("16.35.1012", first_bus) +
                 listing({"16.35.2000"}) + flash_question + "y):" + "\n" +  // the Enter key's echo
                 burn_succeeds().out + success_line(first_bus) + reboot_notice))
        << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
    EXPECT_THAT(log_texts(r, info_tag)[0],
                testing::Eq("Would you like to flash the firmware?\n y/n/q (y): \n\n"));
}

}  // namespace
}  // namespace zorbex_e2e
