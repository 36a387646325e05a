#include "support/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace zorbex {
namespace {

// Every control character of a value is written as an escape; the rest,
// bytes above 127 included, stays as it is.
TEST(OneLine, EscapesEveryControlCharacter) {
    struct escape_case {
        std::string text;
        std::string written;
    };
    const escape_case cases[] = {
        {"fw-16.35.2000.bin", "fw-16.35.2000.bin"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"\tx", "\\tx"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string(1, '\0'), "\\x00"},
        {"\x7f", "\\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(one_line(c.text), c.written);
    }
}

// The format's own line ends stay; the values substituted in are escaped,
// numbers are substituted as they are.
TEST(EventText, EscapesTheValuesNotTheFormat) {
    const std::string value = "x.bin\n[ERROR] forged";
    EXPECT_EQ(event_text("Upgrade failed\n %s (%d)\n", value, 7),
              "Upgrade failed\n x.bin\\n[ERROR] forged (7)\n");
    EXPECT_EQ(event_text("%s and %s\n", value.c_str(), "plain"),
              "x.bin\\n[ERROR] forged and plain\n");
    EXPECT_EQ(event_text("No values\n"), "No values\n");
}

}  // namespace
}  // namespace zorbex
