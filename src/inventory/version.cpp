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

int parseversions(std::string_view version, uint32_t& maj, uint32_t& min, uint32_t& rel) {
    // A field longer than the usual 3, 3 and 4 characters is kept whole, so
    // that the number stays what the text says.
    std::string fields[3];
    int dots = 0;
    for (char c : version) {
        if (c == '.')
            ++dots;
        else if (dots < 3)
            fields[dots].push_back(c);
    }
    maj = static_cast<uint32_t>(field_value(fields[0]));
    min = static_cast<uint32_t>(field_value(fields[1]));
    rel = static_cast<uint32_t>(field_value(fields[2]));
    return 0;
}

std::string version_text(uint32_t maj, uint32_t min, uint32_t rel) {
    return strprintf("%d.%d.%d", static_cast<int>(maj), static_cast<int>(min),
                     static_cast<int>(rel));
}

bool version_is_newer(uint32_t cand_maj, uint32_t cand_min, uint32_t cand_rel, uint32_t inst_maj,
                      uint32_t inst_min, uint32_t inst_rel) {
    if (cand_maj != inst_maj) return cand_maj > inst_maj;
    if (cand_min != inst_min) return cand_min > inst_min;
    return cand_rel > inst_rel;
}

version_table build_version_table(const nic_info& adapter) {
    std::vector<int32_t> entries;
    for (int32_t i = 0; i < adapter.fw_count && i < max_fw_entries; ++i) entries.push_back(i);
    std::stable_sort(entries.begin(), entries.end(), [&adapter](int32_t a, int32_t b) {
        return version_is_newer(adapter.uFwROMmaj[b], adapter.uFwROMmin[b], adapter.uFwROMrel[b],
                                adapter.uFwROMmaj[a], adapter.uFwROMmin[a], adapter.uFwROMrel[a]);
    });
    version_table table;
    for (int32_t i : entries)
        table.rows.push_back(
            version_text(adapter.uFwROMmaj[i], adapter.uFwROMmin[i], adapter.uFwROMrel[i]));
    return table;
}

}  // namespace zorbex
