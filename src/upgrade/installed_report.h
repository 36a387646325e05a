#pragma once

#include <cstdint>

namespace zorbex {

/// The -c mode: builds the inventory and prints, per queried adapter, its PCI
/// identity, its installed firmware and the versions the repository offers,
/// lowest version first. Changes nothing. Returns 0.
int32_t show_current();

}  // namespace zorbex
