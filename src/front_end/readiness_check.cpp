#include "front_end/readiness_check.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "front_end/boot_probe.h"
#include "front_end/front_end_texts.h"
#include "inventory/adapter_query.h"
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

/// Whether a run did not get as far as the program's own status: no child,
/// stopped at the time limit, or the program not found.
bool did_not_run(const tool_run& ran) {
    const bool no_child = !ran.outcome.started && !ran.outcome.exec_failed;
    return no_child || ran.outcome.timed_out || ran.status == shell_not_found;
}

}  // namespace

boot_check check_boot_mode(const boot_probe& probe, error_record* errors) {
    // Each tool gets the queries' time limit: one that has not ended by then
    // is stopped with its process group and counts as failed.
    const std::chrono::seconds time_limit = tool_time_limit();
    const secure_boot_reading state = probe.secure_boot_state(time_limit);
    if (!state.ran) {
        show_check_error(front_end_texts::mokutil_failed, errors);
        return boot_check::check_failed;
    }
    if (state.timed_out) {
        show_check_error(strprintf(front_end_texts::tool_timed_out,
                                   (std::string(mokutil_program) + " --sb-state").c_str(),
                                   static_cast<int>(time_limit.count())),
                         errors);
        return boot_check::check_failed;
    }
    if (!contains_nocase(state.first_line, "enabled")) return boot_check::secure_boot_off;

    const std::string status_command = std::string(mst_program) + " status";
    const tool_run status = probe.mst_service("status", time_limit);
    if (!status.outcome.started && !status.outcome.exec_failed) {
        show_check_error(strprintf(front_end_texts::command_failed, status_command.c_str()),
                         errors);
        return boot_check::check_failed;
    }
    if (status.outcome.timed_out) {
        show_check_error(strprintf(front_end_texts::tool_timed_out, status_command.c_str(),
                                   static_cast<int>(time_limit.count())),
                         errors);
        return boot_check::check_failed;
    }
    if (status.status == shell_not_found) {
        show_check_error(strprintf(front_end_texts::command_not_found, status_command.c_str()),
                         errors);
        return boot_check::tool_missing;
    }

    if (did_not_run(probe.mst_service("start", time_limit))) {
        show_check_error(front_end_texts::mst_start_failed, errors);
        return boot_check::check_failed;
    }
    if (did_not_run(probe.installed_tool_help(time_limit))) return boot_check::tool_missing;
    return boot_check::secure_boot_on;
}

void warn_of_repository_open_to_others() {
    for (const char* path : {".", "nic_fw", "nic_fw/mstflint"}) {
        struct stat st {};
        // A path that stat cannot read is skipped. Mode 0775 has the group write bit and is
        // reported; 0755 is not.
        if (::stat(path, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
        const char* shown = std::string_view(path) == "." ? "the working folder" : path;
        // Flushed first so that earlier buffered output appears before the warning.
        std::fflush(stdout);
        std::fprintf(stderr, front_end_texts::open_repository_warning, shown);
        log_event_to_file(event_log_name, TAG_WARNING,
                          strprintf(front_end_texts::open_repository_event, shown));
    }
}

}  // namespace zorbex
