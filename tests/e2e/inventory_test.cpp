// The adapter inventory every mode starts from: enumeration, the firmware
// tool queries, the PCI identity, the repository lookup and the error file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"

namespace zorbex_e2e {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

using argv_list = std::vector<std::vector<std::string>>;

// Base scenario for the read-only tests. SecureBoot is reported as off because inventory_output()
// skips exactly the banner plus the secure-boot-off line, so another mokutil answer would shift
// the text it returns.
scenario report_run() {
    scenario s;
    s.args = {"-c"};
    s.mokutil = secure_boot_disabled();
    return s;
}

// Standard output from the adapter list on, with temporary names masked.
std::string inventory_output(const run_result& r) {
    // substr() throws when its start lies past the end, so the start is clamped: a run that
    // stopped early gives an empty string and a readable mismatch instead of an exception.
    return mask_temp_names(
        r.out.substr(std::min(r.out.size(), banner_text().size() + secure_boot_off_line.size())));
}

// The one error file the run left in /tmp.
std::string error_file(const run_result& r) {
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The test goes on
    // after a failed count, so the next line must not dereference begin() of an empty map.
    EXPECT_EQ(r.tmp_files.size(), 1u) << r;
    return r.tmp_files.empty() ? "" : r.tmp_files.begin()->second;
}

// The XXXXXX is what mask_temp_names() leaves of the real name, so this text matches masked output
// only.
const char* const error_file_hint =
    "\nIf PSID or FW_Version is not found for some interfaces, please check /tmp/dataXXXXXX\n\n";

// One row per device, not per function: 05:00.1 comes before 05:00.0 in the input, yet only
// function 0 is shown. The index is given after filtering and sorting, so it has no gaps.
TEST(Enumeration, ListsNetworkControllersOncePerDeviceInAddressOrder) {
    scenario s = report_run();
    auto device = [](std::string address, unsigned vendor, unsigned class_code) {
        return fake_pci_device{
            .address = std::move(address), .vendor = vendor, .class_code = class_code};
    };
    // The order is mixed on purpose: 0000:81:00.0 goes in first and must come out last, as [4].
    // The upper two bytes of the class code are class and subclass, so 0x0c0600 is listed while
    // 0x0c0330, of the same class 0x0c, is not.
    s.devices = {
        device("0000:81:00.0", 0x8086, 0x020000),  // Ethernet
        device("0000:05:00.1", 0x8086, 0x020000),  // second port of the next one
        device("0000:05:00.0", 0x8086, 0x020000),
        device("0000:0a:00.0", 0x1af4, 0x028000),  // other network controller
        device("0000:0b:00.0", 0x8086, 0x0c0600),  // InfiniBand serial bus
        device("0000:0c:00.0", 0x7777, 0x020700),  // InfiniBand, vendor unknown to the database
        device("0000:0d:00.0", 0x8086, 0x0c0330),  // USB: not listed
        device("0000:0e:00.0", 0x8086, 0x010802),  // storage: not listed
        device("0100:05:00.0", 0x8086, 0x020000),  // domain out of range: not listed
    };
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(inventory_output(r),
              std::string("List of Network Adapters detected on the Server.................\n"
                          "[0] 0000:05:00.0 Intel Corporation\n"
                          "[1] 0000:0a:00.0 Red Hat, Inc.\n"
                          "[2] 0000:0b:00.0 Intel Corporation\n"
                          "[3] 0000:0c:00.0 Vendor 7777\n"
                          "[4] 0000:81:00.0 Intel Corporation\n") +
                  error_file_hint +
                  "Interface 0000:05:00.0 is not Mellanox one.\n"
                  "Interface 0000:0a:00.0 is not Mellanox one.\n"
                  "Interface 0000:0b:00.0 is not Mellanox one.\n"
                  "Interface 0000:0c:00.0 is not Mellanox one.\n"
                  "Interface 0000:81:00.0 is not Mellanox one.\n");
    // None of the listed devices has the Mellanox vendor ID 15b3, so no firmware query may be
    // started for them.
    EXPECT_TRUE(r.calls.size() == 1) << "only mokutil ran: " << r;
    // error_file() also returns "" when there is no file at all; its own count check is what tells
    // a missing file from an empty one.
    EXPECT_EQ(error_file(r), "") << "the error file stays, also when empty";
}

// An empty inventory is not a failure of the run: the status stays 0 although standard error
// carries an FWUPG_ERROR.
TEST(Enumeration, NoNetworkControllerAtAll) {
    scenario s = report_run();
    s.devices = {{.address = "0000:0d:00.0", .vendor = 0x8086, .class_code = 0x0c0330}};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(inventory_output(r),
              std::string("NO Interface Found\n"
                          "List of Network Adapters detected on the Server.................\n") +
                  error_file_hint);
    // MatchesRegex must match the whole text, so nothing else may be on standard error. Source
    // name and line number are patterns, which keeps the test valid when the code moves.
    EXPECT_THAT(r.err, MatchesRegex("\n\nFWUPG_ERROR: get_interface_list filed RC = 1\n"
                                    "[a-z_]+\\.cpp,[0-9]+\n\n"));
}

// Every controller is listed, however many there are.
TEST(Enumeration, MoreThanAHundredControllers) {
    scenario s = report_run();
    // Buses start at 1 and indexes at 0, so index n belongs to bus n + 1: [99] is bus 100, printed
    // as 64 in hexadecimal, and [129] is bus 130, printed as 82.
    for (int bus = 1; bus <= 130; ++bus) {
        char address[16];
        std::snprintf(address, sizeof address, "0000:%02x:00.0", bus);
        s.devices.push_back({.address = address, .vendor = 0x8086});
    }
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.out, HasSubstr("[99] 0000:64:00.0 Intel Corporation\n"));
    EXPECT_THAT(r.out, HasSubstr("[129] 0000:82:00.0 Intel Corporation\n"));
    EXPECT_THAT(strip_log_times(r.log), Not(HasSubstr("[WARNING]"))) << r;
}

