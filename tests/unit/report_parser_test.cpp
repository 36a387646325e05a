/*
 * Checks the reading of an XML discovery report into device records, and its refusal when the
 * layout, a value's length or the device count is wrong. Most tests build their input as text:
 * leaves() turns a value map into elements, device() wraps them, document() adds the root and
 * header, and read() hands the result to read_report(). A result carries either devices or a
 * refusal, whose line and event strings are compared word for word, so a change of wording in the
 * reader has to be repeated here. The last test instead writes a real file with
 * write_discovery_report() and reads it back through read_report_file().
 */
#include "jobs/discovery/report_parser.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "jobs/discovery/report_writer.h"
#include "support/xml_handles.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// Parsing stops at the fourth digit or at the first character that is not a hex digit, whichever
// comes first. So "15B30" gives 0x15B3 and "1g2" gives 0x1, while a leading space or minus sign
// stops it before any digit and gives 0, the same result as an empty text.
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

// The one spelling of a PCI function that names it: the tool takes others
// too, which would let one adapter pass as several.
TEST(ReportAddress, OnlyTheCanonicalFormOfAFunction) {
    // An empty canonical means the three parts are turned down rather than repaired.
    struct address_case {
        const char *bus, *device, *function;
        std::optional<std::string> canonical;
    };
    // The bus part carries the domain too: four hex digits, a colon, two hex digits. The device
    // takes exactly two digits and the function a single one from 0 to 7. Capitals are accepted
    // but lowered, so "0001:AF", "1F", "7" becomes "0001:af:1f.7". Padding is not trimmed:
    // "0000:005" has the same numeric value as "0000:05" and is still turned down.
    const address_case cases[] = {
        {"0000:05", "00", "0", "0000:05:00.0"}, {"0001:AF", "1F", "7", "0001:af:1f.7"},
        {"0000:0a", "00", "1", "0000:0a:00.1"}, {"05", "00", "0", std::nullopt},
        {"0000:005", "00", "0", std::nullopt},  {"00000:05", "00", "0", std::nullopt},
        {"0000-05", "00", "0", std::nullopt},   {"0000:05", "0", "0", std::nullopt},
        {"0000:05", "000", "0", std::nullopt},  {"0000:05", "00", "8", std::nullopt},
        {"0000:05", "00", "00", std::nullopt},  {"0000:05", "00", "", std::nullopt},
        {"0000:0g", "00", "0", std::nullopt},   {" 000:05", "00", "0", std::nullopt},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(std::string(c.bus) + " " + c.device + " " + c.function);
        EXPECT_EQ(canonical_pci_address(c.bus, c.device, c.function), c.canonical);
    }
}

/// Reads `document` as the -u mode reads a report named report.xml.
report_reading read(const std::string& document) {
    // XML_PARSE_NONET keeps the parser from fetching anything over the network. The reader is
    // destroyed when this function returns, so the reading must own all the text it gives back.
    unique_xml_reader reader(xmlReaderForMemory(document.data(), static_cast<int>(document.size()),
                                                nullptr, nullptr, XML_PARSE_NONET));
    // A function that returns a value cannot use the ASSERT macros, which return without one on
    // failure.
    EXPECT_TRUE(reader);
    return read_report(reader.get(), "report.xml");
}

/// The values of a device as the -d mode writes them; a test changes or
/// removes some of them.
using device_values = std::map<std::string, std::optional<std::string>>;

// The values are chosen so that a mix-up shows. The device_id ends in .0 while bus, device and
// function join to 0000:05:00.1, the two vendor ids differ in case, and "61" is shorter than four
// digits.
const device_values written_device = {
    {"device_id", "0000:05:00.0"},
    {"venid", "15b3"},
    {"devid", "1003"},
    {"subvenid", "15B3"},
    {"subdevid", "61"},
    {"macaddress", "00:02:c9:aa:bb:cc"},
    {"product_id", "Example"},
    {"busnumber", "0000:05"},
    {"devicenumber", "00"},
    {"funcnumber", "1"},
    {"slotnumber", ""},
    {"nictype", "MELLANOX"},
    {"type", "ROM"},
    {"firmware_id", "MT_0000000123"},
    {"version", "2.42.5000"},
    {"active_version", "2.30.8000"},
    {"action", "upgrade"},
    {"duration", "210"},
    {"message", ""},
    {"shared", "no"},
};

