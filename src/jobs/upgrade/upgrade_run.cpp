#include "jobs/upgrade/upgrade_run.h"

#include <optional>
#include <utility>

#include "console/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/repository.h"
#include "jobs/burn.h"
#include "jobs/burn_batch.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "jobs/run_summary.h"
#include "jobs/upgrade/image_choice.h"
#include "jobs/upgrade/upgrade_texts.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// The closing message of a walk that was not cancelled, and its result. An
/// adapter that could not be queried was not upgraded: that is an error of
/// the run like a failed flash.
exit_status finish_walk(const run& run, const upgrade_walk& walk, int32_t maker_adapter_count,
                        bool adapter_not_queried) {
    if (walk.up_to_date_skipped == maker_adapter_count)
        return exit_status::not_done;  // silent run, everything up to date
    if (run.burns.any_failed || adapter_not_queried) {
        run.out.print(upgrade_texts::completed_with_errors);
        return exit_status::failed;
    }
    if (run.burns.any_flashed) run.out.print(upgrade_texts::reboot_needed);
    return exit_status::success;
}

/// An adapter of the maker as the walk reaches it, before anything is done to it.
adapter_result result_of(const adapter& adapter) {
    adapter_result result;
    result.address = adapter.bus_address.value_or("");
    result.product = adapter.product_name.value_or("");
    if (adapter.is_read()) result.before = adapter.installed_version.text();
    return result;
}

/// The adapters of the maker from `first` on, which the walk does not reach.
void not_reached(run& run, std::size_t first, const char* why) {
    for (std::size_t i = first; i < run.adapters.size(); ++i) {
        if (!run.adapters[i].of_the_maker()) continue;
        adapter_result result = result_of(run.adapters[i]);
        result.outcome = why;
        run.results.push_back(std::move(result));
    }
}

/// What the walk did with each adapter: on the console when there were
/// several, in the log always.
void summarize_walk(const run& run) {
    summarize_run(run, run.results.size() > 1);
}

/// Why an adapter of the maker is not offered at all, and the kind of its
/// result; nothing for one that is offered.
std::optional<std::pair<const char*, adapter_outcome>> not_offered_because(const run& run,
                                                                           const adapter& adapter) {
    if (adapter.query == query_state::unreadable)
        return std::pair{upgrade_texts::not_read_result, adapter_outcome::not_read};
    // A damaged file may have lost its newest images: nothing is offered
    // from it.
    if (run.repository.found_damaged())
        return std::pair{upgrade_texts::damaged_repository_result, adapter_outcome::refused};
    if (adapter.images.empty())
        return std::pair{upgrade_texts::no_image_result, adapter_outcome::skipped};
    return std::nullopt;
}

/// Ends the walk cancelled by a "c"-style answer at the adapters before
/// `first`; the later ones are not reached.
exit_status cancel_walk(run& run, std::size_t first) {
    not_reached(run, first, upgrade_texts::not_reached_cancelled_result);
    summarize_walk(run);
    run.out.print(upgrade_texts::cancelled);
    return exit_status::cancelled;
}

/// Ends the walk after a burn that a signal came during; the adapters from
/// `first` on are not reached. The summary comes before the event that says
/// why the run stops.
exit_status stop_walk_after_signal(run& run, std::size_t first) {
    not_reached(run, first, upgrade_texts::not_reached_stopped_result);
    summarize_walk(run);
    const exit_status stopped = *stop_after_interrupted_burn(run);
    run.out.print(stopped == exit_status::cancelled ? upgrade_texts::cancelled
                                                    : upgrade_texts::completed_with_errors);
    return stopped;
}

/// What the adapter's burn came to (one after the other, or in the batch),
/// in its result.
void record_burn_result(const run& run, const adapter& adapter, adapter_result& result,
                        const batch_burn_end& end) {
    if (!end.result) {
        result.outcome = upgrade_texts::not_reached_stopped_result;
        return;
    }
    result.burn = run.burns.last_burn;
    if (end.verdict == burn_verdict::nothing_to_do) {
        result.outcome = upgrade_texts::up_to_date_result;
        result.kind = adapter_outcome::current;
    } else if (*end.result == 0) {
        result.after = newest_version(adapter.images)->text();
        result.outcome = upgrade_texts::burnt_result;
        result.kind = adapter_outcome::burnt;
    } else {
        result.outcome = std::string(upgrade_texts::failed_result) + run.burns.last_failure;
        result.kind = adapter_outcome::failed;
    }
}

