// The -d mode on a fake server: the discovery report it writes, the
// recommended actions, values the report cannot carry, what happens when
// nothing can be reported, the writer fails or the report cannot be saved,
// where the report goes when its path is not a file, and its permissions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The PSID that ties three sides together: the fake adapter answers it, the repository entry
// carries it and the expected report shows it. A board with another PSID, such as MT_0000000999
// below, finds no entry and is reported with an empty product and version and the action Nothing.
constexpr const char* example_psid = "MT_0000000123";

/// A repository entry for the example board.
repository_entry example_entry(std::string rom, std::string name = "Example adapter") {
    // The name must stay the same as the default product in device_values, which the expected
    // report takes for a board that matches this entry.
    return {.name = std::move(name),
            .devid = "1003",
            .psid = example_psid,
            .subdevid = "0061",
            .rom = std::move(rom),
            .fw_file = "example.bin"};
}

/// The example board (device 1003, subsystem 15B3/0061) at `address`.
void add_example_adapter(scenario& s, const std::string& address, const std::string& installed,
                         const std::string& psid = example_psid) {
    // These numbers are the hexadecimal forms of devid "1003" and subdevid "0061" in
    // example_entry, so change both places together. Each call appends a device, so a test that
    // wants its own set clears devices and adapters first.
    s.devices.push_back({.address = address, .device = 0x1003, .subsystem_device = 0x0061});
    // The adapter's answers are stored under the same address as the device. Assigning to this key
    // again changes what the firmware tool answers without adding a second device.
    s.adapters[address] = adapter_with_firmware(installed, psid);
}

/// -d on a server with SecureBoot off and the example adapter at 0000:05:00.0,
/// installed 2.30.8000, whose repository offers 2.42.5000.
scenario example_server() {
    // Tests start from this scenario and change only what they are about, so the defaults in
    // device_values have to describe the report of exactly this server.
    scenario s;
    s.args = {"-d"};
    s.mokutil = secure_boot_disabled();
    add_example_adapter(s, "0000:05:00.0", "2.30.8000");
    s.use_repository({example_entry("2.42.5000")});
    return s;
}

// Opens the root and the devices element and leaves both open. An expected report is this text,
// then one device_lines block per device in report order, then report_tail, which closes the two
// elements.
std::string report_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<qv_rom_discovery version=\"2.0.0.0\">\n"
           "    <type value=\"MELLANOX_NIC\"/>\n"
           "    <alt_name value=\"Tolvane\"/>\n"
           "    <version value=\"1.0.0\"/>\n"
           "    <takes_effect value=\"reboot\"/>\n"
           "    <devices>\n";
}
// A plain C string, so in a concatenation it needs a std::string on its left, which report_head()
// and device_lines() supply.
const char* const report_tail = "    </devices>\n</qv_rom_discovery>\n";

// The parts of a device block that differ between tests. The defaults describe the adapter of
// example_server, so device_lines({}) is its whole block. Nothing is derived from anything else
// here: a test that sets address 0000:81:00.1 must also set bus "0000:81" and function "1".
// Designated initializers have to follow the order of these fields.
struct device_values {
    std::string address = "0000:05:00.0";
    std::string bus = "0000:05";
    std::string device = "00";
    std::string function = "0";
    std::string product = "Example adapter";
    std::string psid = example_psid;
    std::string version = "2.42.5000";
    std::string active_version = "2.30.8000";
    std::string action = "upgrade";
};

// Pastes the values in as they are, without escaping, so a caller gives them as they stand in the
// file, for instance a tab as "&#9;". The vendor, device and subsystem ids are fixed text, so the
// block fits only boards made by add_example_adapter.
std::string device_lines(const device_values& v) {
    return "        <device>\n"
           "            <device_id value=\"" +
           v.address +
           "\"/>\n"
           "            <venid value=\"15B3\"/>\n"
           "            <devid value=\"1003\"/>\n"
           "            <subvenid value=\"15B3\"/>\n"
           "            <subdevid value=\"0061\"/>\n"
           "            <macaddress value=\"\"/>\n"
           "            <product_id value=\"" +
           v.product +
           "\"/>\n"
           "            <busnumber value=\"" +
           v.bus +
           "\"/>\n"
           "            <devicenumber value=\"" +
           v.device +
           "\"/>\n"
           "            <funcnumber value=\"" +
           v.function +
           "\"/>\n"
           "            <slotnumber value=\"\"/>\n"
           "            <nictype value=\"MELLANOX\"/>\n"
           "            <fw_item>\n"
           "                <type value=\"ROM\"/>\n"
           "                <firmware_id value=\"" +
           v.psid +
           "\"/>\n"
           "                <version value=\"" +
           v.version +
           "\"/>\n"
           "                <active_version value=\"" +
           v.active_version +
           "\"/>\n"
           "                <action value=\"" +
           v.action +
           "\"/>\n"
           "                <duration value=\"210\"/>\n"
           "                <message value=\"\"/>\n"
           "                <shared value=\"no\"/>\n"
           "            </fw_item>\n"
           "        </device>\n";
}