// A virtual function has no flash of its own: with ARI on device numbers of
// their own, two ports' virtual functions are not listed, queried or
// burnt, however many; their physical functions are.
TEST(Enumeration, VirtualFunctionsAreNotAdapters) {
    // Built by hand instead of with report_run(), since this test has to burn and so needs -s.
    scenario s;
    s.mokutil = secure_boot_disabled();
    s.args = {"-s"};
    s.add_adapter("0000:05:00.0", "16.35.1012");
    s.add_adapter("0000:06:00.0", "16.35.1012");
    for (const char* physical : {"0000:05", "0000:06"}) {
        // Numbers 8 to 71 run on past the eight functions of a device: 8 becomes 01.0 and 71
        // becomes 08.7. That gives 64 virtual functions per port, none of them on device number
        // 00, where the port itself sits.
        for (int function = 8; function < 8 + 64; ++function) {
            char address[16];
            std::snprintf(address, sizeof address, "%s:%02x.%d", physical, function / 8,
                          function % 8);
            // The link to the port's function 0 is the one thing in this entry that marks it as
            // virtual; the address alone looks like that of a separate device.
            s.devices.push_back(
                {.address = address, .physical_function = std::string(physical) + ":00.0"});
        }
    }
    // Newer than the 16.35.1012 on both ports, so each of them is due for a burn.
    s.repository_xml = repository_document({{.rom = "16.35.2000", .fw_file = "fw.bin"}});
    s.repository_files["fw.bin"] = "image";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    // This loop would also pass with no calls at all; the count after it closes that gap.
    for (const std::vector<std::string>& argv : r.argvs_of("mstflint"))
        EXPECT_THAT(argv, testing::Contains(testing::AnyOf("0000:05:00.0", "0000:06:00.0"))) << r;
    EXPECT_EQ(r.argvs_of("mstflint").size(), 6u)
        << "two queries, two burns and the two queries after them: " << r;
    EXPECT_THAT(strip_log_times(r.log), Not(HasSubstr("[ERROR]"))) << r;
}

