/*
 * Checks how a discovery report in XML becomes device records, one reader node at a time. Tests
 * build a document from text helpers, pass it to the fixture's fill(), and look at the records
 * that come back. fill() sizes the record table first and then feeds nodes to fill_from_node until
 * the document ends or a value proves too long, so a test decides how many records the devices
 * meet. Messages go to a log file in a temporary folder and are read back from there. The last
 * test takes its document from the report writer, which ties both sides to one format.
 */
#include "jobs/discovery/report_reader.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jobs/discovery/report_writer.h"
#include "jobs/run.h"
#include "support/c_handles.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// The value is built from the hex digits at the start of the text and ends at the first other
// character or after four digits: "1g2" gives 1. A leading blank or minus sign ends it at once,
// unlike strtol, so " 15" and "-15" give 0.
TEST(ReportHexIdentifier, AtMostFourLeadingDigits) {
    const std::pair<const char*, int32_t> cases[] = {
        {"15B3", 0x15B3}, {"15b3", 0x15B3}, {"15", 0x15},   {"15B30", 0x15B3},
        {"", 0},          {"xyz", 0},       {"0061", 0x61}, {"fFfF", 0xFFFF},
        {"1g2", 0x1},     {" 15", 0},       {"-15", 0},     {"09aF", 0x09AF},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hex_prefix_value(text), value);
    }
}

// Captures the event log in a temporary file.
class ReportReading : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "zorbex-reader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        log_ = event_log(unique_file(std::fopen((dir_ / "events.log").c_str(), "a")));
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        // The log is replaced first, so that its file is let go before the folder is deleted.
        log_ = event_log();
        fs::remove_all(dir_);
    }

    // Reads through a second stream while log_ is still open, so it shows what has reached the
    // file by then.
    std::string log() {
        std::ifstream in(dir_ / "events.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the filling pass over `document` with `records` zeroed records.
    report_filling fill(const std::string& document, std::size_t records) {
        report_filling filling;
        // The table size is independent of the devices in the document, which lets a test see what
        // becomes of elements that have no record.
        filling.devices.assign(records, report_device{});
        unique_xml_reader reader(xmlReaderForMemory(
            document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET));
        EXPECT_TRUE(reader);
        int status = 0;
        // The overlong test stands first, so no further node is read once a value was too long. A
        // status of 1 means a node, 0 the end, and a negative one a parse error.
        while (filling.overlong.empty() && (status = xmlTextReaderRead(reader.get())) == 1)
            fill_from_node(reader.get(), filling, log_);
        // A pass that stopped early leaves the status at 1, so the end of the document can be
        // expected only when nothing was too long.
        if (filling.overlong.empty()) {
            EXPECT_EQ(status, 0) << "the document is well-formed";
        }
        return filling;
    }

    fs::path dir_;
    event_log log_;
};

// One device as the writer writes it, with these values.
std::string device(const std::string& action, const std::string& active_version = "2.30.8000",
                   const std::string& bus = "0000:05", const std::string& psid = "MT_0000000123") {
    // The address in device_id ends in function 0 but funcnumber is 1, so a bus address of
    // 0000:05:00.1 must come from the parts. The arguments go in unescaped and must be valid
    // inside an attribute.
    return "<device><device_id value=\"0000:05:00.0\"/><venid value=\"15b3\"/>"
           "<devid value=\"1003\"/><subvenid value=\"15B3\"/><subdevid value=\"61\"/>"
           "<macaddress value=\"00:02:c9:aa:bb:cc\"/><product_id value=\"Example adapter\"/>"
           "<busnumber value=\"" +
           bus +
           "\"/><devicenumber value=\"00\"/>"
           "<funcnumber value=\"1\"/><slotnumber value=\"3\"/><nictype value=\"MELLANOX\"/>"
           "<fw_item><type value=\"ROM\"/><firmware_id value=\"" +
           psid +
           "\"/>"
           "<version value=\"9.9.9\"/><active_version value=\"" +
           active_version +
           "\"/>"
           "<action value=\"" +
           action +
           "\"/><duration value=\"210\"/>"
           "<message value=\"\"/><shared value=\"no\"/></fw_item></device>";
}

// The header has a type and a version of its own, so the reader meets both names before the first
// device.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qv_rom_discovery version=\"2.0.0.0\">"
           "<type value=\"MELLANOX_NIC\"/><version value=\"1.0.0\"/><devices>" +
           body + "</devices></qv_rom_discovery>\n";
}