// Gives the content of a file the run left. A missing file records a failure that does not stop
// the test and yields an empty string, so the end iterator is not dereferenced and the caller's
// other checks still run.
std::string report_file(const run_result& r, const std::string& path = "nicdiscovery.xml") {
    auto found = r.work_files.find(path);
    EXPECT_NE(found, r.work_files.end()) << "no " << path << ": " << r;
    return found == r.work_files.end() ? "" : found->second;
}

/// The working directory's files other than the repository.
std::vector<std::string> work_names(const run_result& r) {
    // Searching backwards from position 0 can match only at the start of the path, so this is a
    // prefix test: "nic_fw/example.bin" is dropped, while a path with nic_fw/ further in would be
    // kept. The names keep the order of work_files, and ElementsAre in the tests depends on that
    // order.
    std::vector<std::string> names;
    for (const auto& [path, content] : r.work_files)
        if (path.rfind("nic_fw/", 0) != 0) names.push_back(path);
    return names;
}

TEST(DiscoveryReport, ExampleAdapterGivesTheExampleDocumentByteForByte) {
    run_result r = run_zorbex(example_server());
    EXPECT_EQ(r.exit_status, 0) << r;
    // The comparison is of the whole text, so a change of indentation, element order or line ends
    // in the report fails here as much as a wrong value does.
    EXPECT_EQ(report_file(r), report_head() + device_lines({}) + report_tail);
    EXPECT_EQ(r.out, banner_text()) << "console messages are quiet in this mode";
    EXPECT_THAT(strip_log_times(r.log), Not(HasSubstr("[ERROR]"))) << r;
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "nicdiscovery.xml"))
        << "nothing staged is left behind";
    // Looks at the last argument of each tool call, where the burn command "b" would stand. It
    // reads argv.back(), so each recorded call must have at least one argument.
    for (const tool_call& call : r.calls) EXPECT_NE(call.argv.back(), "b") << "nothing is burnt";
}

// One case of version choice: the version reported depends on offered alone, the action on how
// that version compares with installed. For example, 2.50.0 installed with 2.42.5000 as the
// highest offer gives "downgrade".
struct action_row {
    const char* name;
    std::string installed;
    std::vector<std::string> offered;  // repository versions, in repository order
    std::string version;               // the report's version value
    std::string action;
};
// GoogleTest prints the parameter of a failing test through this operator. Without it a struct is
// shown as raw bytes. It has to stay in the namespace of the row type to be found, as do the like
// operators below.
std::ostream& operator<<(std::ostream& os, const action_row& row) {
    return os << row.name;
}

class DiscoveryAction : public testing::TestWithParam<action_row> {};

TEST_P(DiscoveryAction, NamesTheHighestVersionAndComparesItWithTheInstalledOne) {
    const action_row& row = GetParam();
    scenario s = example_server();
    // Same key as in example_server, so the one adapter gets another installed version and the
    // device list stays as it was.
    s.adapters["0000:05:00.0"] = adapter_with_firmware(row.installed, example_psid);
    std::vector<repository_entry> entries;
    for (const std::string& rom : row.offered) entries.push_back(example_entry(rom));
    // A second call after the one in example_server. The row no_repository_entry relies on the new
    // list taking the place of the old one: were 2.42.5000 still offered, the action would be
    // "upgrade" and not "Nothing".
    s.use_repository(entries);
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    // The product name comes from the repository entry and not from the adapter, so with nothing
    // offered it is empty along with the version. The installed version is still reported.
    device_values expected{.product = row.offered.empty() ? "" : "Example adapter",
                           .version = row.version,
                           .active_version = row.installed,
                           .action = row.action};
    EXPECT_EQ(report_file(r), report_head() + device_lines(expected) + report_tail);
}

