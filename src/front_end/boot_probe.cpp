#include "front_end/boot_probe.h"

#include <cstdio>
#include <vector>

#include "inventory/firmware_tool.h"

namespace zorbex {

namespace {

/// Runs a readiness tool by its argument vector without a shell within
/// `time_limit`, its output where `output_fd` says; a program that cannot be
/// run is reported on standard error as the shell reported it.
tool_run run_tool(const std::vector<std::string>& argv, int output_fd,
                  std::chrono::milliseconds time_limit) {
    tool_run ran;
    ran.outcome = run_within(argv.at(0), argv, {.output_fd = output_fd}, time_limit);
    std::fputs(shell_complaint(argv.at(0), ran.outcome).c_str(), stderr);
    ran.status = shell_status_of(ran.outcome);
    return ran;
}

}  // namespace

secure_boot_reading system_boot_probe::secure_boot_state(
    std::chrono::milliseconds time_limit) const {
    const std::string program = mokutil_program;
    secure_boot_reading reading;
    piped_command mokutil;
    mokutil.program = program;
    mokutil.argv = {program, "--sb-state"};
    mokutil.setup = {};  // its standard error is this process's
    mokutil.time_limit = time_limit;
    mokutil.max_line_chars = 499;
    mokutil.take_line = [&reading](const std::string& line) {
        reading.first_line = line;
        return false;
    };
    const child_outcome outcome = run_piped({mokutil}, 1).front();
    std::fputs(shell_complaint(program, outcome).c_str(), stderr);
    reading.timed_out = outcome.timed_out;
    reading.ran = outcome.started || outcome.exec_failed;
    return reading;
}

tool_run system_boot_probe::mst_service(const std::string& command,
                                        std::chrono::milliseconds time_limit) const {
    return run_tool({mst_program, command}, inherit_stream, time_limit);
}

tool_run system_boot_probe::installed_tool_help(std::chrono::milliseconds time_limit) const {
    // "/usr/bin/flint --help > /dev/null"
    const std::string tool = firmware_tool_program::for_boot(secure_boot::on).program;
    return run_tool({tool, "--help"}, discard_stream, time_limit);
}

}  // namespace zorbex
