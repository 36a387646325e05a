#pragma once

// The -d mode: the discovery report of the adapters the inventory could
// query, with the firmware the repository offers each one and the
// recommended action.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/exit_status.h"
#include "jobs/run.h"

namespace zorbex {

/// The -d mode: writes the discovery report of the adapters to
/// run.opts.report_path. Returns the exit status.
exit_status write_discovery_report(run& run);

/// Writes the report of every adapter that was read to `path`: a regular file or a missing one is
/// replaced only once the whole document is saved, and never left writable
/// by group or others; a device or FIFO is written in place. Bytes that are
/// not UTF-8 and characters XML does not allow are written as '?' (with a
/// warning per device). Returns 0, or 2 when no whole report could be saved
/// (logged to `log`, with the path).
exit_status write_discovery_report(const std::vector<adapter>& adapters, const std::string& path,
                                   const event_log& log);

/// The three report values made from a PCI address text "0000:05:00.0".
struct bus_address_parts {
    std::string busnumber;     ///< first and second colon-separated fields: "0000:05"
    std::string devicenumber;  ///< from after the second colon to the next point: "00"
    std::string funcnumber;    ///< after the last point: "0"
};
/// Splits the way strtok does: delimiters at the start are skipped and a run
/// of delimiters counts as one.
bus_address_parts split_bus_address(std::string_view address);

/// The `version` value: the highest of the adapter's repository versions,
/// "%d.%d.%d"; empty when the repository offers none.
std::string report_offered_version(const adapter& adapter);

/// The `active_version` value: the installed version, "%d.%d.%d".
std::string report_installed_version(const adapter& adapter);

/// The `action` value by the component-wise comparison of the repository
/// versions with the installed one: "upgrade" when one is newer, else
/// "rewrite" when one is equal, else "downgrade"; "Nothing" without any.
std::string recommended_action(const adapter& adapter);

}  // namespace zorbex
