#pragma once

#include <cstdint>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/burn.h"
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
/// adapter's selection and the walk's state.
void select_firmware(const run& run, adapter& adapter, upgrade_walk& walk);

/// The burn of the adapter's newest image (the first of the highest
/// version), as the upgrade run burns it: logs the choice (and, before the
/// run's first burn, that burns take a while) and keeps the adapter's MAC
/// address as the log shows it, without separators. The adapter has an image.
burn_target newest_image_target(run& run, adapter& adapter);

/// The MAC text without its separators: the characters at positions 0, 1,
/// 3, 4, ... 15, 16 of "aa:bb:cc:dd:ee:ff"; a shorter text gives what is there.
std::string format_mac(const std::string& mac);

}  // namespace zorbex
