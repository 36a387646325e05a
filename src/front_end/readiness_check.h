#pragma once

#include <cstdint>

namespace zorbex {

/// Asks whether SecureBoot is on; if it is, makes sure the mst service tool
/// exists, starts the service and makes sure flint is installed. Returns 0
/// (SecureBoot not reported enabled), 1 (enabled, tools ready), 2 (enabled, a
/// tool is missing) or 3 (the check could not be carried out), and keeps the
/// result in boot_value (except 0, which leaves it as it is).
int32_t get_boot_mode();

}  // namespace zorbex