// Compared as text, "9.9.9" would rank above "10.0.0", "16.35.999" above "16.35.2000" and
// "2.9.700" above "2.10.0"; the rows fix the numeric order. In major_decides 3.0.0 outranks
// 2.99.99999 although its later parts are smaller. The lambda turns each row's name into part of
// the test name, so names must be unique in the suite and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryAction,
    testing::Values(
        action_row{
            "newer_offered", "2.30.8000", {"2.42.5000", "2.30.8000"}, "2.42.5000", "upgrade"},
        action_row{
            "equal_offered", "2.42.5000", {"2.42.5000", "2.30.8000"}, "2.42.5000", "rewrite"},
        action_row{"all_older", "2.50.0", {"2.42.5000", "2.30.8000"}, "2.42.5000", "downgrade"},
        action_row{"major_decides", "3.0.0", {"2.99.99999"}, "2.99.99999", "downgrade"},
        // The version named is the highest, the parts compared as numbers.
        action_row{"major_of_more_digits", "9.9.9", {"10.0.0", "9.9.9"}, "10.0.0", "upgrade"},
        action_row{"release_of_fewer_digits",
                   "16.35.1012",
                   {"16.35.2000", "16.35.999"},
                   "16.35.2000",
                   "upgrade"},
        action_row{"highest_is_installed", "2.10.0", {"2.10.0", "2.9.700"}, "2.10.0", "rewrite"},
        action_row{"no_repository_entry", "2.30.8000", {}, "", "Nothing"}),
    [](const testing::TestParamInfo<action_row>& info) { return info.param.name; });

// ---- Values the report cannot carry ----

/// The warning for a device whose values had characters replaced.
std::string replaced_warning(const std::string& address) {
    return "xml_discovery_report: A value of device " + address +
           " holds characters the report cannot carry; they are written as '?'\n";
}

// The PSID is a std::string so that it can hold a NUL byte. The field written is compared with the
// report as it stands, so it carries the escapes the XML library adds.
struct uncarried_row {
    const char* name;
    std::string psid;     // as the firmware tool answers it
    std::string written;  // the firmware_id value in the report, escaped
};
std::ostream& operator<<(std::ostream& os, const uncarried_row& row) {
    return os << row.name;
}

class DiscoveryUncarriedValue : public testing::TestWithParam<uncarried_row> {};

// A PSID that is not UTF-8 or holds characters XML does not allow: the whole
// report is written, each such byte or character as '?', with one warning.
TEST_P(DiscoveryUncarriedValue, IsWrittenWithQuestionMarksInAWholeReport) {
    const uncarried_row& row = GetParam();
    scenario s = example_server();
    s.adapters["0000:05:00.0"] = adapter_with_firmware("2.30.8000", row.psid);
    // With no entries in the repository the PSID finds no match, which is why product and version
    // are empty, the action is Nothing and the inventory logs its one error.
    s.repository_xml = repository_document({});
    s.work_files["nicdiscovery.xml"] = "the earlier report\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(
        report_file(r),
        report_head() +
            device_lines({.product = "", .psid = row.written, .version = "", .action = "Nothing"}) +
            report_tail);
    // The expected warning is worked out from the row itself. This holds only while no row has a
    // question mark of its own in psid, since that would be written unchanged and yet count as a
    // replacement here.
    const bool replaced = row.written.find('?') != std::string::npos;
    EXPECT_EQ(log_texts(r, warning_tag),
              replaced ? std::vector<std::string>{replaced_warning("0000:05:00.0")}
                       : std::vector<std::string>{})
        << r;
    EXPECT_THAT(log_texts(r, error_tag),
                ElementsAre("For 0000:05:00.0 no matching firmware file in XML\n"))
        << "the inventory's own error only: " << r;
    EXPECT_EQ(r.err, "") << "the XML library has nothing to complain about";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryUncarriedValue,
    testing::Values(uncarried_row{"c0_controls",
                                  "MT_\x01\x1b\x1f"
                                  "123",
                                  "MT_???123"},
                    uncarried_row{"nul",
                                  std::string("MT_\0"
                                              "123",
                                              7),
                                  "MT_?123"},
                    uncarried_row{"invalid_bytes", "MT_\xfe\xff\xc0\xc1\xf5", "MT_?????"},
                    uncarried_row{"lone_continuation", "\x80MT_\xbf", "?MT_?"},
                    uncarried_row{"cut_sequences",
                                  "MT_\xe2\x82"
                                  "1\xf0\x9f\x98",
                                  "MT_??1???"},
                    uncarried_row{"overlong", "MT_\xc0\xaf\xe0\x80\xaf", "MT_?????"},
                    uncarried_row{"surrogate", "MT_\xed\xa0\x80", "MT_???"},
                    uncarried_row{"beyond_unicode", "MT_\xf4\x90\x80\x80", "MT_????"},
                    uncarried_row{"noncharacters", "MT_\xef\xbf\xbe\xef\xbf\xbf", "MT_??"},
                    // What XML allows stays as it is (a tab escaped by the library).
                    uncarried_row{"allowed",
                                  "MT_\t\x7f\xc3\xa9\xc2\x85\xef\xbf\xbd\xf4\x8f\xbf\xbf",
                                  "MT_&#9;\x7f\xc3\xa9\xc2\x85\xef\xbf\xbd\xf4\x8f\xbf\xbf"}),
    [](const testing::TestParamInfo<uncarried_row>& info) { return info.param.name; });

