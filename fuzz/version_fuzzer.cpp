// Version texts from the repository, the firmware tool and reports: the
// parsed triple shows as a text that parses back to it, the newer test is a
// strict order, and the version table is the same rows in ascending order of
// that test, its last row a version that none of the others is newer than;
// the image burnt is one of that highest version.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "inventory/adapter.h"
#include "inventory/version.h"

namespace {

using zorbex_fuzz::check;

using triple = zorbex::firmware_version;

triple parsed(std::string_view text) {
    return zorbex::firmware_version::parse(text);
}

bool same(const triple& a, const triple& b) {
    return std::tie(a.major, a.minor, a.release) == std::tie(b.major, b.minor, b.release);
}

bool newer(const triple& a, const triple& b) {
    return a > b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string_view> texts =
        zorbex_fuzz::split(zorbex_fuzz::as_text(data, size), '\n');
    const std::size_t most = static_cast<std::size_t>(zorbex::max_fw_entries);
    if (texts.size() > most) texts.resize(most);

    std::vector<triple> versions;
    for (std::string_view text : texts) {
        const triple t = parsed(text);
        const std::string shown = t.text();
        check(same(parsed(shown), t), "the display text does not parse back to its version");
        check(!newer(t, t), "a version is newer than itself");
        versions.push_back(t);
    }
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        const triple &a = versions[i], &b = versions[i + 1];
        check(!(newer(a, b) && newer(b, a)), "two versions are newer than each other");
        check(same(a, b) || newer(a, b) || newer(b, a), "two versions cannot be ordered");
    }

    std::vector<zorbex::offered_image> images;
    std::vector<std::string> expected_rows;
    for (const triple& t : versions) {
        images.push_back({{}, t, {}});
        expected_rows.push_back(t.text());
    }
    struct {
        std::vector<std::string> rows;
    } table;
    for (const triple& t : zorbex::versions_lowest_first(images)) table.rows.push_back(t.text());
    check(table.rows.size() == versions.size(), "the table has not one row per entry");
    for (std::size_t i = 0; i + 1 < table.rows.size(); ++i)
        check(!newer(parsed(table.rows[i]), parsed(table.rows[i + 1])),
              "a row is newer than the row after it");
    if (!table.rows.empty())
        for (const triple& t : versions)
            check(!newer(t, parsed(table.rows.back())), "a version is newer than the last row");
    if (const std::optional<std::size_t> newest = zorbex::newest_image(images))
        check(!table.rows.empty() && images[*newest].version.text() == table.rows.back(),
              "the newest image is not of the last row's version");
    else
        check(images.empty(), "no newest image among some");
    std::vector<std::string> rows = table.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected_rows.begin(), expected_rows.end());
    check(rows == expected_rows, "the table does not hold the entries' versions");
    return 0;
}
