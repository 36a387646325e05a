#include "inventory/version.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zorbex {
namespace {

struct parse_case {
    const char* text;
    uint32_t maj, min, rel;
};

TEST(VersionParse, SplitsAtDotsLikeAtoi) {
    const parse_case cases[] = {
        {"2.42.5000", 2, 42, 5000},
        {"16.35.2000", 16, 35, 2000},
        {"3.1", 3, 1, 0},
        {"7", 7, 0, 0},
        {"", 0, 0, 0},
        {"1..5", 1, 0, 5},
        {"2.42.5000.1", 2, 42, 5000},
        {"2.4a.7", 2, 4, 7},
        {"x2.1.3", 0, 1, 3},
        {" 2.42.5000", 2, 42, 5000},
        {"100.100.5000", 100, 100, 5000},
        // Longer fields than usual keep their whole number.
        {"16.35.20001", 16, 35, 20001},
        {"1234.5678.123456", 1234, 5678, 123456},
        {"   12.1.1", 12, 1, 1},
        // A number beyond the int range stops at the limit instead of wrapping.
        {"99999999999.0.0", 2147483647u, 0, 0},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t maj = 9, min = 9, rel = 9;
        EXPECT_EQ(parseversions(c.text, maj, min, rel), 0);
        EXPECT_EQ(std::tie(maj, min, rel), std::tie(c.maj, c.min, c.rel));
    }
}

TEST(VersionParse, NegativeFieldIsStoredAsItsUnsignedPattern) {
    uint32_t maj, min, rel;
    parseversions("-1.2.3", maj, min, rel);
    EXPECT_EQ(maj, 4294967295u);
    EXPECT_EQ(version_text(maj, min, rel), "-1.2.3");
}

// Major first, then minor, then release, each as a number: the digit counts
// of the parts play no part.
TEST(VersionOrder, ComparesThePartsAsNumbers) {
    struct order_case {
        const char *a, *b;
        int order;  // -1 below, 0 equal, 1 above
    };
    const order_case cases[] = {
        {"2.10.0", "2.9.700", 1},        {"2.10.0", "2.9.0", 1},
        {"16.35.2000", "7.0.0", 1},      {"16.35.2000", "16.35.999", 1},
        {"10.0.0", "9.9.9", 1},          {"2.42.5000", "2.40.7000", 1},
        {"2.42.5000", "2.42.50", 1},     {"1.23.4", "12.3.4", -1},
        {"3.0.0", "2.99.9999", 1},       {"2.42.5000", "2.42.5000", 0},
        {"-1.0.0", "2147483647.0.0", 1},  // the parts compare unsigned
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        uint32_t a[3], b[3];
        parseversions(c.a, a[0], a[1], a[2]);
        parseversions(c.b, b[0], b[1], b[2]);
        bool a_newer = version_is_newer(a[0], a[1], a[2], b[0], b[1], b[2]);
        bool b_newer = version_is_newer(b[0], b[1], b[2], a[0], a[1], a[2]);
        EXPECT_EQ(a_newer - b_newer, c.order);
    }
}

nic_info adapter_with(std::initializer_list<const char*> versions) {
    nic_info adapter;
    for (const char* v : versions) {
        int k = adapter.fw_count++;
        parseversions(v, adapter.uFwROMmaj[k], adapter.uFwROMmin[k], adapter.uFwROMrel[k]);
    }
    return adapter;
}

TEST(VersionTable, SortsAscendingByVersion) {
    struct table_case {
        std::initializer_list<const char*> repository;
        std::vector<std::string> sorted;
    };
    const table_case cases[] = {
        {{"1.23.4", "12.3.4", "1.2.3"}, {"1.2.3", "1.23.4", "12.3.4"}},
        {{"2.10.0", "2.9.700", "2.42.5000"}, {"2.9.700", "2.10.0", "2.42.5000"}},
        {{"2.42.5000", "2.42.50", "2.40.7000"}, {"2.40.7000", "2.42.50", "2.42.5000"}},
        {{"16.35.2000", "7.0.0"}, {"7.0.0", "16.35.2000"}},
        {{"16.35.2000", "16.35.999", "16.35.1012"}, {"16.35.999", "16.35.1012", "16.35.2000"}},
        {{"9.9.9", "10.0.0", "9.9.9"}, {"9.9.9", "9.9.9", "10.0.0"}},
        {{"2.42.5000"}, {"2.42.5000"}},
        {{}, {}},
    };
    for (const table_case& c : cases) {
        nic_info adapter = adapter_with(c.repository);
        EXPECT_EQ(build_version_table(adapter).rows, c.sorted);
    }
}

TEST(VersionTable, HoldsEveryEntryOfAFullRecord) {
    nic_info adapter;
    for (int k = 0; k < max_fw_entries; ++k) {
        adapter.uFwROMmaj[k] = 1;
        adapter.uFwROMrel[k] = static_cast<uint32_t>(1000 + max_fw_entries - 1 - k);
    }
    adapter.fw_count = max_fw_entries;
    version_table table = build_version_table(adapter);
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(max_fw_entries));
    EXPECT_EQ(table.rows.front(), "1.0.1000");
    EXPECT_EQ(table.rows.back(), "1.0.1099");
}

}  // namespace
}  // namespace zorbex
