#include "inventory/adapter_query.h"

#include <gtest/gtest.h>

namespace zorbex {
namespace {

TEST(FirmwareValueCut, TakesWhatFollowsLabelAndSeparator) {
    struct cut_case {
        const char* line;
        const char* label;
        bool found;
        std::optional<std::string> value;
    };
    const cut_case cases[] = {
        {"FW Version:            16.35.2000\n", "FW Version", true, "16.35.2000"},
        {"PSID:                  MT_0000000008\n", "PSID", true, "MT_0000000008"},
        {"FW Version:            1.2.3\n", "FW Version", true, "1.2.3"},
        // The separator is counted from the start of the line, wherever the label was found.
        {"psid: AB_1\n", "PSID", true, "AB_1"},
        {"  PSID: AB_1\n", "PSID", true, "D:AB_1"},
        // Blanks inside the value do not count; a tab stays.
        {"PSID: AB 12 C\n", "PSID", true, "AB12C"},
        {"PSID:\tAB\n", "PSID", true, "\tAB"},
        // A last line without a line end keeps its last character.
        {"PSID: AB", "PSID", true, "AB"},
        {"PSID:\n", "PSID", true, ""},
        {"PSID:", "PSID", false, ""},
        {"PSID:    \n", "PSID", true, ""},
        {"PSID:    ", "PSID", false, ""},
        {"PSID: AB\r\n", "PSID", true, "AB\r"},
        // The longest value a value text holds, and one more.
        {"PSID: 1234567890123456789012345678901234567890123456789\n", "PSID", true,
         "1234567890123456789012345678901234567890123456789"},
        {"PSID: 12345678901234567890123456789012345678901234567890\n", "PSID", false, std::nullopt},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.line);
        const firmware_value cut = cut_firmware_value(c.line, c.label);
        EXPECT_EQ(cut.found, c.found);
        EXPECT_EQ(cut.value, c.value);
    }
}

TEST(QueryTimeLimit, WholeSecondsFromOneTo3600TheDefaultWhenUnset) {
    struct limit_case {
        const char* setting;
        std::optional<int> seconds;  // none: refused
    };
    const limit_case cases[] = {
        {nullptr, 60},
        {"", 60},
        {"1", 1},
        {"3600", 3600},
        {"0042", 42},
        {"0", std::nullopt},
        {"3601", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5s", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(not set)");
        EXPECT_EQ(query_time_limit(c.setting), c.seconds);
    }
}

}  // namespace
}  // namespace zorbex
