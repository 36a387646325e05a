#include "jobs/upgrade/upgrade_run.h"

#include <cstdio>

#include "console/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/inventory_texts.h"
#include "inventory/repository.h"
#include "jobs/upgrade/flashing.h"
#include "jobs/upgrade/image_choice.h"
#include "jobs/upgrade/upgrade_texts.h"
#include "support/exit_status.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// The summary of a walk that was not cancelled: the result and its message.
/// An adapter that could not be queried was not upgraded: that is an error of
/// the run like a failed flash.
int finish_walk(const run& run, const upgrade_walk& walk, int32_t maker_adapter_count,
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

/// Offers and flashes each adapter in address order. Returns the run's result.
int walk_adapters(run& run, int32_t maker_adapter_count) {
    upgrade_walk walk;
    bool adapter_not_queried = false;
    for (adapter& adapter : run.adapters) {
        if (adapter.flags & adapter_query_failed) {
            adapter_not_queried = true;  // logged with the inventory
            continue;
        }
        // A damaged file may have lost its newest images: nothing is offered
        // from it.
        if (run.repository.found_damaged() || adapter.images.empty()) continue;

        // After a "c" answer no later adapter is offered, so none is selected.
        if (!walk.offer_no_more) select_firmware(run, adapter, walk);
        if (walk.cancelled) {
            run.out.print(upgrade_texts::cancelled);
            return exit_status::cancelled;
        }
        // An adapter answered no or skipped as up to date is not selected:
        // nothing is burnt into it.
        burn_selected_image(run, adapter);
        if (std::optional<int> stopped = stop_after_interrupted_burn(run)) {
            run.out.print(*stopped == exit_status::cancelled
                              ? upgrade_texts::cancelled
                              : upgrade_texts::completed_with_errors);
            return *stopped;
        }
    }
    if (run.repository.found_damaged()) {
        const std::string told = strprintf(inventory_texts::damaged_repository_nothing_burnt,
                                           repository_description_file);
        std::fputs(told.c_str(), stderr);
        run.log.write(TAG_ERROR, told);
        return exit_status::failed;
    }
    return finish_walk(run, walk, maker_adapter_count, adapter_not_queried);
}

}  // namespace

int upgrade_adapters(run& run) {
    run.log = event_log::open_for_run();

    inventory found = build_inventory(run.out, run.log, run.tool, run.repository);
    run.adapters = std::move(found.adapters);
    // Every adapter that could not be read is named now, whatever the run
    // does next: one that cancels, or has no adapter left to walk, too.
    for (const adapter& adapter : run.adapters)
        if (adapter.flags & adapter_query_failed)
            run.log.write(TAG_ERROR, event_text(upgrade_texts::not_queried_event,
                                                adapter.bus_address.value_or("").c_str()));
    int result = exit_status::success;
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