TEST_F(ReportReading, DeviceFillsItsRecord) {
    const report_filling filling = fill(document(device("upgrade")), 1);
    // The closing tag moved the index from 0 to 1, one past the last record.
    EXPECT_EQ(filling.idx, 1);
    const report_device& r = filling.devices[0];
    EXPECT_EQ(r.interface_name, "0000:05:00.0");
    EXPECT_EQ(r.vendor_id, 0x15B3);
    EXPECT_EQ(r.device_id, 0x1003);
    EXPECT_EQ(r.subsystem_vendor_id, 0x15B3);
    EXPECT_EQ(r.subsystem_device_id, 0x0061);
    EXPECT_EQ(r.mac_address, "00:02:c9:aa:bb:cc");
    EXPECT_EQ(r.product_name, "Example adapter");
    EXPECT_EQ(r.busnumber, "0000:05");
    EXPECT_EQ(r.devicenumber, "00");
    EXPECT_EQ(r.funcnumber, "1");
    EXPECT_EQ(r.psid, "MT_0000000123");
    EXPECT_EQ(r.installed_version.major, 2u);
    EXPECT_EQ(r.installed_version.minor, 30u);
    EXPECT_EQ(r.installed_version.release, 8000u);
    // Equality also rules out further flags. The parsed active version gives adapter_queried and
    // the action gives adapter_selected.
    EXPECT_EQ(r.flags, adapter_queried | adapter_selected);
    EXPECT_EQ(r.bus_address, "0000:05:00.1");
    EXPECT_TRUE(r.images.empty()) << "the reader looks nothing up in the repository";
    ASSERT_EQ(filling.devices.size(), 1u);
    EXPECT_EQ(filling.devices[0].firmware.version, "9.9.9");
    EXPECT_EQ(filling.devices[0].firmware.active_version, "2.30.8000");
    EXPECT_TRUE(filling.devices[0].firmware.changes_version);
    EXPECT_EQ(log(), "");
}

TEST_F(ReportReading, OnlyTheVersionOfAnItemNamesTheFirmware) {
    // The root's version comes first; a version outside the item, or after an
    // item written empty, is no device's firmware either.
    const report_filling filling =
        fill(document("<device><version value=\"5.5.5\"/><fw_item/><version value=\"6.6.6\"/>"
                      "<fw_item><type value=\"ROM\"/><action value=\"rewrite\"/></fw_item>"
                      "<version value=\"7.7.7\"/></device>" +
                      device("downgrade") + "<fw_item><version value=\"8.8.8\"/></fw_item>"),
             2);
    // In the first device 5.5.5 stands before any item, 6.6.6 after the empty one and 7.7.7 after
    // the closed one. 8.8.8 comes when the index is 2, which is already the table size.
    ASSERT_EQ(filling.devices.size(), 2u);
    EXPECT_FALSE(filling.devices[0].firmware.version);
    EXPECT_FALSE(filling.devices[0].firmware.active_version);
    EXPECT_FALSE(filling.devices[0].firmware.changes_version) << "a rewrite keeps the version";
    EXPECT_EQ(filling.devices[1].firmware.version, "9.9.9")
        << "past the last device nothing is filled";
    EXPECT_TRUE(filling.devices[1].firmware.changes_version);
    // An empty fw_item gives the reader no closing node, so counting it as opened would leave the
    // depth at 1 here.
    EXPECT_EQ(filling.fw_item_depth, 0);
}

TEST_F(ReportReading, ActionSelectsBySubstringCaseSensitively) {
    const std::pair<const char*, bool> cases[] = {
        {"upgrade", true},     {"rewrite", true},        {"downgrade", true},
        {"upgrade-now", true}, {"please rewrite", true}, {"Nothing", false},
        {"Upgrade", false},    {"UPGRADE", false},       {"", false},
        {"upgrad", false},
    };
    for (const auto& [action, selected] : cases) {
        SCOPED_TRACE(action);
        const report_filling filling = fill(document(device(action)), 1);
        // The flag is masked out because the default active version sets adapter_queried in these
        // rows as well.
        EXPECT_EQ((filling.devices[0].flags & adapter_selected) != 0, selected);
        EXPECT_EQ(filling.devices[0].bus_address, "0000:05:00.1")
            << "any action assembles the address";
    }
}

