/*
 * Checks how firmware versions are read from text, printed, ordered and chosen from a list of
 * images. Reading comes first, as the order and table tests build their values with
 * firmware_version::read and compare what text() gives back. Two helpers turn version texts into
 * offered images and sorted versions into texts again, so that the tables can be written as plain
 * strings. The cases centre on numeric order, where comparing the strings would give a different
 * answer, and on equal versions.
 */
#include "inventory/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "inventory/adapter.h"

namespace zorbex {
namespace {

// Only three parts of decimal digits, each within 32 bits, name a version.
TEST(VersionText, ShowsEveryPartInDecimal) {
    for (const char* text : {"16.35.2000", "0.0.0", "4294967295.2147483648.7"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(firmware_version::read(text)->text(), text);
    }
    // Leading zeros are accepted but not kept, so reading and printing gives the same text only
    // when the parts have none.
    EXPECT_EQ(firmware_version::read("007.08.0009")->text(), "7.8.9");
}

TEST(VersionRead, TakesThreePartsOfDigitsOnly) {
    struct read_case {
        const char* text;
        std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> version;
    };
    // 4294967295 is the largest 32-bit value and must be read; one more has to be refused, not
    // wrapped round to 0.
    const read_case cases[] = {
        {"16.35.2000", std::tuple{16u, 35u, 2000u}},
        {"0.0.0", std::tuple{0u, 0u, 0u}},
        {"007.08.0009", std::tuple{7u, 8u, 9u}},
        {"4294967295.0.1", std::tuple{4294967295u, 0u, 1u}},
        {"4294967296.0.1", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"+1.0.0", std::nullopt},
        {" 1.0.0", std::nullopt},
        {"1.0.0 ", std::nullopt},
        {"1.0.0\n", std::nullopt},
        {"16.35", std::nullopt},
        {"16.35.2000.1", std::nullopt},
        {"16..2000", std::nullopt},
        {".35.2000", std::nullopt},
        {"16.35.", std::nullopt},
        {"16.3a.2000", std::nullopt},
        {"16.35.0999 (n/a)", std::nullopt},
        {"n/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<firmware_version> v = firmware_version::read(c.text);
        // Stops the test when only one side has a value, so the comparison below never
        // dereferences an empty c.version.
        ASSERT_EQ(v.has_value(), c.version.has_value());
        if (v) {
            EXPECT_EQ(std::tie(v->major, v->minor, v->release), *c.version);
        }
    }
}

// Major first, then minor, then release, each as a number: the digit counts
// of the parts play no part.
TEST(VersionOrder, ComparesThePartsAsNumbers) {
    struct order_case {
        const char *a, *b;
        int order;  // -1 below, 0 equal, 1 above
    };
    // Several pairs would come out the other way as strings: in "2.10.0" and "2.9.700" the
    // character '1' sorts before '9', but 10 is above 9.
    const order_case cases[] = {
        {"2.10.0", "2.9.700", 1},
        {"2.10.0", "2.9.0", 1},
        {"16.35.2000", "7.0.0", 1},
        {"16.35.2000", "16.35.999", 1},
        {"10.0.0", "9.9.9", 1},
        {"2.42.5000", "2.40.7000", 1},
        {"2.42.5000", "2.42.50", 1},
        {"1.23.4", "12.3.4", -1},
        {"3.0.0", "2.99.9999", 1},
        {"2.42.5000", "2.42.5000", 0},
        {"4294967295.0.0", "2147483647.0.0", 1},  // the parts compare unsigned
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const firmware_version a = *firmware_version::read(c.a), b = *firmware_version::read(c.b);
        // Turns the two comparisons into 1, 0 or -1: for "1.23.4" and "12.3.4" it is 0 - 1 = -1.
        EXPECT_EQ((a > b) - (a < b), c.order);
        // Equality has to agree with the order, so that two versions are equal exactly when
        // neither is above the other.
        EXPECT_EQ(a == b, c.order == 0);
    }
}

// Builds one image per text, in the given order. Each text must be a readable version, as the
// result of read is dereferenced unchecked.
std::vector<offered_image> images_of(std::initializer_list<const char*> versions) {
    std::vector<offered_image> images;
    for (const char* v : versions) images.push_back({v, *firmware_version::read(v), {}});
    return images;
}

std::vector<std::string> texts(const std::vector<firmware_version>& versions) {
    std::vector<std::string> shown;
    for (const firmware_version& v : versions) shown.push_back(v.text());
    return shown;
}

TEST(VersionTable, SortsAscendingByVersion) {
    struct table_case {
        std::initializer_list<const char*> repository;
        std::vector<std::string> sorted;
    };
    // Equal versions are kept, not merged: 9.9.9 given twice appears twice in the sorted list.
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
        EXPECT_EQ(texts(versions_lowest_first(images_of(c.repository))), c.sorted);
    }
}

TEST(VersionTable, HoldsEveryEntryOfAFullRecord) {
    const std::size_t full = static_cast<std::size_t>(max_fw_entries);
    std::vector<offered_image> images;
    // Filled from the highest release down, 1099 for k = 0 to 1000 for the last, so the sort has
    // to reverse the whole list.
    for (std::size_t k = 0; k < full; ++k)
        images.push_back({{}, {1, 0, static_cast<uint32_t>(1000 + full - 1 - k)}, {}});
    const std::vector<std::string> rows = texts(versions_lowest_first(images));
    ASSERT_EQ(rows.size(), full);
    EXPECT_EQ(rows.front(), "1.0.1000");
    EXPECT_EQ(rows.back(), "1.0.1099");
}

// The image burnt is the first, in repository order, of the highest version.
TEST(NewestImage, IsTheFirstOfTheHighestVersion) {
    EXPECT_EQ(newest_image({}), std::nullopt);
    // 2.10.0 is the highest and stands at indexes 1 and 2; the earlier one wins, so the answer is
    // 1.
    EXPECT_EQ(newest_image(images_of({"2.9.700", "2.10.0", "2.10.0", "2.9.9"})), 1u);
    EXPECT_EQ(newest_image(images_of({"9.9.9"})), 0u);
    EXPECT_EQ(newest_image(images_of({"1.0.0", "16.35.2000", "7.0.0"})), 1u);
}

}  // namespace
}  // namespace zorbex
