#pragma once

#include <cstdint>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"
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
};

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
/// file in /tmp whose name is shown; an adapter whose version or PSID could
/// not be read is marked query_state::unreadable. Progress goes to `out`,
/// events to `log` (open by then).
inventory build_inventory(const console& out, const event_log& log, const firmware_tool& tool,
                          const pci_bus& bus, firmware_repository& repository);

/// Names each adapter of the maker whose firmware version or PSID could not
/// be read, on standard error and as an error event, with the text
/// `named_as` (its "%s" the address). Returns whether there was one.
bool name_unread_adapters(const std::vector<adapter>& adapters, const event_log& log,
                          const char* named_as);

}  // namespace zorbex
