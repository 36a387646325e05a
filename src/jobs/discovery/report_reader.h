#pragma once

// The -u mode: reads a discovery report, builds one adapter record per
// `device`, looks each one up in the repository again and burns every
// adapter whose action asks for it.

#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/run.h"

namespace zorbex {

/// The -u mode: applies the discovery report at run.opts.report_path.
/// Returns the exit status.
int apply_discovery_report(run& run);

/// What a device of the report says of its firmware, as written: the version
/// its fw_item names (the one to burn) and the version installed when the
/// report was made; absent where the report gives none.
struct report_firmware {
    text version;
    text active_version;
    /// An action of the device asks for another version than the installed
    /// one ("upgrade" or "downgrade"), so that an adapter already at the
    /// report's version has nothing left to do.
    bool changes_version = false;
};

/// One device of a report: the adapter it describes (its PSID the fw_item's
/// firmware_id, its product name the product_id), the parts of its bus
/// address as the report gives them and what it says of its firmware.
struct report_device : adapter {
    text busnumber;
    text devicenumber;
    text funcnumber;
    report_firmware firmware;
};

/// Both passes over the report at `path`: counts its devices, then fills one
/// zeroed record per device into `devices`. Returns 0, or 2 when the report
/// is refused (logged: it cannot be opened, is not well-formed, holds more
/// than 50 devices or a value beyond the reader's limits).
int32_t load_discovery_report(const std::string& path, std::vector<report_device>& devices,
                              const event_log& log);

/// Working storage of the filling pass, kept from node to node.
struct report_filling {
    /// The records, one per device of the report, zeroed before the pass.
    std::vector<report_device> devices;
    /// The device whose record devices[idx] the nodes fill; nodes past the
    /// last record fill nothing.
    int32_t idx = 0;
    /// The value of the last `type` element read.
    std::string item_type;
    /// How many fw_item elements enclose the node: only there does `version`
    /// name a device's firmware (the root has a `version` of its own).
    int fw_item_depth = 0;
    /// Set by the first value longer than the reader takes: what it was and
    /// the limit. The pass stops there and the report is refused.
    std::string overlong;
    std::size_t overlong_limit = 0;
};

/// Applies one node of the filling pass: the end of a `device` moves on to
/// the next record; the attributes of a recognised element fill the record.
void fill_from_node(xmlTextReaderPtr reader, report_filling& filling, const event_log& log);

/// The value of the text's leading hexadecimal digits, at most four; 0 without any.
int32_t hex_prefix_value(std::string_view text);

}  // namespace zorbex
