#pragma once

#include <cstdint>

namespace zorbex {

/// Builds the adapter table: lists the network interfaces, and for each
/// Mellanox one reads its firmware version, PSID and PCI identity and
/// collects its repository entries. Query failures go to an error file in
/// /tmp whose name is shown; a Mellanox adapter whose version or PSID could
/// not be read is marked NIC_QUERY_FAILED. Returns 0 when at least one
/// Mellanox adapter gave version and PSID, 1 when no interface is Mellanox, 2
/// when none of the Mellanox ones could be queried. The event log must be open.
int32_t build_NIC_list();

}  // namespace zorbex
