#include "inventory/pci_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorbex {
namespace {

TEST(PciAddressParser, ReadsPartsAndReportsTheFirstError) {
    struct parse_case {
        const char* text;
        const char* error;  // nullptr: accepted
        int domain, bus, slot, func;
    };
    const parse_case cases[] = {
        {"0000:05:00.0", nullptr, 0, 5, 0, 0},
        {"00ff:81:1f.7", nullptr, 0xff, 0x81, 0x1f, 7},
        {"0000:0a:03.2", nullptr, 0, 0xa, 3, 2},
        {"0100:05:00.0", "Invalid domain number", -1, -1, -1, -1},
        {"0000:05:00", "Invalid input. Either colon or dot missing!", 0, 5, -1, -1},
        {"0000.05", "Invalid input. Either colon or dot missing!", 0, -1, -1, -1},
        {"0000:05:20.0", "Invalid slot number", 0, 5, -1, -1},
        {"0000:05:00.8", "Invalid function number", 0, 5, 0, -1},
        // An empty part leaves its field as it was.
        {"0000:05:.1", nullptr, 0, 5, -1, 1},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        pci_filter f{};
        f.domain = f.bus = f.slot = f.func = -1;
        std::optional<std::string> error = parse_pci_address(f, c.text);
        if (c.error)
            EXPECT_EQ(error, std::string(c.error));
        else
            EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(f.domain, c.domain);
        EXPECT_EQ(f.bus, c.bus);
        EXPECT_EQ(f.slot, c.slot);
        EXPECT_EQ(f.func, c.func);
    }
}

TEST(PciAddressOrder, AscendingAndOneEntryPerDevice) {
    std::vector<std::string> found = {"0000:81:00.0", "0000:05:00.1", "0000:05:00.0",
                                      "0000:0a:00.0", "0000:0A:00.1", "0000:05:01.0"};
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return compare_pci_addresses(a, b) < 0;
    });
    EXPECT_EQ(lowest_functions(found), (std::vector<std::string>{"0000:05:00.0", "0000:05:01.0",
                                                                 "0000:0a:00.0", "0000:81:00.0"}));
}

}  // namespace
}  // namespace zorbex
