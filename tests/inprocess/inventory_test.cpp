// The inventory on a fake bus and a fake firmware tool: which functions are
// queried, in which order, what each record holds, and how an adapter that
// cannot be read is told.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "fakes.h"
#include "inventory/inventory_builder.h"
#include "jobs/inventory_printer.h"
#include "scratch_folder.h"

namespace zorbex::inprocess {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr pci_identity maker_board{0x15b3, 0x1017, 0x15b3, 0x0006};

/// One inventory built on the fake bus and tool, with what it printed.
struct built {
    inventory found;
    std::string out;
    std::string err;
    std::string error_file;  ///< what the queries' error file got
};

class Inventory : public testing::Test {
  protected:
    built build() {
        const console out;
        const event_log log = folder_.open_log(&errors_);
        firmware_repository repository;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        inventory_printer events(out, log);
        built result{build_inventory(events, tool_, bus_, repository), "", "", ""};
        result.out = testing::internal::GetCapturedStdout();
        result.err = testing::internal::GetCapturedStderr();
        result.error_file = remove_error_file(result.out);
        return result;
    }

    /// The error file's name is in the hint that `out` shows; the file stays
    /// after the run. Returns what it holds, and removes it.
    static std::string remove_error_file(const std::string& out) {
        std::smatch name;
        if (!std::regex_search(out, name, std::regex("please check (/tmp/data[^\\n]+)"))) return "";
        const std::string text = file_text(name[1].str());
        std::filesystem::remove(name[1].str());
        return text;
    }

