#pragma once

// Firmware version numbers: the one parser, the display text and the one
// ordering, component-wise (major, then minor, then release, as numbers). It
// answers "is there something newer", orders every list the user sees and
// picks the image that is burnt: 2.10.0 comes after 2.9.700.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/run_state.h"

namespace zorbex {

/// Splits "major.minor.release" into three numbers. Missing parts are 0, text
/// after a third dot is ignored, each part converts like atoi (leading blanks,
/// a sign, digits up to the first non-digit). Always returns 0.
int parseversions(std::string_view version, uint32_t& maj, uint32_t& min, uint32_t& rel);

/// The display text "%d.%d.%d".
std::string version_text(uint32_t maj, uint32_t min, uint32_t rel);

/// Whether the candidate is greater than the installed version, major first.
bool version_is_newer(uint32_t cand_maj, uint32_t cand_min, uint32_t cand_rel, uint32_t inst_maj,
                      uint32_t inst_min, uint32_t inst_rel);

/// One adapter's repository versions as display texts, lowest version first
/// and equal versions in repository order: the last row is the highest version.
struct version_table {
    std::vector<std::string> rows;
};
version_table build_version_table(const nic_info& adapter);

}  // namespace zorbex
