#pragma once

// The -u mode: reads a discovery report, builds one adapter record per
// `device`, looks each one up in the repository again and burns every
// adapter whose action asks for it.

#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/run_state.h"

namespace zorbex {

/// The -u mode: applies a discovery report. Returns the exit status.
int32_t read_discovery_report();

/// Both passes over the report at `path`: counts its devices, then fills one
/// zeroed record per device into g_ninfo and its PSID into firmware_id.
/// Returns 0 with `deviceCnt` set, or 2 when the report is refused (logged:
/// it cannot be opened, is not well-formed, holds more than 50 devices or a
/// value beyond the reader's limits).
int32_t load_discovery_report(const std::string& path, int32_t& deviceCnt);

/// Counting pass: adds 1 to `deviceCnt` for a `device` start tag.
void read_num_device_elements(xmlTextReaderPtr reader, int32_t& deviceCnt);

/// Working storage of the filling pass, kept from node to node.
struct report_filling {
    /// The device whose record g_ninfo[idx] (and PSID firmware_id[idx]) the
    /// nodes fill; nodes past the last record fill nothing.
    int32_t idx = 0;
    /// The value of the last `type` element read.
    std::string item_type;
    /// Set by the first value longer than the reader takes: what it was and
    /// the limit. The pass stops there and the report is refused.
    std::string overlong;
    std::size_t overlong_limit = 0;
};

/// Applies one node of the filling pass: the end of a `device` moves on to
/// the next record; the attributes of a recognised element fill the record.
void process_node(xmlTextReaderPtr reader, report_filling& filling);

/// Stores the installed version `version` (unless it holds "n/a") when the
/// item type is a "ROM", and marks the record NIC_QUERIED.
void read_FW_cur_version(nic_info& record, const std::string& item_type,
                         const std::string& version);

/// The value of the text's leading hexadecimal digits, at most four; 0 without any.
int32_t axtoi(std::string_view text);

}  // namespace zorbex