    scratch_folder folder_;
    error_record errors_;
    fake_firmware_tool tool_;
    fake_pci_bus bus_;
};

// Other makers' functions are named and left alone; the maker's are queried
// together, in the bus's order, and get one record each in that order, a
// readable one and an unreadable one alike.
TEST_F(Inventory, QueriesTheMakersFunctionsTogetherInTheBussOrder) {
    bus_.add_maker_function("0000:81:00.0", maker_board);
    bus_.add_other_function("0000:03:00.0", "Intel Corporation");
    bus_.add_maker_function("0000:05:00.0", maker_board);
    tool_.answers["0000:81:00.0"] = answered("16.35.1012", image_psid);
    // 0000:05:00.0 answers nothing.

    const built b = build();

    EXPECT_EQ(tool_.queries,
              (std::vector<std::vector<std::string>>{{"0000:81:00.0", "0000:05:00.0"}}));
    ASSERT_EQ(b.found.adapters.size(), 2u);
    EXPECT_EQ(b.found.maker_adapter_count, 2);
    EXPECT_EQ(b.found.outcome, inventory_outcome::queried);

    const adapter& read = b.found.adapters[0];
    EXPECT_EQ(read.bus_address, "0000:81:00.0");
    EXPECT_EQ(read.query, query_state::read);
    EXPECT_EQ(read.installed_version.text(), "16.35.1012");
    EXPECT_EQ(read.psid, image_psid);
    EXPECT_EQ(read.vendor_id, 0x15b3);
    EXPECT_EQ(read.subsystem_device_id, 0x0006);
    EXPECT_EQ(read.product_name, image_product);
    ASSERT_EQ(read.images.size(), 1u);
    EXPECT_FALSE(read.running_version);

    const adapter& unread = b.found.adapters[1];
    EXPECT_EQ(unread.bus_address, "0000:05:00.0");
    EXPECT_EQ(unread.query, query_state::unreadable);
    EXPECT_TRUE(unread.images.empty());

    EXPECT_THAT(b.out,
                HasSubstr("List of Network Adapters detected on the Server.................\n"
                          "[0] 0000:81:00.0 Mellanox Technologies\n"
                          "[1] 0000:03:00.0 Intel Corporation\n"
                          "[2] 0000:05:00.0 Mellanox Technologies\n"));
    EXPECT_THAT(b.out, HasSubstr("Interface 0000:03:00.0 is not Mellanox one.\n"));
    EXPECT_THAT(b.out, HasSubstr("\nMellanox card info for 0000:81:00.0 = FW_VERSION 16.35.1012, "
                                 "BUS_INFO 0000:81:00.0, PSID MT_0000000008\n"
                                 "0000:81:00.0\n"
                                 "DEVICE INFO---------->15b3 1017 15b3 6\n"
                                 "pciIdString-------------->15B3-1017-15B3-0006-MT_0000000008\n"));
    EXPECT_THAT(b.out, Not(HasSubstr("card info for 0000:05:00.0")));
    // The unreadable adapter's two failed values and the adapter itself.
    EXPECT_THAT(b.error_file, HasSubstr("FWUPG_ERROR: get_firmware_info filed RC = 1\n"));
    EXPECT_THAT(b.error_file,
                HasSubstr("FWUPG_ERROR: PSID or FW_Version is not found for 0000:05:00.0 "
                          "interface\n"));
    EXPECT_THAT(b.error_file, Not(HasSubstr("0000:81:00.0")));
}

// The inventory's outcome: no function of the maker (none listed at all
// included), or none of them readable.
TEST_F(Inventory, OutcomeWhenNothingCanBeRead) {
    struct scenario {
        const char* name;
        std::vector<const char*> maker_functions;
        std::vector<const char*> other_functions;
        inventory_outcome outcome;
    };
    const scenario scenarios[] = {
        {"nothing listed", {}, {}, inventory_outcome::no_maker_adapter},
        {"other makers only", {}, {"0000:03:00.0"}, inventory_outcome::no_maker_adapter},
        {"none readable", {"0000:05:00.0", "0000:06:00.0"}, {}, inventory_outcome::none_queried},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        bus_.functions.clear();
        tool_.queries.clear();
        for (const char* address : s.maker_functions) bus_.add_maker_function(address, maker_board);
        for (const char* address : s.other_functions) bus_.add_other_function(address, "Intel");
        const built b = build();
        EXPECT_EQ(b.found.outcome, s.outcome);
        EXPECT_EQ(b.found.maker_adapter_count, static_cast<int32_t>(s.maker_functions.size()));
        // The maker's functions are queried, one list of them, however many.
        EXPECT_EQ(tool_.queries, (std::vector<std::vector<std::string>>{
                                     {s.maker_functions.begin(), s.maker_functions.end()}}));
        const bool nothing_listed = s.maker_functions.empty() && s.other_functions.empty();
        EXPECT_EQ(b.out.starts_with("NO Interface Found\nList of Network Adapters"), nothing_listed)
            << b.out;
        EXPECT_EQ(b.err.find("FWUPG_ERROR: get_interface_list filed RC = 1\n") != std::string::npos,
                  nothing_listed)
            << b.err;
    }
}

// What a query gave decides whether the adapter counts as read: a version
// that is not three numbers, a missing PSID or a query stopped at its time
// limit leave it unreadable, each said where it belongs; a running version
// is kept.
TEST_F(Inventory, WhatTheQueryGaveDecidesTheRecord) {
    struct scenario {
        const char* name;
        firmware_query answer;
        query_state state;
        const char* event;  ///< what the log says of it; empty: nothing of the adapter
    };
    const scenario scenarios[] = {
        {"read, with a running version", answered("16.35.2000", image_psid, "16.35.1012"),
         query_state::read, ""},
        {"version of two parts", answered("16.35", image_psid), query_state::unreadable,
         "The firmware tool gave 0000:05:00.0 the version \"16.35\", which is not three numbers "
         "of digits; the adapter counts as not queried\n"},
        {"no PSID", answered("16.35.2000", ""), query_state::unreadable, ""},
        {"stopped", stopped_after(7), query_state::unreadable,
         "The firmware tool's query of 0000:05:00.0 did not end within 7 seconds and was "
         "stopped\n"},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        bus_.functions.clear();
        bus_.add_maker_function("0000:05:00.0", maker_board);
        tool_.answers["0000:05:00.0"] = s.answer;
        std::filesystem::remove(folder_.path() / "events.log");
        const built b = build();
        ASSERT_EQ(b.found.adapters.size(), 1u);
        const adapter& record = b.found.adapters[0];
        EXPECT_EQ(record.query, s.state);
        if (s.state == query_state::read) {
            EXPECT_EQ(record.running_version, "16.35.1012");
        }
        const std::string events = folder_.events();
        if (*s.event != '\0') {
            EXPECT_THAT(events, HasSubstr(s.event));
            // Said once, though two values were taken from the query.
            EXPECT_EQ(events.find(s.event), events.rfind(s.event));
        } else {
            EXPECT_THAT(events, Not(HasSubstr("0000:05:00.0 the version")));
            EXPECT_THAT(events, Not(HasSubstr("did not end")));
        }
    }
}

// An adapter that answers but whose PCI identity cannot be read ends the
// run (the job ends it with status 1), why on standard error.
TEST_F(Inventory, UnreadableIdentityEndsTheRun) {
    bus_.functions.push_back({{"0000:05:00.0", "Mellanox Technologies", 0x15b3, 0x1017}, {}});
    tool_.answers["0000:05:00.0"] = answered("16.35.1012", image_psid);
    const built b = build();
    EXPECT_EQ(b.found.outcome, inventory_outcome::pci_identity_unreadable);
    EXPECT_TRUE(ends_the_run(b.found.outcome));
    EXPECT_THAT(b.err, HasSubstr("ERROR: could not open /fake/bus/0000:05:00.0/vendor (errno=2), "
                                 "fake_pci_bus\n\nFWUPG_ERROR: RC = 1\n"));
}

}  // namespace
}  // namespace zorbex::inprocess