/// Queues the adapter's burn in the batch; its result, in the walk's order
/// now, is filled in when the burn has ended.
void queue_burn(run& run, burn_batch& batch, adapter& adapter, adapter_result result) {
    const std::size_t slot = run.results.size();
    run.results.push_back(std::move(result));
    batch.add_burn(adapter, newest_image_target(run, adapter), std::function<burn_verdict()>{},
                   [&run, &adapter, slot](const batch_burn_end& end) {
                       record_burn_result(run, adapter, run.results[slot], end);
                   });
}

/// Offers and flashes each adapter in address order; where nobody watches,
/// the burns are queued and run side by side once every adapter was
/// offered. Returns the run's result.
exit_status walk_adapters(run& run, int32_t maker_adapter_count) {
    upgrade_walk walk;
    bool adapter_not_queried = false;
    std::optional<burn_batch> batch;
    if (run.opts.traits().burns_side_by_side) batch.emplace(run, burns_at_once_setting());
    for (std::size_t i = 0; i < run.adapters.size(); ++i) {
        adapter& adapter = run.adapters[i];
        if (!adapter.of_the_maker()) continue;
        if (batch) batch->begin_adapter();
        adapter_result result = result_of(adapter);
        const auto done = [&run, &result](std::string outcome,
                                          adapter_outcome kind = adapter_outcome::skipped) {
            result.outcome = std::move(outcome);
            result.kind = kind;
            run.results.push_back(std::move(result));
        };
        if (const auto why = not_offered_because(run, adapter)) {
            // One not queried is logged with the inventory.
            if (adapter.query == query_state::unreadable) adapter_not_queried = true;
            done(why->first, why->second);
            continue;
        }

        // After a "c" answer no later adapter is offered, so none is selected.
        const bool offered = !walk.offer_no_more;
        const int32_t skipped_before = walk.up_to_date_skipped;
        if (offered) select_firmware(run, adapter, walk);
        if (walk.cancelled) {
            done(upgrade_texts::cancelled_result);
            return cancel_walk(run, i + 1);
        }
        // An adapter answered no or skipped as up to date is not selected:
        // nothing is burnt into it.
        if (!adapter.selected) {
            if (walk.up_to_date_skipped > skipped_before)
                done(upgrade_texts::up_to_date_result, adapter_outcome::current);
            else
                done(offered ? upgrade_texts::declined_result
                             : upgrade_texts::not_offered_after_c_result);
            continue;
        }
        if (batch) {
            queue_burn(run, *batch, adapter, std::move(result));
            continue;
        }
        const int32_t burn = burn_image(run, adapter, newest_image_target(run, adapter));
        record_burn_result(run, adapter, result, {burn, burn_verdict::burn});
        run.results.push_back(std::move(result));
        if (run.burns.interruption.signal_number != 0) return stop_walk_after_signal(run, i + 1);
    }
    if (batch) {
        batch->burn_all();
        if (run.burns.interruption.signal_number != 0)
            return stop_walk_after_signal(run, run.adapters.size());
    }
    summarize_walk(run);
    if (run.repository.found_damaged()) {
        tell_nothing_burnt(run.log);
        return exit_status::failed;
    }
    return finish_walk(run, walk, maker_adapter_count, adapter_not_queried);
}

}  // namespace

exit_status upgrade_adapters(run& run) {
    open_run_log(run);

    inventory found = take_inventory(run);
    run.adapters = std::move(found.adapters);
    // Every adapter that could not be read is named now, whatever the run
    // does next: one that cancels, or has no adapter left to walk, too.
    name_unread_adapters(run.adapters, run.log, upgrade_texts::not_queried_event);
    exit_status result = exit_status::success;
    if (found.outcome == inventory_outcome::queried) {
        result = walk_adapters(run, found.maker_adapter_count);
    } else {
        run.out.print(upgrade_texts::inventory_failed);
        result = found.outcome == inventory_outcome::no_maker_adapter ? exit_status::not_done
                                                                      : exit_status::failed;
    }
    return result;
}

}  // namespace zorbex
