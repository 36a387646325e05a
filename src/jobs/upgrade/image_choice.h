#pragma once

#include <cstdint>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/run.h"

namespace zorbex {

/// What the walk over the adapters has decided so far.
struct upgrade_walk {
    /// A "c" answer: this adapter is burnt and no later one is offered.
    bool offer_no_more = false;
    /// A "q" answer: the run is cancelled.
    bool cancelled = false;
    /// How many adapters a plain -s run skipped as up to date.
    int32_t up_to_date_skipped = 0;
};

/// Shows the adapter's installed and offered versions and asks whether it is
/// to be flashed. The silent skip of an up-to-date adapter answers no and
/// counts in walk.up_to_date_skipped.
answer offer_newest_image(const run& run, const adapter& adapter, upgrade_walk& walk);

/// Runs the offer for a queried adapter and turns its outcome into the
/// adapter's flags (adapter_selected, or 0) and the walk's state.
void select_firmware(const run& run, adapter& adapter, upgrade_walk& walk);

}  // namespace zorbex
