#pragma once

// Burning one firmware image into one adapter: the one burn step of every
// mode that burns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/adapter_query.h"
#include "inventory/version.h"
#include "jobs/exit_status.h"
#include "jobs/run.h"
#include "support/deferred_signals.h"
#include "support/process.h"
#include "support/temp_file.h"
#include "support/unique_fd.h"

namespace zorbex {

/// What one burn writes into an adapter, as the mode that burns chose it.
struct burn_target {
    /// The image's name in the repository's image folder (./nic_fw/). A
    /// name longer than the image path holds is not burnt.
    std::string image_file;
    /// The image's version: the adapter must show it afterwards.
    firmware_version version;
    /// The MAC address as the success event names the adapter.
    std::string mac_text;
    /// The tool is told to be quiet (-s): the silent run and a report applied.
    bool quiet_tool = false;
};

/// What the last look before a burn decided.
enum class burn_verdict { burn, nothing_to_do, refused };

/// Burns the target's image into the adapter at its address. The tool runs
/// in a child process without a shell; once it reports success, the adapter
/// is queried once more and the burn counts only when it shows the target's
/// version and the PSID it had. Records the outcome in run.burns (the burn's
/// facts in run.burns.last_burn), logs it and puts it in the burn history.
/// Returns 0 when the image was burnt or nothing was to be burnt, 1 otherwise.
///
/// While the tool runs, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end the
/// run: the first of them is reported on standard error and in the log, and
/// the run is to stop after this burn (stop_after_interrupted_burn). A logind
/// shutdown inhibitor is held while the tool runs, when there is one to be had.
///
/// `last_look`, when given, is taken once shutdown is held off and just
/// before the tool starts: when it does not say burn, nothing is burnt, and
/// the result is 0 for nothing_to_do and 1 for refused (the look logs why).
int32_t burn_image(run& run, const adapter& adapter, const burn_target& target,
                   const std::function<burn_verdict()>& last_look = {});

/// After a burn during which such a signal arrived: logs that the run stops
/// and gives its exit status, 3, or 2 when that burn failed. A signal that
/// came while logind was asked, before the tool started, leaves the adapter
/// unburnt and stops the run with 3. Nothing when no burn was interrupted.
/// The callers stop at once: no further adapter is asked, queried or burnt.
std::optional<exit_status> stop_after_interrupted_burn(const run& run);

/// Says once, on standard error and in the log, that a signal came while the
/// burn of the adapter at `bus` runs and that the run stops when it ends.
/// `reported` keeps the signal; nothing when it holds one already.
void report_deferred_signal(const run& run, const deferred_signals& deferred,
                            const std::string& bus, int& reported);

/// Asks logind to hold off shutdown, sleep and idle while the burns of the
/// adapters at `buses` (one at least) run; without a system bus or logind
/// they go on without it, and the log says so once per run.
std::optional<unique_fd> hold_off_shutdown(run& run, const std::vector<std::string>& buses);

// ---- The steps of burn_image, for burns that run side by side ----

/// A burn on its way: what prepare_burn made ready, then when begin_burn
/// let the tool start.
struct burn_in_progress {
    std::string bus;
    std::string image_path;
    std::optional<temp_file> data_file;
    std::chrono::steady_clock::time_point started{};
};

/// The first step: the image's name is checked and the data file made.
/// Nothing when the burn cannot be had (logged and recorded as burn_image
/// does; its result is 1).
std::optional<burn_in_progress> prepare_burn(run& run, const adapter& adapter,
                                             const burn_target& target);

/// The second step, with shutdown held off and the signals deferred: the
/// last look, the burn's event and its facts in run.burns.last_burn. Gives
/// burn_image's result when the tool is not to be started; nothing when it
/// is to start now (start_burn_tool, or as burn_image runs it).
std::optional<int32_t> begin_burn(run& run, const adapter& adapter, const burn_target& target,
                                  burn_in_progress& burn, deferred_signals& deferred,
                                  const std::function<burn_verdict()>& last_look);

/// Starts the burn's tool as burn_image does (its output not echoed), but
/// returns at once; the caller waits for it and then calls finish_burn.
std::unique_ptr<running_burn> start_burn_tool(const run& run, const burn_target& target,
                                              const burn_in_progress& burn, int inhibitor_fd);

/// The last step, once the tool has ended with `outcome`: its end logged,
/// the adapter checked (by the query `after` the tool's end when given, else
/// by one made now), the outcome shown and put in the history, with
/// run.burns.last_burn holding what begin_burn put there. burn_image's result.
int32_t finish_burn(run& run, const adapter& adapter, const burn_target& target,
                    burn_in_progress& burn, const child_outcome& outcome,
                    const firmware_query* after);

}  // namespace zorbex
