/*
 * Answers what a run mode implies, opens the run's event log and puts adapter outcomes into words.
 * The two lookups hand out static data and change nothing; opening the log changes the run and can
 * end it by an exception, so it has to come before the first event that must reach the log.
 */
#include "jobs/run.h"

#include "jobs/exit_request.h"

namespace zorbex {

const mode_traits& mode_traits_of(run_mode mode) {
    static constexpr mode_traits table[] = {
        // mode, word, asks, answers itself, quiet tool, skips up to date, burns side by side
        {run_mode::upgrade, "upgrade", true, false, false, false, false},
        {run_mode::yes_upgrade, "yes_upgrade", true, true, false, false, false},
        {run_mode::silent_upgrade, "silent_upgrade", false, true, true, true, true},
        {run_mode::forced_silent_upgrade, "forced_silent_upgrade", false, true, true, false, true},
        {run_mode::show_installed, "show_installed", false, true, false, false, false},
        {run_mode::discover, "discover", false, true, false, false, false},
        {run_mode::apply_report, "apply_report", false, true, true, false, true},
    };
    // Rows are found by their mode, not by position, so only the first row's place matters: it is
    // the fallback below. The table is static, so the returned reference stays valid after the
    // call.
    for (const mode_traits& row : table)
        if (row.mode == mode) return row;
    return table[0];
}

void open_run_log(run& run) {
    std::optional<event_log> opened = event_log::open_for_run(run.errors);
    // open_for_run has said why.
    if (!opened) throw exit_request{exit_status::not_done};
    // Reached only with an opened log; when opening fails, run.log stays as it was.
    run.log = std::move(*opened);
}

const char* outcome_word(adapter_outcome outcome) {
    switch (outcome) {
        case adapter_outcome::burnt:
            return "burnt";
        case adapter_outcome::current:
            return "current";
        case adapter_outcome::skipped:
            return "skipped";
        case adapter_outcome::not_read:
            return "not read";
        case adapter_outcome::failed:
            return "failed";
        case adapter_outcome::refused:
            return "refused";
    }
    // Only a value outside the enumerators gets here, and it counts as a failure.
    return "failed";
}

}  // namespace zorbex