// Writes the elements in the order of names, not in the map's alphabetical order. Values go in
// raw, without XML escaping, which lets a test break out of the attribute with a quote of its own.
std::string leaves(const device_values& values, std::initializer_list<const char*> names) {
    std::string text;
    for (const char* name : names) {
        // A name that is not in the map makes at() throw, whereas a name mapped to nothing is
        // skipped below.
        const std::optional<std::string>& value = values.at(name);
        if (value) text += std::string("<") + name + " value=\"" + *value + "\"/>";
    }
    return text;
}

/// A device element with `values` (a value of nothing leaves the element out)
/// and `extra` at the end of its fw_item.
std::string device(device_values changes = {}, const std::string& extra = "") {
    device_values values = written_device;
    // A misspelt name in changes is added to the map but written nowhere, because the lists below
    // decide what is output; the test would then run on the unchanged device.
    for (auto& [name, value] : changes) values[name] = value;
    return "<device>" +
           leaves(values, {"device_id", "venid", "devid", "subvenid", "subdevid", "macaddress",
                           "product_id", "busnumber", "devicenumber", "funcnumber", "slotnumber",
                           "nictype"}) +
           "<fw_item>" +
           leaves(values, {"type", "firmware_id", "version", "active_version", "action", "duration",
                           "message", "shared"}) +
           extra + "</fw_item></device>";
}

// The header has type and version elements of its own, with the same names as leaves of a fw_item.
// The reader has to accept them here and must not take their values for a device's.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qv_rom_discovery version=\"2.0.0.0\">"
           "<type value=\"MELLANOX_NIC\"/><alt_name value=\"Tolvane\"/><version value=\"1.0.0\"/>"
           "<takes_effect value=\"reboot\"/><devices>" +
           body + "</devices></qv_rom_discovery>\n";
}

TEST(ReportReading, DeviceAsWrittenGivesItsRecord) {
    const report_reading reading = read(document(device()));
    // The streamed text is evaluated only when the assertion fails, that is, when there is a
    // refusal to dereference.
    ASSERT_FALSE(reading.refusal) << reading.refusal->event;
    ASSERT_EQ(reading.devices.size(), 1u);
    const report_device& r = reading.devices[0];
    EXPECT_EQ(r.interface_name, "0000:05:00.0");
    EXPECT_EQ(r.vendor_id, 0x15B3);
    EXPECT_EQ(r.device_id, 0x1003);
    EXPECT_EQ(r.subsystem_vendor_id, 0x15B3);
    EXPECT_EQ(r.subsystem_device_id, 0x0061);
    EXPECT_EQ(r.mac_address, "00:02:c9:aa:bb:cc");
    EXPECT_EQ(r.product_name, "Example");
    // Joined from busnumber, devicenumber and funcnumber, independently of device_id, which
    // supplies interface_name.
    EXPECT_EQ(r.bus_address, "0000:05:00.1");
    EXPECT_EQ(r.psid, "MT_0000000123");
    EXPECT_TRUE(r.selected);
    EXPECT_TRUE(r.images.empty()) << "the reader looks nothing up in the repository";
    EXPECT_EQ(r.firmware.version, "2.42.5000");
    EXPECT_EQ(r.firmware.active_version, "2.30.8000");
    EXPECT_TRUE(r.firmware.changes_version);
}

// The version pair stays 2.42.5000 over 2.30.8000 in every case, so changes_version has to follow
// the action and not a comparison: rewrite gives false although the versions differ, and downgrade
// is accepted although the new version is higher. A device with the action Nothing still gets a
// record, just an unselected one.
TEST(ReportReading, TheActionSelectsByItsWholeWord) {
    struct action_case {
        const char* action;
        bool selected, changes_version;
    };
    const action_case cases[] = {
        {"upgrade", true, true},
        {"downgrade", true, true},
        {"rewrite", true, false},
        {"Nothing", false, false},
    };
    for (const action_case& c : cases) {
        SCOPED_TRACE(c.action);
        const report_reading reading = read(document(device({{"action", c.action}})));
        ASSERT_FALSE(reading.refusal) << reading.refusal->event;
        EXPECT_EQ(reading.devices[0].selected, c.selected);
        EXPECT_EQ(reading.devices[0].firmware.changes_version, c.changes_version);
    }
}