TEST(AdapterQuery, QueriesBothValuesAtOnceAndReadsIdentityFromSysfs) {
    scenario s = report_run();
    // Both IDs differ from the default board, so the identity checked further down must come from
    // this device's own values.
    s.devices = {{.address = "0000:05:00.0", .device = 0x1003, .subsystem_device = 0x0061}};
    s.adapters["0000:05:00.0"] = adapter_with_firmware("2.30.8000", "MT_0000000123");
    s.repository_xml = repository_document({});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    // The whole list is compared, so a second query for the PSID alone would fail here.
    EXPECT_EQ(r.argvs_of("mstflint"),
              (argv_list{{"./nic_fw/mstflint", "-d", "0000:05:00.0", "q"}}));
    // The same subsystem ID is printed in two forms: 61 without padding in the DEVICE INFO line,
    // and 0061, padded to four upper-case digits, in pciIdString.
    EXPECT_THAT(inventory_output(r),
                testing::StartsWith(
                    std::string("List of Network Adapters detected on the Server.................\n"
                                "[0] 0000:05:00.0 Mellanox Technologies\n") +
                    error_file_hint +
                    "\nMellanox card info for 0000:05:00.0 = FW_VERSION 2.30.8000, BUS_INFO "
                    "0000:05:00.0, PSID MT_0000000123\n"
                    "0000:05:00.0\n"
                    "DEVICE INFO---------->15b3 1003 15b3 61\n"
                    "pciIdString-------------->15B3-1003-15B3-0061-MT_0000000123\n\n"));
    // An adapter without an image in the repository is logged as an error, but the status checked
    // above is still 0.
    EXPECT_EQ(strip_log_times(r.log),
              "[ERROR]     For 0000:05:00.0 no matching firmware file in XML\n\n");
}

// What the tool prints decides what is read, line by line.
TEST(AdapterQuery, OddToolOutputs) {
    struct output_case {
        const char* name;
        std::string output;
        bool queried;  // the adapter gets a report block
        std::string shown_version, shown_psid;
    };
    // An empty PSID still counts as read, while a missing version line or a PSID of 50 characters
    // makes the whole adapter unread, even when the other value was fine.
    const output_case cases[] = {
        {"lower-case labels", "fw version: 1.2.3\npsid: AB_0000000001\n", true, "1.2.3",
         "AB_0000000001"},
        {"last line without line end", "FW Version: 1.2.3\nPSID: AB", true, "1.2.3", "AB"},
        {"empty PSID line", "FW Version: 1.2.3\nPSID:\n", true, "1.2.3", ""},
        {"empty PSID at the very end", "FW Version: 1.2.3\nPSID:", true, "1.2.3", ""},
        {"no version line", "PSID: AB_0000000001\n", false, "", ""},
        {"nothing useful", "-E- Cannot open Device: 0000:05:00.0. MFE_CR_ERROR\n", false, "", ""},
        {"PSID too long for a value", "FW Version: 1.2.3\nPSID: " + std::string(50, 'P') + "\n",
         false, "", ""},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = report_run();
        s.devices = {{.address = "0000:05:00.0"}};
        s.adapters["0000:05:00.0"].query = {.out = c.output};
        s.repository_xml = repository_document({});
        run_result r = run_zorbex(s);
        // An adapter not read makes the report of the installed firmware not whole.
        EXPECT_EQ(r.exit_status, c.queried ? 0 : 2) << r;
        EXPECT_EQ(r.err, c.queried ? ""
                                   : "zorbex: Firmware version or PSID of 0000:05:00.0 could not "
                                     "be read\n")
            << r;
        if (c.queried) {
            // With an empty PSID the expected line ends in "PSID " and the line end, so the blank
            // after the label has to stay.
            EXPECT_THAT(r.out, HasSubstr("Mellanox card info for 0000:05:00.0 = FW_VERSION " +
                                         c.shown_version + ", BUS_INFO 0000:05:00.0, PSID " +
                                         c.shown_psid + "\n"));
            EXPECT_THAT(r.out, HasSubstr(" PCI-ID"));
        } else {
            EXPECT_THAT(r.out, Not(HasSubstr("Mellanox card info")));
            EXPECT_THAT(r.out, Not(HasSubstr(" PCI-ID")));
            EXPECT_THAT(mask_temp_names(error_file(r)),
                        HasSubstr("\n\nFWUPG_ERROR: PSID or FW_Version is not found for "
                                  "0000:05:00.0 interface\n"));
        }
    }
}

