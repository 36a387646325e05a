#pragma once

#include <cstdint>

namespace zorbex {

/// The -u mode: applies a discovery report. Returns the exit status.
int32_t read_discovery_report();

}  // namespace zorbex