// What the -d mode may write besides the usual: no version for an adapter
// the repository offers nothing, "n/a" for firmware it could not read, an
// address in upper case.
TEST(ReportReading, TakesWhatTheWriterMayWrite) {
    // An empty version passes here because the action is Nothing; with rewrite the same value is a
    // refusal. The third device shows that macaddress, device_id and message may be absent and
    // that an element with an unknown name is ignored.
    const report_reading reading =
        read(document(device({{"version", ""}, {"action", "Nothing"}}) +
                      device({{"busnumber", "0000:0A"}, {"active_version", "n/a"}}) +
                      device({{"busnumber", "0000:81"},
                              {"macaddress", std::nullopt},
                              {"device_id", std::nullopt},
                              {"message", std::nullopt}},
                             "<unknown_to_the_reader anything=\"1\"/>")));
    ASSERT_FALSE(reading.refusal) << reading.refusal->event;
    ASSERT_EQ(reading.devices.size(), 3u);
    EXPECT_FALSE(reading.devices[0].selected);
    EXPECT_EQ(reading.devices[1].bus_address, "0000:0a:00.1");
    EXPECT_EQ(reading.devices[1].firmware.active_version, "n/a");
    // An absent element leaves the field without a value, which differs from an element with an
    // empty value, read as an empty string.
    EXPECT_FALSE(reading.devices[2].interface_name);
    EXPECT_FALSE(reading.devices[2].mac_address);
}

