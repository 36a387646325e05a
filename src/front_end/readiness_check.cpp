#include "front_end/readiness_check.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Runs a readiness tool, given as its shell form `shown` and its argument
/// vector, without a shell within `time_limit`, its output where `output_fd`
/// says. A program that cannot be run is reported on standard error as the
/// shell reported it; the result's status is the shell's.
struct tool_run {
    child_outcome outcome;
    int status = 0;  ///< as a shell's
};
tool_run run_tool(const std::vector<std::string>& argv, int output_fd,
                  std::chrono::milliseconds time_limit) {
    tool_run ran;
    ran.outcome = run_within(argv.at(0), argv, {.output_fd = output_fd}, time_limit);
    std::fputs(shell_complaint(argv.at(0), ran.outcome).c_str(), stderr);
    ran.status = shell_status_of(ran.outcome);
    return ran;
}

/// Whether a run did not get as far as the program's own status: no child,
/// stopped at the time limit, or the program not found.
bool did_not_run(const tool_run& ran) {
    const bool no_child = !ran.outcome.started && !ran.outcome.exec_failed;
    return no_child || ran.outcome.timed_out || ran.status == shell_not_found;
}

/// The first line (at most 499 characters) of mokutil's SecureBoot state.
/// Nothing when mokutil could not be started; `timed_out` when it had to be
/// stopped at the time limit.
std::optional<std::string> secure_boot_state(const std::chrono::milliseconds time_limit,
                                             bool& timed_out) {
    const std::string program = "/usr/bin/mokutil";
    std::string first_line;
    piped_command mokutil;
    mokutil.program = program;
    mokutil.argv = {program, "--sb-state"};
    mokutil.setup = {};  // its standard error is this process's
    mokutil.time_limit = time_limit;
    mokutil.max_line_chars = 499;
    mokutil.take_line = [&first_line](const std::string& line) {
        first_line = line;
        return false;
    };
    const child_outcome outcome = run_piped({mokutil}, 1).front();
    std::fputs(shell_complaint(program, outcome).c_str(), stderr);
    timed_out = outcome.timed_out;
    if (!outcome.started && !outcome.exec_failed) return std::nullopt;
    return first_line;
}

}  // namespace

boot_check check_boot_mode(error_record* errors) {
    // Each tool gets the queries' time limit: one that has not ended by then
    // is stopped with its process group and counts as failed.
    const std::chrono::seconds time_limit = tool_time_limit();
    bool timed_out = false;
    const std::optional<std::string> first_line = secure_boot_state(time_limit, timed_out);
    if (!first_line) {
        show_check_error(front_end_texts::mokutil_failed, errors);
        return boot_check::check_failed;
    }
    if (timed_out) {
        show_check_error(strprintf(front_end_texts::tool_timed_out, "/usr/bin/mokutil --sb-state",
                                   static_cast<int>(time_limit.count())),
                         errors);
        return boot_check::check_failed;
    }
    if (!contains_nocase(*first_line, "enabled")) return boot_check::secure_boot_off;

    const std::string status_command = "/usr/bin/mst status";
    const tool_run status = run_tool({"/usr/bin/mst", "status"}, inherit_stream, time_limit);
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

    if (did_not_run(run_tool({"/usr/bin/mst", "start"}, inherit_stream, time_limit))) {
        show_check_error(front_end_texts::mst_start_failed, errors);
        return boot_check::check_failed;
    }

    // "/usr/bin/flint --help > /dev/null"
    if (did_not_run(run_tool({"/usr/bin/flint", "--help"}, discard_stream, time_limit)))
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
