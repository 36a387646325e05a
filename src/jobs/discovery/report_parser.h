#pragma once

// Reading a discovery report for the -u mode: one pass over the document,
// which is taken only as the -d mode writes it. Anything else is refused
// whole, before anything is burnt, with what is wrong and where.

#include <libxml/xmlreader.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/adapter.h"

namespace zorbex {

/// What a device of the report says of its firmware, as written: the version
/// its fw_item names (the one to burn; empty for a device the repository
/// offered nothing) and the version installed when the report was made, or
/// "n/a".
struct report_firmware {
    std::string version;
    std::string active_version;
    /// The action asks for another version than the installed one
    /// ("upgrade" or "downgrade"), so that an adapter already at the
    /// report's version has nothing left to do.
    bool changes_version = false;
};

/// One device of a report: the adapter it describes (its PCI ids, its PSID
/// the fw_item's firmware_id, its product name the product_id, its address
/// the canonical form of the busnumber, devicenumber and funcnumber), marked
/// selected when its action asks for a burn, and what it says of
/// its firmware.
struct report_device : adapter {
    report_firmware firmware;
};

/// Why a report is not applied. `event` is the error event's text; `line`,
/// when not empty, is also written on standard error.
struct report_refusal {
    std::string event;
    std::string line;
};

/// What reading a report gave: its devices in document order, or the reason
/// it is refused.
struct report_reading {
    std::vector<report_device> devices;
    std::optional<report_refusal> refusal;
};

/// Reads the report that `reader` delivers, named `path` in the texts, in one
/// pass. It is refused when it is not well-formed XML, holds more than 50
/// devices or a value beyond the reader's limits, or is not laid out as the
/// -d mode writes it: each device holds one fw_item, each element at most
/// once and in its place, every leaf the one attribute "value", an action
/// that is exactly one of the four, versions of digits, an address that is
/// a PCI function's.
report_reading read_report(xmlTextReaderPtr reader, const std::string& path);

/// Opens the report at `path` (a regular file or a pipe, read once) and reads
/// it with read_report. The report may come from another machine: the parser
/// fetches nothing from the network and loads no external DTD or entity.
report_reading read_report_file(const std::string& path);

/// The canonical text "dddd:bb:dd.f" (lower-case hexadecimal) of the PCI
/// function that a report's address parts name: busnumber "dddd:bb",
/// devicenumber "dd" (hexadecimal digits, either case) and funcnumber one
/// digit from 0 to 7. Nothing for any other spelling.
std::optional<std::string> canonical_pci_address(std::string_view busnumber,
                                                 std::string_view devicenumber,
                                                 std::string_view funcnumber);

/// The value of the text's leading hexadecimal digits, at most four; 0 without any.
int32_t hex_prefix_value(std::string_view text);

}  // namespace zorbex
