#pragma once

#include <cstdint>

namespace zorbex {

/// The -d mode: writes the discovery report of the adapters. Returns the exit status.
int32_t discover_HW();

}  // namespace zorbex