TEST_F(ReportReading, InstalledVersionNeedsARomItemAndSkipsNotAvailable) {
    const report_device not_available = fill(document(device("Nothing", "n/a")), 1).devices[0];
    EXPECT_EQ(not_available.flags, 0);
    EXPECT_EQ(not_available.installed_version.major + not_available.installed_version.minor +
                  not_available.installed_version.release,
              0u);
    EXPECT_EQ(log(), "");

    // Before any fw_item the current item type is the report's own type.
    const report_device no_item =
        fill(document("<device><active_version value=\"1.2.3\"/></device>"), 1).devices[0];
    // The header left MELLANOX_NIC as the current type, so version 1.2.3 is refused with a
    // message, whereas "n/a" above is passed over silently.
    EXPECT_EQ(no_item.flags, 0);
    EXPECT_EQ(no_item.installed_version.major, 0u);
    // The line is searched for in two pieces because the time stamp between the brackets changes
    // from run to run.
    EXPECT_NE(log().find("[ERROR]     ["), std::string::npos);
    EXPECT_NE(log().find("] read_FW_cur_version: Error Wrong image type\n"), std::string::npos);
}

TEST_F(ReportReading, AnyAttributeNameGivesTheValue) {
    const report_filling filling = fill(
        document("<device><venid v=\"15B3\"/><busnumber x=\"0000:81\"/><devicenumber a=\"00\"/>"
                 "<funcnumber b=\"0\"/><fw_item><type t=\"ROM\"/>"
                 "<active_version w=\"1.2.3\"/><action act=\"rewrite\"/></fw_item></device>"),
        1);
    EXPECT_EQ(filling.devices[0].vendor_id, 0x15B3);
    EXPECT_EQ(filling.devices[0].installed_version.release, 3u);
    EXPECT_EQ(filling.devices[0].flags, adapter_queried | adapter_selected);
    EXPECT_EQ(filling.devices[0].bus_address, "0000:81:00.0");
}

TEST_F(ReportReading, DeviceBoundaries) {
    // An empty-element device counts but does not move on: the next device
    // fills the same record and the last record stays empty.
    report_filling filling =
        fill(document("<device/>" + device("upgrade") + device("Nothing", "1.0.0", "0000:81")), 3);
    // Three devices but an index of 2: the empty one has no closing node, and the other two move
    // the index from 0 to 2.
    EXPECT_EQ(filling.idx, 2);
    EXPECT_EQ(filling.devices[0].bus_address, "0000:05:00.1");
    EXPECT_EQ(filling.devices[1].bus_address, "0000:81:00.1");
    EXPECT_EQ(filling.devices[2].flags, 0);
    EXPECT_FALSE(filling.devices[2].bus_address);

    // Elements before the first device fill the first record; those after the
    // last device have no record to fill.
    filling = fill(document("<venid value=\"15B3\"/><device><devid value=\"1003\"/></device>"
                            "<devid value=\"FFFF\"/><fw_item><type value=\"ROM\"/>"
                            "<firmware_id value=\"X\"/><active_version value=\"1.0.0\"/>"
                            "<action value=\"upgrade\"/></fw_item>"),
                   1);
    // The index is 0 before the first device opens, so the venid lands in the record that this
    // device then goes on filling.
    EXPECT_EQ(filling.devices[0].vendor_id, 0x15B3);
    // The closing tag has moved the index to 1, the table size, so the FFFF that follows is
    // dropped instead of replacing 0x1003.
    EXPECT_EQ(filling.devices[0].device_id, 0x1003);
    EXPECT_EQ(filling.devices[0].flags, 0);
    EXPECT_FALSE(filling.devices[0].psid);

    // No device at all: nothing to fill, nothing written anywhere.
    const std::string inner = device("upgrade").substr(8, device("upgrade").size() - 17);
    EXPECT_TRUE(fill(document(inner), 0).devices.empty());
}

TEST_F(ReportReading, ActionBeforeTheAddressPartsLeavesThemEmpty) {
    const report_filling filling =
        fill(document("<device><busnumber value=\"0000:05\"/><fw_item><action value=\"upgrade\"/>"
                      "</fw_item><devicenumber value=\"00\"/></device>"),
             1);
    // The address is put together when the action is read, from the parts known by then:
    // "0000:05", a colon, nothing, a point, nothing. The devicenumber that follows does not
    // rebuild it.
    EXPECT_EQ(filling.devices[0].bus_address, "0000:05:.");
}