// One warning per device, naming it, however many characters were replaced;
// devices whose values are whole get none.
TEST(DiscoveryReport, ReplacedCharactersAreWarnedOncePerDevice) {
    scenario s = example_server();
    s.devices.clear();
    s.adapters.clear();
    add_example_adapter(s, "0000:05:00.0", "2.30.8000", "MT_\x01\x02\xff");
    add_example_adapter(s, "0000:06:00.0", "2.30.8000");
    add_example_adapter(s, "0000:81:00.1", "2.30.8000", "\x1f");
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(
        report_file(r),
        report_head() +
            device_lines({.product = "", .psid = "MT_???", .version = "", .action = "Nothing"}) +
            device_lines({.address = "0000:06:00.0", .bus = "0000:06"}) +
            device_lines({.address = "0000:81:00.1",
                          .bus = "0000:81",
                          .function = "1",
                          .product = "",
                          .psid = "?",
                          .version = "",
                          .action = "Nothing"}) +
            report_tail);
    EXPECT_THAT(log_texts(r, warning_tag),
                ElementsAre(replaced_warning("0000:05:00.0"), replaced_warning("0000:81:00.1")))
        << r;
}

TEST(DiscoveryReport, ReportsEveryQueriedAdapterInInventoryOrder) {
    // The adapters are added as 81, 05, 06, 07 and 82, while the report is expected to list 05, 81
    // and 82: the order is by address, not by how the server lists them.
    scenario s = example_server();
    s.devices.clear();
    s.adapters.clear();
    add_example_adapter(s, "0000:81:00.1", "2.42.5000");
    add_example_adapter(s, "0000:05:00.0", "2.30.8000");
    // A Mellanox adapter whose query shows no PSID, and one of another maker.
    s.devices.push_back({.address = "0000:06:00.0"});
    // The answer holds a version line only. The adapter is therefore left out of the report and
    // named on the error output, and the run ends with status 2 although the report on the others
    // is still written. The device of vendor 0x8086 is passed over without a message.
    s.adapters["0000:06:00.0"] = {.query = {.out = query_line("FW Version", "2.30.8000")}};
    s.devices.push_back({.address = "0000:07:00.0", .vendor = 0x8086});
    // A board the repository does not know.
    add_example_adapter(s, "0000:82:00.0", "1.2.3", "MT_0000000999");
    run_result r = run_zorbex(s);

    // The adapter not read is named, and makes the report not whole.
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(r.err, "zorbex: Firmware version or PSID of 0000:06:00.0 could not be read\n") << r;
    EXPECT_EQ(report_file(r), report_head() + device_lines({}) +
                                  device_lines({.address = "0000:81:00.1",
                                                .bus = "0000:81",
                                                .function = "1",
                                                .active_version = "2.42.5000",
                                                .action = "rewrite"}) +
                                  device_lines({.address = "0000:82:00.0",
                                                .bus = "0000:82",
                                                .product = "",
                                                .psid = "MT_0000000999",
                                                .version = "",
                                                .active_version = "1.2.3",
                                                .action = "Nothing"}) +
                                  report_tail);
}

