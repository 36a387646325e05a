// Applying a discovery report (-u) on a fake bus and a fake firmware tool:
// the last look just before each burn refuses an adapter that is not the one
// the report describes, or whose firmware changed since, and counts one
// already at the report's version as done.

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "fakes.h"
#include "jobs/discovery/report_reader.h"
#include "jobs/discovery/report_writer.h"
#include "jobs/run.h"
#include "scratch_folder.h"

namespace zorbex::inprocess {
namespace {

using testing::HasSubstr;

// One address ties the fakes to the report: the report names it, the fake bus lists its function
// under it, and the fake tool's answers and burns are keyed by it. If one of them differed, a row
// could be refused for the wrong reason.
constexpr const char* bus = "0000:05:00.0";
constexpr const char* report_file = "nicdiscovery.xml";
constexpr pci_identity maker_board{0x15b3, 0x1017, 0x15b3, 0x0006};

/// The adapter as -d found it: older firmware than the repository's image.
adapter reported_adapter() {
    adapter a;
    a.interface_name = bus;
    a.bus_address = bus;
    a.vendor_id = maker_board.vendor;
    a.device_id = maker_board.device;
    a.subsystem_vendor_id = maker_board.subsystem_vendor;
    a.subsystem_device_id = maker_board.subsystem_device;
    a.psid = image_psid;
    a.product_name = image_product;
    // The version the report records. Rows that answer 16.35.1012 agree with it, and 16.35.1500 is
    // the change that makes the report stale. The dereference needs a text that read() accepts.
    a.installed_version = *firmware_version::read("16.35.1012");
    a.query = query_state::read;
    a.images = {{image_product, *firmware_version::read(image_version), image_file}};
    return a;
}

// One row of the table. The report is the same in each row; what varies is the state of the bus
// and of the adapter at the moment the report is applied.
struct scenario {
    const char* name;
    std::optional<pci_identity> on_the_bus;  ///< nothing: no function at the address
    firmware_query answer;                   ///< what the last look's query shows
    exit_status status;
    adapter_outcome outcome;
    const char* event;
};

TEST(ReportApply, LastLookBeforeTheBurnDecides) {
    // Differs from maker_board in the device alone, 1015 for 1017, so its row turns on that one
    // comparison.
    const pci_identity other_device{0x15b3, 0x1015, 0x15b3, 0x0006};
    // Only the vendor differs, 8086 for 15B3, while the subsystem stays the maker's: the expected
    // refusal shows that a matching subsystem vendor is not enough.
    const pci_identity other_maker{0x8086, 0x1017, 0x15b3, 0x0006};
    const scenario scenarios[] = {
        {"the reported adapter", maker_board, answered("16.35.1012", image_psid),
         exit_status::success, adapter_outcome::burnt, "MAC"},
        {"another device at the address", other_device, answered("16.35.1012", image_psid),
         exit_status::failed, adapter_outcome::refused,
         "read_discovery_report: 0000:05:00.0 is not the adapter the report describes: the "
         "report says vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus shows vendor 15B3 "
         "device 1015 subsystem 15B3:0006; not burnt\n"},
        {"another maker's function", other_maker, answered("16.35.1012", image_psid),
         exit_status::failed, adapter_outcome::refused,
         "the PCI bus shows vendor 8086 device 1017 subsystem 15B3:0006, not a Mellanox "
         "adapter; not burnt\n"},
        {"nothing at the address", std::nullopt, answered("16.35.1012", image_psid),
         exit_status::failed, adapter_outcome::refused,
         "the report says vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus has no "
         "function there; not burnt\n"},
        {"another PSID", maker_board, answered("16.35.1012", "MT_0000000009"), exit_status::failed,
         adapter_outcome::refused,
         "the report says PSID MT_0000000008, the adapter shows PSID MT_0000000009; not burnt\n"},
        {"firmware changed since", maker_board, answered("16.35.1500", image_psid),
         exit_status::failed, adapter_outcome::refused,
         "read_discovery_report: The report is stale for 0000:05:00.0: it was made with "
         "firmware 16.35.1012 installed, the adapter now has 16.35.1500; not burnt\n"},
        {"already at the report's version", maker_board, answered(image_version, image_psid),
         exit_status::success, adapter_outcome::current,
         "read_discovery_report: 0000:05:00.0 already has firmware 16.35.2000; nothing to do\n"},
        {"unreadable", maker_board, unanswered(), exit_status::failed, adapter_outcome::refused,
         "read_discovery_report: Unable to read the installed firmware of 0000:05:00.0; not "
         "burnt\n"},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new folder for each row: its logs start empty, so a message left by an earlier row
        // cannot satisfy the search at the end.
        scratch_folder folder;
        // The report has to be written after the folder is made, since report_file is a relative
        // name and the folder's constructor changes into the new folder.
        ASSERT_EQ(write_discovery_report({reported_adapter()}, report_file, folder.open_log()),
                  exit_status::success);

        fake_firmware_tool tool;
        fake_pci_bus pci;
        if (s.on_the_bus) pci.functions.push_back({{bus, "", 0, 0}, *s.on_the_bus});
        tool.answers[bus] = s.answer;
        // Set for the rows that must be refused as well: a burn made there by mistake would look
        // successful, and the count of burn requests is what gives it away.
        tool.burns[bus].leaves = answered(image_version, image_psid);
        options apply;
        apply.apply_report = true;
        apply.report_path = report_file;
        run r(apply, tool, pci, -1);
        error_record errors;
        const job_outcome ran = run_job_captured(r, errors, tool, apply_discovery_report);

        EXPECT_EQ(ran.status, s.status);
        // Only the adapter the report describes, as it was then, is burnt.
        EXPECT_EQ(tool.burn_requests.size(), s.outcome == adapter_outcome::burnt ? 1u : 0u);
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].kind, s.outcome);
        // Searches the log the run keeps itself, under event_log_name; open_log above wrote to
        // events.log, so what writing the report logged is not part of this.
        EXPECT_THAT(folder.events(event_log_name), HasSubstr(s.event));
        if (s.outcome == adapter_outcome::refused) {
            EXPECT_THAT(ran.err, HasSubstr("zorbex: read_discovery_report: ")) << "said on stderr";
        }
    }
}

}  // namespace
}  // namespace zorbex::inprocess
