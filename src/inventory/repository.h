#pragma once

// The firmware repository description file: which image files exist, for
// which adapters, and which firmware version each one carries.

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/run_state.h"

namespace zorbex {

/// Appends to `entries` (from index `fw_count` on, at most max_fw_entries in
/// all) the entries of the repository file at `path` that match the adapter
/// key `pciIdString`; "subvenid" and "subdevid" stand for the adapter's own
/// `sub_ven_id` and `sub_dev_id` texts. Advances `fw_count` per entry.
/// Returns false when the file cannot be opened or is a folder.
bool collect_repository_entries(const char* path, const std::string& pciIdString,
                                const std::string& sub_ven_id, const std::string& sub_dev_id,
                                std::vector<XMLFW_INFO>& entries, int32_t& fw_count);

/// Collects the repository entries of the record at `nic_count` into
/// `pXmlFwInfo`. Returns 1 when the record has at least one entry afterwards,
/// 0 when it has none. A repository file that cannot be opened is fatal: the
/// event log says so and the run ends with status 1.
int32_t read_NIC_FW_xml_file(const std::string& pciIdString, std::vector<XMLFW_INFO>& pXmlFwInfo);

}  // namespace zorbex