TEST(DiscoveryReport, NothingToReportLeavesTheEarlierReportUntouched) {
    // Each case changes the example server in its own way so that no adapter is left to report.
    // The function runs before the earlier report is put in place, so it may reset anything else
    // in the scenario.
    struct nothing_case {
        const char* name;
        std::function<void(scenario&)> server;
    };
    const nothing_case cases[] = {
        {"no Mellanox adapter",
         [](scenario& s) {
             s.adapters.clear();
             s.devices = {{.address = "0000:05:00.0", .vendor = 0x8086}};
         }},
        {"every query fails",
         [](scenario& s) { s.adapters["0000:05:00.0"] = {.query = cannot_open_device("x")}; }},
    };
    for (const nothing_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = example_server();
        c.server(s);
        s.work_files["nicdiscovery.xml"] = "the earlier report\n";
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_EQ(report_file(r), "the earlier report\n");
        // The log is still written, and a staged file left beside the report would show up as a
        // third name.
        EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "nicdiscovery.xml")) << r;
    }
}

TEST(DiscoveryReport, UnsavableReportIsLoggedWithItsPathAndFails) {
    // A path whose folder does not exist, and a folder given as the path with and without a
    // closing slash. A key ending in a slash in files stands for a folder, and work_names does not
    // list it after the run.
    struct unsavable_case {
        std::string path;
        std::map<std::string, std::string> files;
    };
    const unsavable_case cases[] = {
        {"no-such-folder/report.xml", {}},
        {"a-folder", {{"a-folder/", ""}}},
        {"a-folder/", {{"a-folder/", ""}}},
    };
    for (const unsavable_case& c : cases) {
        SCOPED_TRACE(c.path);
        scenario s = example_server();
        s.args = {"-d", c.path};
        s.work_files = c.files;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 2) << r;
        // The path is expected exactly as given on the command line, so "a-folder/" keeps its
        // slash in the message.
        EXPECT_THAT(strip_log_times(r.log),
                    HasSubstr("[ERROR]     xml_discovery_report: Failed to save " + c.path + "\n"))
            << r;
        EXPECT_THAT(work_names(r), ElementsAre("mstflint.log")) << "nothing is left behind";
    }
}

TEST(DiscoveryReport, SecondRunReplacesTheReport) {
    scenario s = example_server();
    s.args = {"-d", "reports/adapters.xml"};
    // The earlier content is longer than the new report, so writing over it without cutting it off
    // would leave a row of dots after the closing tag and fail the comparison.
    s.work_files["reports/adapters.xml"] =
        "an earlier report, longer than the new one: " + std::string(3000, '.') + "\n";
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(report_file(r, "reports/adapters.xml"),
              report_head() + device_lines({}) + report_tail);
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "reports/adapters.xml"));
}

// ---- A failing writer ----

#ifndef XML_WRITER_FAULT_LIBRARY
#error "XML_WRITER_FAULT_LIBRARY must name the library that makes a writer call fail"
#endif

// The count n in fault runs over the whole document, so it picks out one element or attribute by
// its place in the report.
struct writer_fault_row {
    const char* name;
    std::string fault;  // "function:n": the n-th call of the writer's function fails
    std::vector<std::string> errors;
};
std::ostream& operator<<(std::ostream& os, const writer_fault_row& row) {
    return os << row.name;
}

class DiscoveryWriterFault : public testing::TestWithParam<writer_fault_row> {};

// Whichever call of the writer fails, no report is saved: the earlier one
// stays as it was, and the run ends with status 2.
TEST_P(DiscoveryWriterFault, LeavesTheEarlierReportAndFails) {
    const writer_fault_row& row = GetParam();
    scenario s = example_server();
    s.work_files["nicdiscovery.xml"] = "the earlier report\n";
    // The variable may be unset, and a std::string must not be built from a null pointer, hence
    // the test below. Options already set are kept and the new one is added after them.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    s.environment = {
        {"LD_PRELOAD", XML_WRITER_FAULT_LIBRARY},
        {"ZORBEX_TEST_XML_WRITER_FAULT", row.fault},
        // The library comes before the sanitizer runtime in a sanitizer build.
        {"ASAN_OPTIONS",
         std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0"},
    };
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(report_file(r), "the earlier report\n");
    // The list is compared whole and in order, so an additional message fails the test as well as
    // a missing one.
    EXPECT_EQ(log_texts(r, error_tag), row.errors) << r;
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "nicdiscovery.xml")) << r;
}

