#pragma once

// What the firmware tool says about one adapter, and the adapter's PCI
// identity from sysfs.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"

namespace zorbex {

inline constexpr const char* sysfs_pci_devices = "/sys/bus/pci/devices";

/// The environment variable that sets how long one firmware tool query may
/// take, in whole seconds from 1 to 3600; the default is 60.
inline constexpr const char* query_timeout_variable = "ZORBEX_QUERY_TIMEOUT";
inline constexpr int default_query_seconds = 60;
inline constexpr int longest_query_seconds = 3600;

/// The seconds a query may take by the variable's value `setting` (null when
/// it is not set): the value when it is a whole number from 1 to 3600, the
/// default for anything else.
int query_time_limit(const char* setting);

/// Runs `tool`'s query for the adapter at `address` and takes the value of
/// the first output line that holds `label` (any letter case).
/// Returns 0 when a value was found, 1 otherwise; `value` is left untouched
/// when no line matched. A query that does not end within the time limit is
/// stopped and fails like one without a value (a warning event says so).
int32_t query_firmware_value(const firmware_tool& tool, const std::string& address, text& value,
                             std::string_view label, const event_log& log);

/// Cuts the value from a matching tool line: what follows the label and its
/// one separator character (counted from the start of the line), without
/// blanks and without the line end. Returns 0 with the value, or 1 when
/// nothing but blanks followed (value then empty) or the value is longer than
/// a value text holds (value then untouched).
int32_t cut_firmware_value(std::string_view line, std::string_view label, text& value);

/// Reads vendor, device, subsystem vendor and subsystem device of the
/// adapter from sysfs. Returns 0 on success; 1 (outputs unchanged) when the
/// address is missing or a file cannot be opened.
int32_t read_pci_identity(const text& bus_address, int32_t& vendor, int32_t& device,
                          int32_t& subsystem_vendor, int32_t& subsystem_device);

}  // namespace zorbex
