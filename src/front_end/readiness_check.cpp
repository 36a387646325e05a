#include "front_end/readiness_check.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "front_end/front_end_texts.h"
#include "inventory/adapter_query.h"
#include "support/process.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr int shell_not_found = 127;

/// One of the check's errors: on standard output, as in every mode, and
/// among the run's errors.
void show_check_error(const std::string& text, error_record* errors) {
    std::fputs(text.c_str(), stdout);
    if (errors != nullptr) errors->add_lines(text);
}

}  // namespace

boot_check check_boot_mode(error_record* errors) {
    // Each tool gets the queries' time limit: one that has not ended by then
    // is stopped with its process group and counts as failed.
    const std::chrono::seconds time_limit = tool_time_limit();
    std::string first_line;
    {
        bounded_shell_pipe mokutil("/usr/bin/mokutil --sb-state", time_limit);
        if (!mokutil.is_open()) {
            show_check_error(front_end_texts::mokutil_failed, errors);
            return boot_check::check_failed;
        }
        mokutil.read_line(499, first_line);
        if (!mokutil.finish() && mokutil.timed_out()) {
            show_check_error(
                strprintf(front_end_texts::tool_timed_out, "/usr/bin/mokutil --sb-state",
                          static_cast<int>(time_limit.count())),
                errors);
            return boot_check::check_failed;
        }
    }
    if (!contains_nocase(first_line, "enabled")) return boot_check::secure_boot_off;

    const std::string status_command = "/usr/bin/mst status";
    bounded_command status = run_shell_within(status_command, time_limit);
    if (!status.started) {
        show_check_error(strprintf(front_end_texts::command_failed, status_command.c_str()),
                         errors);
        return boot_check::check_failed;
    }
    if (status.timed_out) {
        show_check_error(strprintf(front_end_texts::tool_timed_out, status_command.c_str(),
                                   static_cast<int>(time_limit.count())),
                         errors);
        return boot_check::check_failed;
    }
    if (exit_status_of(status.wait_status) == shell_not_found) {
        show_check_error(strprintf(front_end_texts::command_not_found, status_command.c_str()),
                         errors);
        return boot_check::tool_missing;
    }

    status = run_shell_within("/usr/bin/mst start", time_limit);
    if (!status.started || status.timed_out ||
        exit_status_of(status.wait_status) == shell_not_found) {
        show_check_error(front_end_texts::mst_start_failed, errors);
        return boot_check::check_failed;
    }

    status = run_shell_within("/usr/bin/flint --help > /dev/null", time_limit);
    if (!status.started || status.timed_out ||
        exit_status_of(status.wait_status) == shell_not_found)
        return boot_check::tool_missing;
    return boot_check::secure_boot_on;
}

void warn_of_repository_open_to_others() {
    for (const char* path : {".", "nic_fw", "nic_fw/mstflint"}) {
        struct stat st {};
        if (::stat(path, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
        const char* shown = std::string_view(path) == "." ? "the working folder" : path;
        std::fflush(stdout);
        std::fprintf(stderr, front_end_texts::open_repository_warning, shown);
        log_event_to_file(event_log_name, TAG_WARNING,
                          strprintf(front_end_texts::open_repository_event, shown));
    }
}

}  // namespace zorbex