const std::string not_saved = "xml_discovery_report: Failed to save nicdiscovery.xml\n";
const std::string not_ended = "Error at XmlTextWriterEndDocument\n";

// The counts follow the document order of the report. Start 3 is alt_name, after the root and
// type, and start 7 is the first device. Attribute 19 is firmware_id: 5 in the head, 12 from
// device_id to nictype, then type and firmware_id. End 26 closes device: 4 in the head, 12 device
// leaves, 8 in fw_item, fw_item itself, then device. Adding or removing an element in the report
// shifts these numbers. In no_writer the run still tries to end and save the document, so three
// errors are logged.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryWriterFault,
    testing::Values(
        writer_fault_row{
            "no_writer",
            "xmlNewTextWriterDoc:1",
            {"write_XML_start_elements: Error creating teh xml writer\n", not_ended, not_saved}},
        writer_fault_row{"root_leaf_start", "xmlTextWriterStartElement:3", {not_saved}},
        writer_fault_row{"device_start", "xmlTextWriterStartElement:7", {not_saved}},
        writer_fault_row{"firmware_id_attribute", "xmlTextWriterWriteAttribute:19", {not_saved}},
        writer_fault_row{"device_end", "xmlTextWriterEndElement:26", {not_saved}},
        writer_fault_row{"document_end", "xmlTextWriterEndDocument:1", {not_ended, not_saved}}),
    [](const testing::TestParamInfo<writer_fault_row>& info) { return info.param.name; });

// ---- Where the report goes ----

struct destination_row {
    const char* name;
    std::string path;
    std::map<std::string, std::string> links;
    std::set<std::string> fifos;
    std::map<std::string, std::string> files;
    bool saved;
    std::map<std::string, std::string> fifo_output;  // what each FIFO receives
};
std::ostream& operator<<(std::ostream& os, const destination_row& row) {
    return os << row.name;
}

class DiscoveryDestination : public testing::TestWithParam<destination_row> {};

// A path that names a device or a FIFO, directly or through a symbolic link,
// is written in place: no file is put where it was, and the link stays.
TEST_P(DiscoveryDestination, ThatIsNotAFileIsWrittenInPlace) {
    const destination_row& row = GetParam();
    scenario s = example_server();
    s.args = {"-d", row.path};
    s.work_links = row.links;
    s.work_fifos = row.fifos;
    s.work_files = row.files;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, row.saved ? 0 : 2) << r;
    if (row.saved) {
        EXPECT_THAT(log_texts(r, error_tag), IsEmpty()) << r;
    } else {
        EXPECT_THAT(log_texts(r, error_tag),
                    ElementsAre("xml_discovery_report: Failed to save " + row.path + "\n"))
            << r;
    }
    std::map<std::string, std::string> fifo_output = row.fifo_output;
    // Adds an empty output for each FIFO the row does not mention and leaves an entry already
    // there alone, so a row lists only FIFOs that receive something.
    for (const std::string& fifo : row.fifos) fifo_output.try_emplace(fifo, "");
    EXPECT_EQ(r.fifo_output, fifo_output) << r;
    // Links and FIFOs must come back exactly as they were set up. A report renamed over the path
    // would remove its name from these and add it to work_names.
    EXPECT_EQ(r.work_links, row.links) << r;
    EXPECT_EQ(r.work_fifos, row.fifos) << r;
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log")) << "nothing made or staged: " << r;
}

// The report for an unchanged example_server, shared by the tests from here on. It does not fit a
// scenario with other adapters or another repository.
const std::string whole_report = report_head() + device_lines({}) + report_tail;

