// The upgrade run (-y) on a fake bus and a fake firmware tool: the walk
// burns what the inventory found in the bus's order, counts a burn only once
// the adapter shows it, and ends with the status of what it did.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "jobs/run.h"
#include "jobs/upgrade/upgrade_run.h"
#include "scratch_folder.h"

namespace zorbex::inprocess {
namespace {

using testing::HasSubstr;

constexpr pci_identity maker_board{0x15b3, 0x1017, 0x15b3, 0x0006};

TEST(UpgradeWalk, BurnsInTheBussOrderAndCountsWhatTheAdaptersShow) {
    scratch_folder folder;
    fake_firmware_tool tool;
    fake_pci_bus bus;
    // Listed out of address order: the walk keeps the bus's order.
    for (const char* address : {"0000:08:00.0", "0000:05:00.0", "0000:07:00.0"})
        bus.add_maker_function(address, maker_board);
    tool.answers["0000:05:00.0"] = answered("16.35.1012", image_psid);
    tool.answers["0000:08:00.0"] = answered("16.35.1012", image_psid);
    // 0000:07:00.0 cannot be read; 0000:08:00.0's burn leaves the old version.
    tool.burns["0000:05:00.0"].leaves = answered(image_version, image_psid);

    options yes;
    yes.yes = true;
    run r(yes, tool, bus, -1);
    error_record errors;
    const job_outcome ran = run_job_captured(r, errors, tool, upgrade_adapters);

    EXPECT_EQ(ran.status, exit_status::failed);
    EXPECT_EQ(
        tool.queries,
        (std::vector<std::vector<std::string>>{
            {"0000:08:00.0", "0000:05:00.0", "0000:07:00.0"}, {"0000:08:00.0"}, {"0000:05:00.0"}}));
    ASSERT_EQ(tool.burn_requests.size(), 2u);
    EXPECT_EQ(tool.burn_requests[0].address, "0000:08:00.0");
    EXPECT_EQ(tool.burn_requests[1].address, "0000:05:00.0");

    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(r.results[0].address, "0000:08:00.0");
    EXPECT_EQ(r.results[0].kind, adapter_outcome::failed);
    EXPECT_EQ(r.results[1].address, "0000:05:00.0");
    EXPECT_EQ(r.results[1].kind, adapter_outcome::burnt);
    EXPECT_EQ(r.results[1].after, image_version);
    EXPECT_EQ(r.results[2].address, "0000:07:00.0");
    EXPECT_EQ(r.results[2].kind, adapter_outcome::not_read);

    EXPECT_THAT(ran.out, HasSubstr("Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n"));
    EXPECT_THAT(ran.out, HasSubstr("Firmware Flashed:\tFAILED   for interface 0000:08:00.0: "));
    EXPECT_THAT(ran.out, HasSubstr("\nNIC firmware update completed with errors. \n"));
    EXPECT_THAT(ran.err, HasSubstr("zorbex: Firmware version or PSID of 0000:07:00.0 could not be "
                               "read; it was not upgraded\n"));
    EXPECT_THAT(folder.events(event_log_name),
                HasSubstr("0000:08:00.0 shows firmware 16.35.1012 after the burn of "
                          "fw-16.35.2000.bin; expected 16.35.2000\n"));
}

}  // namespace
}  // namespace zorbex::inprocess
