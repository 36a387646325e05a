// The start-up check of SecureBoot, the mst service and the installed tool,
// seen through the installed-firmware report mode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"

namespace zorbex_e2e {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

using argv_list = std::vector<std::vector<std::string>>;

// Runs zorbex against faked command-line tools and compares its exit status, output and recorded
// tool calls with what the start-up check should give. A table of machine states goes through one
// loop in -c mode, where each row gets a fresh scenario, one run and the same comparisons. The
// separate tests cover what the table leaves out: the shell's message on standard error, the
// silent mode, and the tool used to query an adapter. This list holds the two service calls in
// their required order.
const argv_list mst_status_and_start = {{"/usr/bin/mst", "status"}, {"/usr/bin/mst", "start"}};

struct readiness_case {
    const char* name;
    std::optional<tool_answer> mokutil;
    std::optional<fake_mst> mst;
    bool flint;
    int status;
    // With status 0 this is only a prefix of the remaining output; with any other status it must
    // be all of it.
    std::string after_banner;  // what follows the banner, up to the mode's own output
    argv_list mst_calls;
    bool flint_probed;
};

TEST(ReadinessCheck, OutcomesByWhatTheMachineHas) {
    const fake_mst mst_running{.status = {}, .start = {}};
    // Status exits with 1 here, yet the expected calls equal those of the running service: start
    // follows status either way, and the text of both is passed on to the output.
    const fake_mst mst_stopped{.status = {.out = "mst is not started\n", .exit_status = 1},
                               .start = {.out = "Starting mst\n"}};
    const std::string not_available =
        "SecureBoot is enabled. mst and flint tools are not available/installed for firmware "
        "flash.\n";
    // Only the first line of mokutil's answer decides, in any letter case: "disabled" followed by
    // a line with "enabled" counts as off, so neither mst nor flint is called.
    const readiness_case cases[] = {
        {"mokutil absent", std::nullopt, std::nullopt, false, 0, secure_boot_off_line, {}, false},
        {"reported disabled",
         secure_boot_disabled(),
         mst_running,
         true,
         0,
         secure_boot_off_line,
         {},
         false},
        {"no EFI", no_efi_variables(), mst_running, true, 0, secure_boot_off_line, {}, false},
        {"enabled, tools ready", secure_boot_enabled(), mst_running, true, 0,
         "SecureBoot is enabled.\n", mst_status_and_start, true},
        {"enabled, service stopped", secure_boot_enabled(), mst_stopped, true, 0,
         "mst is not started\nStarting mst\nSecureBoot is enabled.\n", mst_status_and_start, true},
        {"enabled, mst missing",
         secure_boot_enabled(),
         std::nullopt,
         true,
         1,
         "\nERROR: \"/usr/bin/mst status\" command not found.\n" + not_available,
         {},
         false},
        {"enabled, flint missing", secure_boot_enabled(), mst_running, false, 1, not_available,
         mst_status_and_start, false},
        {"enabled, service cannot start", secure_boot_enabled(),
         fake_mst{.status = {}, .start = {.exit_status = 127}}, true, 1,
         "\nERROR: Unable to start mst service\nUnable to determine the boot mode\n",
         mst_status_and_start, false},
        {"enabled in capitals, mid-line", tool_answer{.out = "Secure boot state: ENABLED\n"},
         mst_running, true, 0, "SecureBoot is enabled.\n", mst_status_and_start, true},
        {"enabled only on the second line",
         tool_answer{.out = "SecureBoot disabled\nSecureBoot enabled\n"},
         mst_running,
         true,
         0,
         secure_boot_off_line,
         {},
         false},
    };
    for (const readiness_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s;
        s.args = {"-c"};
        s.mokutil = c.mokutil;
        s.mst = c.mst;
        s.flint = c.flint;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, c.status) << r;
        EXPECT_THAT(r.out, StartsWith(banner_text() + c.after_banner));
        if (c.status != 0) {
            EXPECT_EQ(r.out, banner_text() + c.after_banner) << "the run stops";
        }
        EXPECT_EQ(r.argvs_of("mst"), c.mst_calls);
        // Compares the whole call list, so true needs exactly one flint call, the --help probe. No
        // adapter is added to these scenarios, so no query joins it.
        EXPECT_EQ((r.argvs_of("flint") == argv_list{{"/usr/bin/flint", "--help"}}), c.flint_probed);
    }
}

// No mokutil is set, so the run goes on as with SecureBoot off and ends with status 0.
TEST(ReadinessCheck, MissingMokutilIsReportedByTheShellOnly) {
    scenario s;
    s.args = {"-c"};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.err, HasSubstr("/usr/bin/mokutil: not found"));
}

// The check's own error texts are shown in every mode, the silent one too.
TEST(ReadinessCheck, ErrorsShowInSilentRuns) {
    scenario s;
    s.args = {"-s"};
    s.mokutil = secure_boot_enabled();
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 1) << r;
    // Exact equality also shows that the "not available/installed" sentence, which -c prints after
    // this same error, is absent from a silent run.
    EXPECT_EQ(r.out, banner_text() + "\nERROR: \"/usr/bin/mst status\" command not found.\n");
}

// With SecureBoot on, adapters are queried with the installed tool.
TEST(ReadinessCheck, SecureBootSelectsTheInstalledTool) {
    scenario s;
    s.args = {"-c"};
    s.mokutil = secure_boot_enabled();
    s.mst = fake_mst{};
    s.flint = true;
    // Without an adapter there would be no query after the --help probe, and nothing to show which
    // tool was selected.
    s.add_adapter("0000:05:00.0", "16.35.1012");
    s.repository_xml = repository_document({});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.argvs_of("flint"), (argv_list{{"/usr/bin/flint", "--help"},
                                              {"/usr/bin/flint", "-d", "0000:05:00.0", "q"}}));
    EXPECT_TRUE(r.argvs_of("mstflint").empty());
}

}  // namespace
}  // namespace zorbex_e2e
