// The hexadecimal identifiers of a discovery report: at most four leading
// digits, so the value always fits 0 to 0xFFFF, and it is the number those
// digits write.

#include <charconv>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "jobs/discovery/report_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = zorbex_fuzz::as_text(data, size);
    const int32_t value = zorbex::hex_prefix_value(text);
    zorbex_fuzz::check(value >= 0 && value <= 0xFFFF, "a value beyond four hexadecimal digits");

    const std::string_view digits = text.substr(0, 4);
    unsigned expected = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), expected, 16);
    zorbex_fuzz::check(static_cast<unsigned>(value) == expected,
                       "the value is not the number of the leading digits");
    return 0;
}
