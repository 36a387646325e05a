#pragma once

#include <cstdint>

namespace zorbex {

/// The default mode: offers each adapter its newest repository image and burns the chosen ones.
/// Returns the exit status.
int32_t fwupg();

}  // namespace zorbex