TEST_F(ReportReading, ValuesBeyondTheReaderLimitsStopThePass) {
    struct limit_case {
        std::string body;
        const char* what;  // empty: within the limits
        std::size_t limit;
    };
    const std::string long_bus = "0000:" + std::string(9, '0');  // 14 + ":00.1" = 19
    // Rows stand on both sides of a limit. For the action, 7 letters and 4088 blanks make 4095 and
    // pass, and one more blank fails; the version reaches 4095 with 5 characters and 4090 zeros.
    // The type has just its failing side, 3 + 4093 = 4096. The bus address is measured after
    // assembly, and its failing row shows that an action which selects nothing is checked too.
    const limit_case cases[] = {
        {device("upgrade", "1.0.0", "0000:05", std::string(499, 'P')), "", 0},
        {device("upgrade", "1.0.0", "0000:05", std::string(500, 'P')), "firmware_id", 499},
        {device("upgrade" + std::string(4088, ' ')), "", 0},
        {device("upgrade" + std::string(4089, ' ')), "action", 4095},
        {device("upgrade", "1.0.0" + std::string(4090, '0')), "", 0},
        {device("upgrade", "1.0.0" + std::string(4091, '0')), "active_version", 4095},
        {"<device><fw_item><type value=\"ROM" + std::string(4093, ' ') + "\"/></fw_item></device>",
         "type", 4095},
        {device("upgrade", "1.0.0", long_bus), "", 0},
        {device("Nothing", "1.0.0", long_bus + "0"), "bus address", 19},
    };
    for (const limit_case& c : cases) {
        // Rows within the limits share an empty `what`, so the body size tells them apart.
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.body.size()));
        const report_filling filling = fill(document(c.body), 1);
        EXPECT_EQ(filling.overlong, c.what);
        EXPECT_EQ(filling.overlong_limit, c.limit);
        if (filling.overlong.empty()) {
            EXPECT_TRUE(filling.devices[0].flags & adapter_selected);
        } else {
            // When the pass stops, the field may be unset or filled; either way it must not exceed
            // its limit.
            EXPECT_LE(filling.devices[0].psid.value_or("").size(), 499u);
            EXPECT_LE(filling.devices[0].bus_address.value_or("").size(), 19u);
        }
    }
}

TEST_F(ReportReading, WhatTheWriterWritesTheReaderReadsBack) {
    adapter a;
    a.flags = adapter_queried;
    a.interface_name = a.bus_address = "0001:af:1f.7";
    a.vendor_id = 0x15B3;
    a.device_id = 0xABCD;
    a.subsystem_vendor_id = 0x0001;
    a.subsystem_device_id = 0xF00D;
    a.product_name = "Quad <port> & \"more\" 'adapter'";
    a.psid = "MT_&<>\"'";
    a.installed_version.major = 16;
    a.installed_version.minor = 35;
    a.installed_version.release = 1012;
    // The one image has the installed version, 16.35.1012, so the writer recommends a rewrite, and
    // that makes the reader select the adapter.
    a.images = {{a.product_name, {16, 35, 1012}, {}}};
    const std::string path = (dir_ / "round-trip.xml").string();
    ASSERT_EQ(write_discovery_report({a}, path, log_), 0);

    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    const report_filling filling = fill(text.str(), 1);
    const report_device& r = filling.devices[0];
    EXPECT_EQ(r.interface_name, "0001:af:1f.7");
    // The writer split this address into "0001:af", "1f" and "7", and the reader joined the parts
    // again.
    EXPECT_EQ(r.bus_address, "0001:af:1f.7");
    EXPECT_EQ(r.vendor_id, 0x15B3);
    EXPECT_EQ(r.device_id, 0xABCD);
    EXPECT_EQ(r.subsystem_vendor_id, 0x0001);
    EXPECT_EQ(r.subsystem_device_id, 0xF00D);
    EXPECT_EQ(r.product_name, "Quad <port> & \"more\" 'adapter'");
    EXPECT_EQ(r.psid, "MT_&<>\"'");
    EXPECT_EQ(r.installed_version.release, 1012u);
    EXPECT_EQ(r.flags, adapter_queried | adapter_selected) << "rewrite selects";
    // The adapter has no MAC address; it is written as an empty value and comes back as an empty
    // text, not as an unset one.
    EXPECT_EQ(r.mac_address, "");
}

}  // namespace
}  // namespace zorbex