// Both adapters must be tried: the first failure does not end the run, and each adapter gets its
// own line on standard error.
TEST(AdapterQuery, EveryAdapterFailingFillsTheErrorFile) {
    scenario s = report_run();
    s.devices = {{.address = "0000:05:00.0"}, {.address = "0000:06:00.0"}};
    s.repository_xml = repository_document({});
    run_result r = run_zorbex(s);  // the tool cannot open either device
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(r.err,
              "zorbex: Firmware version or PSID of 0000:05:00.0 could not be read\n"
              "zorbex: Firmware version or PSID of 0000:06:00.0 could not be read\n");
    // This block is expected twice for each adapter, ahead of the line naming it, and all text on
    // the first adapter comes before that on the second.
    const std::string failure =
        "\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\n[a-z_]+\\.cpp,[0-9]+\n\n";
    EXPECT_THAT(error_file(r),
                MatchesRegex(failure + failure +
                             "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:05:00.0 "
                             "interface\n" +
                             failure + failure +
                             "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:06:00.0 "
                             "interface\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(" PCI-ID")));
}

// Unlike a failed firmware query, which ends in status 2 after the other adapters were handled, an
// unreadable identity file stops the run with status 1.
TEST(AdapterQuery, MissingIdentityFileIsFatal) {
    scenario s = report_run();
    s.add_adapter("0000:05:00.0", "16.35.1012");
    s.devices[0].missing_files = {"subsystem_device"};
    // An empty repository is supplied because a missing one also ends in status 1 and would hide
    // which failure was met.
    s.repository_xml = repository_document({});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_THAT(r.err, MatchesRegex("ERROR: could not open "
                                    "/sys/bus/pci/devices/0000:05:00.0/subsystem_device "
                                    "\\(errno=2\\), [a-z_]+\\.cpp,[0-9]+"
                                    "\n\nFWUPG_ERROR: RC = 1\n[a-z_]+\\.cpp,[0-9]+\n\n"))
        << "one empty line between the two messages";
    // The identity line is printed only after its values were read, so no partial one may appear.
    EXPECT_THAT(r.out, Not(HasSubstr("DEVICE INFO")));
}

TEST(Repository, MissingFileEndsTheRun) {
    scenario s = report_run();
    s.add_adapter("0000:05:00.0", "16.35.1012");
    run_result r = run_zorbex(s);  // no NICFWData.xml
    EXPECT_EQ(r.exit_status, 1) << r;
    // The tag, the bracketed local time, the text with its own line end.
    EXPECT_THAT(r.log,
                MatchesRegex("\\[ERROR\\]     \\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} "
                             "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\\] "
                             "Unable to open nic_fw/NICFWData\\.xml\n\n"));
    // Standard error gets the message without the time and with a single line end, whereas the log
    // entry above ends in two.
    EXPECT_EQ(r.err, "ERROR: Unable to open nic_fw/NICFWData.xml\n");
    // The adapter's identity is printed before the repository is opened, and nothing may follow it
    // on standard output once that fails.
    EXPECT_THAT(r.out, testing::EndsWith("pciIdString-------------->15B3-1017-15B3-0006-"
                                         "MT_0000000008\n\n"));
}

}  // namespace
}  // namespace zorbex_e2e
