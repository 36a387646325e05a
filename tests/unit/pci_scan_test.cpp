/*
 * Sorts PCI addresses with `compare_pci_addresses` and checks which entries `lowest_functions`
 * keeps, using the positions it returns to index the sorted list.
 */
#include "inventory/pci_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorbex {
namespace {

TEST(PciAddressOrder, AscendingAndOneEntryPerDevice) {
    // 0a:00.0 and 0A:00.1 differ in letter case yet count as one device, so only function 0 stays.
    std::vector<std::string> found = {"0000:81:00.0", "0000:05:00.1", "0000:05:00.0",
                                      "0000:0a:00.0", "0000:0A:00.1", "0000:05:01.0"};
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return compare_pci_addresses(a, b) < 0;
    });
    std::vector<std::string> kept;
    for (std::size_t position : lowest_functions(found)) kept.push_back(found[position]);
    EXPECT_EQ(kept, (std::vector<std::string>{"0000:05:00.0", "0000:05:01.0", "0000:0a:00.0",
                                              "0000:81:00.0"}));
}

}  // namespace
}  // namespace zorbex
