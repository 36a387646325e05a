/*
 * Converts between dotted text and a three-number version, refusing malformed input instead of
 * guessing.
 */
#include "inventory/version.h"

#include <limits>

#include "support/text_format.h"

namespace zorbex {

std::optional<firmware_version> firmware_version::read(std::string_view text) {
    uint32_t parts[3] = {0, 0, 0};
    std::size_t part = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            // Stops at a third dot, before parts[3] could be indexed.
            if (digits == 0 || ++part == 3) return std::nullopt;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t value = uint64_t{parts[part]} * 10 + static_cast<uint64_t>(c - '0');
        // Widened to 64 bits, the sum cannot wrap: 4294967296 is refused here rather than stored
        // as 0.
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        parts[part] = static_cast<uint32_t>(value);
        ++digits;
    }
    if (part != 2 || digits == 0) return std::nullopt;
    return firmware_version{parts[0], parts[1], parts[2]};
}

std::string firmware_version::text() const {
    return strprintf("%u.%u.%u", major, minor, release);
}

}  // namespace zorbex
