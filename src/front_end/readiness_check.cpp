#include "front_end/readiness_check.h"

#include <cstdio>
#include <string>

#include "front_end/front_end_texts.h"
#include "support/process.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr int shell_not_found = 127;

}  // namespace

boot_check check_boot_mode() {
    std::string first_line;
    {
        shell_pipe mokutil("/usr/bin/mokutil --sb-state");
        if (!mokutil.is_open()) {
            std::fputs(front_end_texts::mokutil_failed, stdout);
            return boot_check::check_failed;
        }
        mokutil.read_line(499, first_line);
    }
    if (!contains_nocase(first_line, "enabled")) return boot_check::secure_boot_off;

    const std::string status_command = "/usr/bin/mst status";
    int status = run_shell(status_command);
    if (status == -1) {
        std::printf(front_end_texts::command_failed, status_command.c_str());
        return boot_check::check_failed;
    }
    if (exit_status_of(status) == shell_not_found) {
        std::printf(front_end_texts::command_not_found, status_command.c_str());
        return boot_check::tool_missing;
    }

    status = run_shell("/usr/bin/mst start");
    if (status == -1 || exit_status_of(status) == shell_not_found) {
        std::fputs(front_end_texts::mst_start_failed, stdout);
        return boot_check::check_failed;
    }

    status = run_shell("/usr/bin/flint --help > /dev/null");
    if (status == -1 || exit_status_of(status) == shell_not_found) return boot_check::tool_missing;
    return boot_check::secure_boot_on;
}

}  // namespace zorbex
