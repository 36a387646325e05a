// The SecureBoot check on a fake boot probe: what it asks, in which order,
// what it decides, what it says, and the firmware tool each boot mode uses.

#include "front_end/readiness_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/console.h"
#include "fakes.h"

namespace zorbex::inprocess {
namespace {

child_outcome not_started(bool exec_failed) {
    child_outcome outcome;
    outcome.exec_failed = exec_failed;
    return outcome;
}
const tool_run found_and_ran{exited_with(0), 0};
const tool_run failed_with_1{exited_with(1), 1};
const tool_run not_found{not_started(true), 127};
const tool_run no_child{not_started(false), 255};
tool_run stopped() {
    tool_run ran{exited_with(0), 137};
    ran.outcome.exited = false;
    ran.outcome.timed_out = true;
    return ran;
}

const secure_boot_reading disabled{.ran = true, .first_line = "SecureBoot disabled\n"};
const secure_boot_reading enabled{.ran = true, .first_line = "SecureBoot ENABLED\n"};
const secure_boot_reading mokutil_missing{.ran = false, .timed_out = false, .first_line = ""};
const secure_boot_reading mokutil_stopped{.ran = true, .timed_out = true, .first_line = ""};

struct scenario {
    const char* name;
    secure_boot_reading secure_boot = enabled;
    tool_run mst_status = found_and_ran;
    tool_run mst_start = found_and_ran;
    tool_run installed_tool = found_and_ran;
    boot_check result;
    std::vector<std::string> asked;
    const char* said;  ///< on standard output, and the run's errors
};

const std::vector<std::string> everything = {"sb-state", "mst status", "mst start", "help"};

TEST(ReadinessCheck, AsksInOrderAndStopsAtTheFirstAnswerThatDecides) {
    const scenario scenarios[] = {
        {.name = "off",
         .secure_boot = disabled,
         .result = boot_check::secure_boot_off,
         .asked = {"sb-state"},
         .said = ""},
        {.name = "on, tools ready",
         .result = boot_check::secure_boot_on,
         .asked = everything,
         .said = ""},
        {.name = "on, the mst status fails but the tool is there",
         .mst_status = failed_with_1,
         .result = boot_check::secure_boot_on,
         .asked = everything,
         .said = ""},
        {.name = "mokutil cannot be started",
         .secure_boot = mokutil_missing,
         .result = boot_check::check_failed,
         .asked = {"sb-state"},
         .said = "\nERROR: In popen for mokutil, call failed \n\n"},
        {.name = "mokutil stopped",
         .secure_boot = mokutil_stopped,
         .result = boot_check::check_failed,
         .asked = {"sb-state"},
         .said = "\nERROR: \"/usr/bin/mokutil --sb-state\" did not end within 60 seconds and was "
                 "stopped\n"},
        {.name = "no mst tool",
         .mst_status = not_found,
         .result = boot_check::tool_missing,
         .asked = {"sb-state", "mst status"},
         .said = "\nERROR: \"/usr/bin/mst status\" command not found.\n"},
        {.name = "no child for the mst tool",
         .mst_status = no_child,
         .result = boot_check::check_failed,
         .asked = {"sb-state", "mst status"},
         .said = "\nERROR: Failed to execute \"/usr/bin/mst status\"\n"},
        {.name = "mst status stopped",
         .mst_status = stopped(),
         .result = boot_check::check_failed,
         .asked = {"sb-state", "mst status"},
         .said = "\nERROR: \"/usr/bin/mst status\" did not end within 60 seconds and was "
                 "stopped\n"},
        {.name = "the service does not start",
         .mst_start = not_found,
         .result = boot_check::check_failed,
         .asked = {"sb-state", "mst status", "mst start"},
         .said = "\nERROR: Unable to start mst service\n"},
        {.name = "the service start stopped",
         .mst_start = stopped(),
         .result = boot_check::check_failed,
         .asked = {"sb-state", "mst status", "mst start"},
         .said = "\nERROR: Unable to start mst service\n"},
        {.name = "no installed tool",
         .installed_tool = not_found,
         .result = boot_check::tool_missing,
         .asked = everything,
         .said = ""},
        {.name = "the installed tool fails but is there",
         .installed_tool = failed_with_1,
         .result = boot_check::secure_boot_on,
         .asked = everything,
         .said = ""},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        fake_boot_probe probe;
        probe.secure_boot = s.secure_boot;
        probe.mst_status = s.mst_status;
        probe.mst_start = s.mst_start;
        probe.installed_tool = s.installed_tool;
        error_record errors;
        testing::internal::CaptureStdout();
        const boot_check result = check_boot_mode(probe, &errors);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(probe.asked, s.asked);
        EXPECT_EQ(out, s.said);
        error_record expected;
        expected.add_lines(s.said);
        EXPECT_EQ(errors.lines(), expected.lines());
    }
}

// Only a signed tool reaches the adapters while SecureBoot is on: the
// installed one, which the check made sure of; otherwise the repository's.
TEST(ReadinessCheck, BootModePicksTheFirmwareTool) {
    const firmware_tool_program off = firmware_tool_program::for_boot(secure_boot::off);
    const firmware_tool_program on = firmware_tool_program::for_boot(secure_boot::on);
    EXPECT_EQ(off.program, "./nic_fw/mstflint");
    EXPECT_EQ(off.name, "mstflint");
    EXPECT_EQ(on.program, "/usr/bin/flint");
    EXPECT_EQ(on.name, "flint");
}

}  // namespace
}  // namespace zorbex::inprocess
