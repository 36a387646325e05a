#pragma once

// Firmware version numbers: the one parser, the display text and the two
// orderings. The component-wise test answers "is there something newer"; the
// ten-digit sort key orders every list the user sees and picks the image that
// is burnt. They differ: 2.10.0 is newer than 2.9.700 but sorts below it.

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

/// The three parts printed one after the other, padded on the right with
/// zeros and cut to ten digits, read as a number.
int64_t version_sort_key(uint32_t maj, uint32_t min, uint32_t rel);

/// Whether the candidate is greater than the installed version, major first.
bool version_is_newer(uint32_t cand_maj, uint32_t cand_min, uint32_t cand_rel, uint32_t inst_maj,
                      uint32_t inst_min, uint32_t inst_rel);

/// Sorts the rows together with their keys, ascending by key (selection
/// sort; of equal smallest keys the first is taken, so it is not stable).
void sort_fw(std::vector<std::string>& rows, std::vector<int64_t>& keys);

/// One adapter's repository versions as display texts with their keys,
/// ascending by key: the last row is the version with the highest key.
struct version_table {
    std::vector<std::string> rows;
    std::vector<int64_t> keys;
};
version_table build_version_table(const nic_info& adapter);

}  // namespace zorbex
