// The pure parts of burns side by side: the bound from the environment and
// which adapters are functions of one card.

#include "jobs/burn_batch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zorbex {
namespace {

struct bound_case {
    const char* setting;  ///< null: not set
    std::optional<std::size_t> bound;
};

TEST(BurnsAtOnce, ReadsAWholeNumberFromOneToSixtyFour) {
    const bound_case cases[] = {
        {nullptr, 8}, {"", 8},
        {"1", 1},     {"8", 8},
        {"64", 64},   {"007", 7},
        {"0", {}},    {"65", {}},
        {"-1", {}},   {" 8", {}},
        {"8 ", {}},   {"eight", {}},
        {"1e1", {}},  {"99999999999999999999", {}},
    };
    for (const bound_case& c : cases)
        EXPECT_EQ(burns_at_once(c.setting), c.bound) << (c.setting ? c.setting : "(not set)");
}

card_identity guid(const char* value) {
    return {value, std::nullopt};
}
card_identity mac(const char* value) {
    return {std::nullopt, value};
}

TEST(Cards, SameGuidOrSameMacIsOneCard) {
    EXPECT_TRUE(same_card(guid("a"), guid("a")));
    EXPECT_TRUE(same_card(mac("m"), mac("m")));
    EXPECT_TRUE(same_card({"a", "m"}, {"b", "m"})) << "the MAC alone says it";
    EXPECT_FALSE(same_card(guid("a"), guid("b")));
    EXPECT_FALSE(same_card(guid("a"), mac("a"))) << "a GUID is no MAC";
    EXPECT_FALSE(same_card({}, {})) << "nothing shown tells nothing";
    EXPECT_FALSE(same_card(guid(""), guid("")));
    EXPECT_FALSE(same_card(mac("N/A8"), mac("N/A8"))) << "a card without one shows N/A";
}

TEST(Cards, FirstOfEachCardJoinsThroughSharedValues) {
    // 0 and 2 share a MAC; 3 shares 2's GUID, and so 0's card; 1 and 4 are
    // cards of their own; 5 shows nothing.
    const std::vector<card_identity> cards = {
        {"g0", "m0"}, {"g1", "m1"}, {"g2", "m0"}, {"g2", "m3"}, {"g4", std::nullopt}, {},
    };
    EXPECT_EQ(first_of_each_card(cards), (std::vector<std::size_t>{0, 1, 0, 0, 4, 5}));
    EXPECT_TRUE(first_of_each_card({}).empty());
}

TEST(Cards, LaterFunctionJoinsAnEarlierCardThroughALaterOne) {
    // 1 meets 0 only through 2, which comes after it.
    const std::vector<card_identity> cards = {mac("x"), guid("y"), {"y", "x"}};
    EXPECT_EQ(first_of_each_card(cards), (std::vector<std::size_t>{0, 0, 0}));
}

}  // namespace
}  // namespace zorbex
