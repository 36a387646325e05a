#include "inventory/version.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "support/text_format.h"

namespace zorbex {

namespace {

// atoi's reading of one field, except that an out-of-range number stops at
// the int limits instead of being undefined.
int32_t field_value(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t value = 0;
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i)
        value = std::min(limit, value * 10 + (field[i] - '0'));
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

firmware_version firmware_version::parse(std::string_view text) {
    // A field longer than the usual 3, 3 and 4 characters is kept whole, so
    // that the number stays what the text says.
    std::string fields[3];
    int dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (dots < 3)
            fields[dots].push_back(c);
    }
    return {static_cast<uint32_t>(field_value(fields[0])),
            static_cast<uint32_t>(field_value(fields[1])),
            static_cast<uint32_t>(field_value(fields[2]))};
}

std::optional<firmware_version> firmware_version::read(std::string_view text) {
    uint32_t parts[3] = {0, 0, 0};
    std::size_t part = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++part == 3) return std::nullopt;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t value = uint64_t{parts[part]} * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        parts[part] = static_cast<uint32_t>(value);
        ++digits;
    }
    if (part != 2 || digits == 0) return std::nullopt;
    return firmware_version{parts[0], parts[1], parts[2]};
}

std::string firmware_version::text() const {
    return strprintf("%d.%d.%d", static_cast<int>(major), static_cast<int>(minor),
                     static_cast<int>(release));
}

}  // namespace zorbex
