// Version texts from the repository, the firmware tool and reports: the
// parsed triple shows as a text that parses back to it, the newer test is a
// strict order, and the version table is the same rows in ascending order of
// that test, its last row a version that none of the others is newer than.

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "inventory/run_state.h"
#include "inventory/version.h"

namespace {

using zorbex_fuzz::check;

struct triple {
    uint32_t maj = 0, min = 0, rel = 0;
};

triple parsed(std::string_view text) {
    triple t;
    check(zorbex::parseversions(text, t.maj, t.min, t.rel) == 0, "parseversions returned non-zero");
    return t;
}

bool same(const triple& a, const triple& b) {
    return std::tie(a.maj, a.min, a.rel) == std::tie(b.maj, b.min, b.rel);
}

bool newer(const triple& a, const triple& b) {
    return zorbex::version_is_newer(a.maj, a.min, a.rel, b.maj, b.min, b.rel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string_view> texts =
        zorbex_fuzz::split(zorbex_fuzz::as_text(data, size), '\n');
    if (texts.size() > static_cast<std::size_t>(zorbex::max_fw_entries))
        texts.resize(zorbex::max_fw_entries);

    std::vector<triple> versions;
    for (std::string_view text : texts) {
        const triple t = parsed(text);
        const std::string shown = zorbex::version_text(t.maj, t.min, t.rel);
        check(same(parsed(shown), t), "the display text does not parse back to its version");
        check(!newer(t, t), "a version is newer than itself");
        versions.push_back(t);
    }
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        const triple &a = versions[i], &b = versions[i + 1];
        check(!(newer(a, b) && newer(b, a)), "two versions are newer than each other");
        check(same(a, b) || newer(a, b) || newer(b, a), "two versions cannot be ordered");
    }

    zorbex::nic_info adapter;
    adapter.fw_count = static_cast<int32_t>(versions.size());
    std::vector<std::string> expected_rows;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        adapter.uFwROMmaj[i] = versions[i].maj;
        adapter.uFwROMmin[i] = versions[i].min;
        adapter.uFwROMrel[i] = versions[i].rel;
        expected_rows.push_back(
            zorbex::version_text(versions[i].maj, versions[i].min, versions[i].rel));
    }
    zorbex::version_table table = zorbex::build_version_table(adapter);
    check(table.rows.size() == versions.size(), "the table has not one row per entry");
    for (std::size_t i = 0; i + 1 < table.rows.size(); ++i)
        check(!newer(parsed(table.rows[i]), parsed(table.rows[i + 1])),
              "a row is newer than the row after it");
    if (!table.rows.empty())
        for (const triple& t : versions)
            check(!newer(t, parsed(table.rows.back())), "a version is newer than the last row");
    std::vector<std::string> rows = table.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected_rows.begin(), expected_rows.end());
    check(rows == expected_rows, "the table does not hold the entries' versions");
    return 0;
}
