#pragma once

#include <cstdint>
#include <vector>

#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"
#include "inventory/inventory_events.h"
#include "inventory/pci_bus.h"
#include "inventory/repository.h"

namespace zorbex {

enum class inventory_outcome {
    /// At least one adapter of the maker gave version and PSID.
    queried,
    /// No interface is one of the maker's.
    no_maker_adapter,
    /// None of the maker's adapters could be queried.
    none_queried,
    /// The repository file cannot be opened: the inventory stopped there, and
    /// the run ends.
    repository_unopenable,
    /// An adapter's PCI identity could not be read: the inventory stopped
    /// there, and the run ends.
    pci_identity_unreadable,
};

/// Whether the inventory stopped at a condition that ends the run (status 1),
/// having told it already.
inline bool ends_the_run(inventory_outcome outcome) {
    return outcome == inventory_outcome::repository_unopenable ||
           outcome == inventory_outcome::pci_identity_unreadable;
}

struct inventory {
    /// One record per listed adapter of the maker, in address order; the
    /// interfaces of other makers are only named on the console.
    std::vector<adapter> adapters;
    /// How many adapters of the maker were listed (the records' number).
    int32_t maker_adapter_count = 0;
    inventory_outcome outcome = inventory_outcome::queried;
};

/// Lists the network interfaces of `bus`, and for each one of the maker's
/// reads its firmware version and PSID with `tool`, its PCI identity from
/// `bus`, and its images from `repository`. Query failures go to an error
/// file in /tmp whose name is told; an adapter whose version or PSID could
/// not be read is marked query_state::unreadable. What happens is told to
/// `events`; a condition that ends the run (ends_the_run) stops the inventory
/// where it is met.
inventory build_inventory(inventory_events& events, const firmware_tool& tool, const pci_bus& bus,
                          firmware_repository& repository);

}  // namespace zorbex