// Every way of leaving the -d mode's layout refuses the whole report, with
// the device (by address when it has one, else by position) and the fault.
TEST(ReportReading, AnyOtherLayoutIsRefusedWhole) {
    struct refusal_case {
        const char* name;
        std::string body;
        std::string where_and_what;
    };
    // A valid device at 0000:06:00.1. Placed before a faulty one, it shows that devices already
    // read are dropped as well, and that positions count from 1: a bare device after it is "device
    // 2".
    const std::string second = device({{"busnumber", "0000:06"}});
    // Some faults come before the address in the text, yet the message must name the address. The
    // insert at 8 puts the action right after the eight characters of "<device>", ahead of
    // busnumber, and the refusal still says 0000:05:00.1. The position is used when no valid
    // address can be formed, as with a missing funcnumber or the bus "05". Other cases rely on raw
    // text: the quote in the "attribute beside value" case ends the value and starts a note
    // attribute, and "</fw_item><fw_item>" splits one item into two.
    const refusal_case cases[] = {
        {"action in capitals", second + device({{"action", "Upgrade"}}),
         "device 0000:05:00.1: the action \"Upgrade\" is none of upgrade, rewrite, downgrade, "
         "Nothing"},
        {"action as a sentence", device({{"action", "do not upgrade"}}),
         "device 0000:05:00.1: the action \"do not upgrade\" is none of upgrade, rewrite, "
         "downgrade, Nothing"},
        {"action misspelt", device({{"action", "upgarde"}}),
         "device 0000:05:00.1: the action \"upgarde\" is none of upgrade, rewrite, downgrade, "
         "Nothing"},
        {"empty action", device({{"action", ""}}),
         "device 0000:05:00.1: the action \"\" is none of upgrade, rewrite, downgrade, Nothing"},
        {"a second action", device({}, "<action value=\"Nothing\"/>"),
         "device 0000:05:00.1: the element \"action\" appears more than once"},
        {"an attribute beside value", device({{"action", "Nothing\" note=\"held: do not upgrade"}}),
         "device 0000:05:00.1: the element \"action\" carries other attributes than value"},
        {"another attribute name", "<device><venid v=\"15B3\"/></device>",
         "device 1: the element \"venid\" carries no value attribute"},
        {"action outside fw_item",
         device({{"action", std::nullopt}}).insert(8, "<action value=\"upgrade\"/>"),
         "device 0000:05:00.1: the element \"action\" stands outside fw_item"},
        {"address part inside fw_item", device({}, "<busnumber value=\"0000:07\"/>"),
         "device 0000:05:00.1: the element \"busnumber\" stands outside device"},
        {"action outside every device", second + "<action value=\"upgrade\"/>",
         "the element \"action\" stands outside every device"},
        {"fw_item outside every device", "<fw_item/>" + second,
         "the element \"fw_item\" stands outside every device"},
        {"two fw_items", device({}, "</fw_item><fw_item>"),
         "device 0000:05:00.1: the device holds more than one fw_item"},
        {"no fw_item", second + "<device/>", "device 2: the device holds no fw_item"},
        {"a device in a device", "<device>" + device() + "</device>",
         "device 0000:05:00.1: a device stands inside another device"},
        {"no action", device({{"action", std::nullopt}}),
         "device 0000:05:00.1: the element \"action\" is missing from its fw_item"},
        {"no function", device({{"funcnumber", std::nullopt}}),
         "device 1: the element \"funcnumber\" is missing from its device"},
        {"short address", device({{"busnumber", "05"}}),
         "device 1: the address \"05:00.1\" is not a PCI function's, such as 0000:05:00.0"},
        {"padded bus", device({{"busnumber", "0000:005"}}),
         "device 1: the address \"0000:005:00.1\" is not a PCI function's, such as 0000:05:00.0"},
        {"long domain", device({{"busnumber", "00000:05"}}),
         "device 1: the address \"00000:05:00.1\" is not a PCI function's, such as 0000:05:00.0"},
        {"another item type", device({{"type", "EFI"}}),
         "device 0000:05:00.1: the item type \"EFI\" is not ROM"},
        {"negative version", device({{"version", "-1.0.0"}}),
         "device 0000:05:00.1: the version \"-1.0.0\" is not a version"},
        {"two-part version", device({{"version", "16.35"}}),
         "device 0000:05:00.1: the version \"16.35\" is not a version"},
        {"no version to burn", device({{"version", ""}, {"action", "rewrite"}}),
         "device 0000:05:00.1: the action \"rewrite\" names no version"},
        {"installed version with a note", device({{"active_version", "16.35.0999 (n/a)"}}),
         "device 0000:05:00.1: the active_version \"16.35.0999 (n/a)\" is neither a version "
         "nor n/a"},
        {"installed version in capitals", device({{"active_version", "N/A"}}),
         "device 0000:05:00.1: the active_version \"N/A\" is neither a version nor n/a"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const report_reading reading = read(document(c.body));
        ASSERT_TRUE(reading.refusal);
        EXPECT_TRUE(reading.devices.empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A place within a device follows the report name after a comma, any other fault
        // after a colon.
        const std::string place = c.where_and_what.rfind("device ", 0) == 0
                                      ? "report.xml, " + c.where_and_what
                                      : "report.xml: " + c.where_and_what;
        EXPECT_EQ(reading.refusal->line, "zorbex: " + place + "; nothing was burnt\n");
        EXPECT_EQ(reading.refusal->event,
                  "read_discovery_report: " + place + "; nothing was burnt\n");
    }
}

// Both devices are faulty, the second through its short bus, but the refusal mentions just the
// first.
TEST(ReportReading, TheFirstFaultIsTheOneNamed) {
    const report_reading reading =
        read(document(device({{"action", "UPGRADE"}}) + device({{"busnumber", "05"}})));
    ASSERT_TRUE(reading.refusal);
    EXPECT_EQ(reading.refusal->line,
              "zorbex: report.xml, device 0000:05:00.1: the action \"UPGRADE\" is none of "
              "upgrade, rewrite, downgrade, Nothing; nothing was burnt\n");
}

// Length is judged before content: "upgrade" plus 4089 spaces is 4096 characters and no known
// action, yet it is refused as too long. The bus limit applies to the joined address: 15
// characters of bus plus the 5 of ":00.1" make 20, over the 19 allowed.
TEST(ReportReading, ValuesBeyondTheReaderLimitsRefuseTheReport) {
    struct limit_case {
        device_values changes;
        std::string refusal;  // empty: within the limits
    };
    const std::string long_bus = "0000:" + std::string(9, '0');  // 14 + ":00.1" = 19
    // These messages name the device by position even when its address is valid, and lack the
    // "nothing was burnt" ending of the layout refusals.
    const auto too_long = [](const char* what, int device, std::size_t limit) {
        return "read_discovery_report: The " + std::string(what) + " of device " +
               std::to_string(device) + " in report.xml is longer than " + std::to_string(limit) +
               " characters\n";
    };
    const limit_case cases[] = {
        {{{"firmware_id", std::string(499, 'P')}}, ""},
        {{{"firmware_id", std::string(500, 'P')}}, too_long("firmware_id", 2, 499)},
        {{{"action", "upgrade" + std::string(4089, ' ')}}, too_long("action", 2, 4095)},
        {{{"active_version", "1.0.0" + std::string(4091, '0')}},
         too_long("active_version", 2, 4095)},
        {{{"type", "ROM" + std::string(4093, ' ')}}, too_long("type", 2, 4095)},
        {{{"busnumber", long_bus + "0"}}, too_long("bus address", 2, 19)},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.refusal);
        // The valid device in front makes the tested one number 2.
        const report_reading reading =
            read(document(device({{"busnumber", "0000:06"}}) + device(c.changes)));
        if (c.refusal.empty()) {
            ASSERT_FALSE(reading.refusal) << reading.refusal->event;
        } else {
            ASSERT_TRUE(reading.refusal);
            EXPECT_EQ(reading.refusal->event, c.refusal);
            // A limit refusal fills in the event alone; the layout refusals fill in both texts.
            EXPECT_EQ(reading.refusal->line, "");
        }
    }
}

TEST(ReportReading, NotWellFormedOrTooManyDevices) {
    const std::string whole = document(device());
    // Half the text lacks the closing root tag, so the parser itself fails.
    report_reading reading = read(whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(reading.refusal);
    EXPECT_EQ(reading.refusal->event, "read_discovery_report: Failed to parse report.xml\n");

    std::string many;
    // The devices all share one address, but it is their number that is reported, one above the
    // limit of 50.
    for (int i = 0; i < 51; ++i) many += device();
    reading = read(document(many));
    ASSERT_TRUE(reading.refusal);
    EXPECT_EQ(reading.refusal->event,
              "read_discovery_report: report.xml holds 51 devices, more than 50\n");
}

// Captures what the writer writes in a temporary folder.
class ReportRoundTrip : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zorbex-reader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        log_ = event_log(unique_file(std::fopen((dir_ / "events.log").c_str(), "a")));
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        // Replace the log before deleting the folder that holds its file.
        log_ = event_log();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    event_log log_;
};

// The name and psid contain all five characters that XML escapes, so the writer's escaping and the
// reader's unescaping must cancel out exactly. The ids include leading zeros and letters.
TEST_F(ReportRoundTrip, WhatTheWriterWritesTheReaderReadsBack) {
    adapter a;
    a.query = query_state::read;
    a.interface_name = a.bus_address = "0001:af:1f.7";
    a.vendor_id = 0x15B3;
    a.device_id = 0xABCD;
    a.subsystem_vendor_id = 0x0001;
    a.subsystem_device_id = 0xF00D;
    a.product_name = "Quad <port> & \"more\" 'adapter'";
    a.psid = "MT_&<>\"'";
    a.installed_version = {16, 35, 1012};
    // The image has the installed version, 16.35.1012, so the writer's action is rewrite: the
    // device is selected and both versions read back the same.
    a.images = {{a.product_name, {16, 35, 1012}, {}}};
    const std::string path = (dir_ / "round-trip.xml").string();
    ASSERT_EQ(write_discovery_report({a}, path, log_), exit_status::success);

    const report_reading reading = read_report_file(path);
    ASSERT_FALSE(reading.refusal) << reading.refusal->event;
    ASSERT_EQ(reading.devices.size(), 1u);
    const report_device& r = reading.devices[0];
    EXPECT_EQ(r.interface_name, "0001:af:1f.7");
    EXPECT_EQ(r.bus_address, "0001:af:1f.7");
    EXPECT_EQ(r.vendor_id, 0x15B3);
    EXPECT_EQ(r.device_id, 0xABCD);
    EXPECT_EQ(r.subsystem_vendor_id, 0x0001);
    EXPECT_EQ(r.subsystem_device_id, 0xF00D);
    EXPECT_EQ(r.product_name, "Quad <port> & \"more\" 'adapter'");
    EXPECT_EQ(r.psid, "MT_&<>\"'");
    EXPECT_EQ(r.firmware.active_version, "16.35.1012");
    EXPECT_EQ(r.firmware.version, "16.35.1012");
    EXPECT_TRUE(r.selected) << "rewrite selects";
    // No MAC address was set above, and it comes back as a present but empty value.
    EXPECT_EQ(r.mac_address, "");
}

}  // namespace
}  // namespace zorbex
