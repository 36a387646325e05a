// The firmware tool's query output, read the way the query reads it: lines
// of at most 499 characters, the first line holding the label in any case,
// and the value cut from it.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "inventory/adapter_query.h"
#include "jobs/run.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace {

using zorbex_fuzz::check;

// Upper limit for one read; a longer line of output arrives in several pieces, each treated as a
// line of its own.
constexpr std::size_t tool_line_max_chars = 499;

std::string lower(std::string_view text) {
    std::string out;
    // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must pass
    // through unsigned char.
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

/// Whether `part` is `whole` with some characters left out.
bool is_subsequence(std::string_view part, std::string_view whole) {
    // Greedy matching is enough: for "ac" in "abc", at becomes 1 at the a, stays at the b and
    // becomes 2 at the c. An empty part always matches.
    std::size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

// Checks the cut against properties of the line instead of computing the expected value a second
// time.
void check_cut(const std::string& line, std::string_view label) {
    const zorbex::firmware_value cut = zorbex::cut_firmware_value(line, label);
    const zorbex::text& value = cut.value;
    if (!cut.found) {
        check(!value || value->empty(), "a refused value with a text");
        return;
    }
    check(value.has_value(), "a value found without its text");
    check(value->size() <= zorbex::max_list_text, "a value longer than a value text holds");
    check(value->find(' ') == std::string::npos, "a value with a blank");
    check(value->find('\n') == std::string::npos, "a value with a line end");
    // Steps over the label and the one character after it: for "PSID: MT_1" skip is 5, leaving "
    // MT_1".
    const std::size_t skip = label.size() + 1;
    // A subsequence and not a substring, because characters such as blanks may be dropped from the
    // value. The size test runs first and keeps substr within the line.
    check(line.size() > skip && is_subsequence(*value, std::string_view(line).substr(skip)),
          "a value that is not taken from after the label");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    zorbex::unique_file output(fmemopen(const_cast<uint8_t*>(data), size, "r"));
    check(output != nullptr, "fmemopen failed");

    bool version_found = false, psid_found = false;
    std::string line;
    std::size_t read = 0;
    while (zorbex::read_line_limited(output.get(), tool_line_max_chars, line)) {
        check(line.size() <= tool_line_max_chars, "a line longer than the limit");
        check(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1,
              "a line end inside a line");
        read += line.size();
        // Both labels are tried on each line, so one line may serve both.
        for (auto [label, found] : {std::pair<const char*, bool*>{"FW Version", &version_found},
                                    std::pair<const char*, bool*>{"PSID", &psid_found}}) {
            const bool holds = zorbex::contains_nocase(line, label);
            check(holds == (lower(line).find(lower(label)) != std::string::npos),
                  "the case-insensitive test disagrees with lower-case search");
            // Only the first line that holds a label has its value cut; later ones still go
            // through the search comparison above.
            if (holds && !*found) {
                *found = true;
                check_cut(line, label);
            }
        }
    }
    // No byte may be lost or read twice, zero bytes and split lines included: 1,200 characters
    // without a line end take at least three reads, whose lengths must still add up to 1,200.
    check(read == size, "the lines do not add up to the output");
    return 0;
}