// /dev/full can be opened but every write to it fails for want of space, so that row passes only
// if the result of writing is checked and not just that of opening. What goes to /dev/null cannot
// be read back, so there only the status, the log and the link are checked. The messages name the
// link given to -d, not its target.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryDestination,
    testing::Values(destination_row{.name = "fifo",
                                    .path = "report.fifo",
                                    .fifos = {"report.fifo"},
                                    .saved = true,
                                    .fifo_output = {{"report.fifo", whole_report}}},
                    destination_row{.name = "link_to_fifo",
                                    .path = "out.xml",
                                    .links = {{"out.xml", "pipes/report.fifo"}},
                                    .fifos = {"pipes/report.fifo"},
                                    .saved = true,
                                    .fifo_output = {{"pipes/report.fifo", whole_report}}},
                    destination_row{.name = "link_to_null",
                                    .path = "out.xml",
                                    .links = {{"out.xml", "/dev/null"}},
                                    .saved = true},
                    // A device that takes no write fails the save.
                    destination_row{.name = "link_to_full",
                                    .path = "out.xml",
                                    .links = {{"out.xml", "/dev/full"}},
                                    .saved = false},
                    destination_row{.name = "link_to_folder",
                                    .path = "out.xml",
                                    .links = {{"out.xml", "a-folder"}},
                                    .files = {{"a-folder/", ""}},
                                    .saved = false}),
    [](const testing::TestParamInfo<destination_row>& info) { return info.param.name; });

// The modes are octal, as the leading 0 says. A row with an earlier mode tests replacement, one
// without it a new file.
struct mode_row {
    const char* name;
    std::optional<unsigned> earlier;  // the mode of an earlier report; none: no report yet
    unsigned umask;
    unsigned written;
};
std::ostream& operator<<(std::ostream& os, const mode_row& row) {
    return os << row.name;
}

class DiscoveryReportMode : public testing::TestWithParam<mode_row> {};

// A report never lets group or others write it: a replaced one keeps its
// other read and write permissions (never one to run, setuid or setgid), a
// new one takes the umask's.
TEST_P(DiscoveryReportMode, NeverGrantsGroupOrOtherWrite) {
    const mode_row& row = GetParam();
    scenario s = example_server();
    s.umask = row.umask;
    if (row.earlier) {
        s.work_files["nicdiscovery.xml"] = "the earlier report\n";
        s.work_modes["nicdiscovery.xml"] = *row.earlier;
    }
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(report_file(r), whole_report);
    EXPECT_EQ(r.work_modes["nicdiscovery.xml"], row.written)
        << std::oct << r.work_modes["nicdiscovery.xml"] << " instead of " << row.written;
}

// A replaced report gets the earlier mode masked with 0644: 0775 gives 0644, 01640 gives 0640 and
// 0444 stays 0444. These rows run under umask 0, so the result comes from the earlier mode alone.
// A new report gets 0644 less the umask: 002 takes away nothing that 0644 holds, while 077 leaves
// 0600.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryReportMode,
    testing::Values(mode_row{"world_writable_earlier", 0666, 0, 0644},
                    mode_row{"group_writable_executable_earlier", 0775, 0, 0644},
                    mode_row{"setuid_setgid_program_earlier", 06755, 0, 0644},
                    mode_row{"sticky_earlier", 01640, 0, 0640},
                    mode_row{"private_earlier", 0600, 0, 0600},
                    mode_row{"read_only_earlier", 0444, 0, 0444},
                    mode_row{"new_under_umask_0", std::nullopt, 0, 0644},
                    mode_row{"new_under_umask_002", std::nullopt, 002, 0644},
                    mode_row{"new_under_umask_077", std::nullopt, 077, 0600}),
    [](const testing::TestParamInfo<mode_row>& info) { return info.param.name; });

// A symbolic link to a file stays a link: the file it names is replaced by
// the report, without group and other write.
TEST(DiscoveryReport, LinkToAFileStaysAndItsFileIsReplacedWithoutWritePermissionForOthers) {
    scenario s = example_server();
    s.work_links = {{"nicdiscovery.xml", "reports/shared.xml"}};
    s.work_files = {{"reports/shared.xml", "the earlier report\n"}};
    s.work_modes = {{"reports/shared.xml", 0666}};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    // The link must still have the same name and target, and the two checks after it look at the
    // file under the target's own name: 0666 loses write for group and others and becomes 0644.
    EXPECT_EQ(r.work_links, s.work_links) << r;
    EXPECT_EQ(r.work_files["reports/shared.xml"], whole_report);
    EXPECT_EQ(r.work_modes["reports/shared.xml"], 0644u);
    // Had the link been replaced by a regular file, the report would be listed under this name.
    EXPECT_EQ(r.work_files.count("nicdiscovery.xml"), 0u) << r;
}

}  // namespace
}  // namespace zorbex_e2e
