// Burn history files as --history reads them: every line that parses as
// JSON is written back as JSON that parses to the same text again, and the
// table holds a header and one row per line that is not blank, with no
// control character a terminal would act on.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "jobs/burn_history.h"
#include "support/json_value.h"

using zorbex::json_value;
using zorbex_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view history = zorbex_fuzz::as_text(data, size);
    std::size_t lines = 0;
    for (std::string_view line : zorbex_fuzz::split(history, '\n')) {
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++lines;
        const std::optional<json_value> parsed = json_value::parse(line);
        if (!parsed) continue;
        const std::string written = parsed->dump();
        const std::optional<json_value> again = json_value::parse(written);
        check(again.has_value(), "a value read is not written as JSON");
        check(again->dump() == written, "the JSON written does not read back to itself");
        check(json_value::parse(parsed->dump(2)) == again, "pretty printing changes the value");
    }

    const std::string table = zorbex::history_table(history);
    check(std::none_of(table.begin(), table.end(),
                       [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
          "the table holds a control character");
    const std::size_t rows = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n'));
    check(rows == (lines == 0 ? 0 : lines + 1), "the table has not one row per line and a header");
    return 0;
}
