// Version texts from the repository, the firmware tool and reports: the
// reader takes only three parts of digits, a version it takes shows as a text
// that reads back to it, and the version table of those versions is the same
// rows in ascending order, its last row a version that none of the others is
// newer than; the image burnt is one of that highest version.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "inventory/adapter.h"
#include "inventory/version.h"

using zorbex::firmware_version;
using zorbex_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string_view> texts =
        zorbex_fuzz::split(zorbex_fuzz::as_text(data, size), '\n');
    const std::size_t most = static_cast<std::size_t>(zorbex::max_fw_entries);
    if (texts.size() > most) texts.resize(most);

    std::vector<firmware_version> versions;
    for (std::string_view text : texts) {
        // The reader takes exactly three parts of digits, and a version it
        // takes shows as a text that reads back to it.
        const std::optional<firmware_version> read = firmware_version::read(text);
        const bool digits_and_dots = std::all_of(
            text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
        if (!read) continue;
        check(digits_and_dots && std::count(text.begin(), text.end(), '.') == 2,
              "the reader took a text that is not three parts of digits");
        check(firmware_version::read(read->text()) == read,
              "the display text does not read back to its version");
        versions.push_back(*read);
    }

    std::vector<zorbex::offered_image> images;
    std::vector<std::string> expected_rows;
    for (const firmware_version& v : versions) {
        images.push_back({{}, v, {}});
        expected_rows.push_back(v.text());
    }
    std::vector<std::string> rows;
    for (const firmware_version& v : zorbex::versions_lowest_first(images))
        rows.push_back(v.text());
    check(rows.size() == versions.size(), "the table has not one row per entry");
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        check(!(*firmware_version::read(rows[i]) > *firmware_version::read(rows[i + 1])),
              "a row is newer than the row after it");
    if (!rows.empty())
        for (const firmware_version& v : versions)
            check(!(v > *firmware_version::read(rows.back())),
                  "a version is newer than the last row");
    if (const std::optional<std::size_t> newest = zorbex::newest_image(images))
        check(!rows.empty() && images[*newest].version.text() == rows.back(),
              "the newest image is not of the last row's version");
    else
        check(images.empty(), "no newest image among some");
    std::sort(rows.begin(), rows.end());
    std::sort(expected_rows.begin(), expected_rows.end());
    check(rows == expected_rows, "the table does not hold the entries' versions");
    return 0;
}
