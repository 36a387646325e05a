// The -d mode on a fake server: the discovery report it writes, the
// recommended actions, and what happens when nothing can be reported or the
// report cannot be saved.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr const char* example_psid = "MT_0000000123";

/// A repository entry for the example board.
repository_entry example_entry(std::string rom, std::string name = "Example adapter") {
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
    s.devices.push_back({.address = address, .device = 0x1003, .subsystem_device = 0x0061});
    s.adapters[address] = adapter_with_firmware(installed, psid);
}

/// -d on a server with SecureBoot off and the example adapter at 0000:05:00.0,
/// installed 2.30.8000, whose repository offers 2.42.5000.
scenario example_server() {
    scenario s;
    s.args = {"-d"};
    s.mokutil = secure_boot_disabled();
    add_example_adapter(s, "0000:05:00.0", "2.30.8000");
    s.repository_xml = repository_document({example_entry("2.42.5000")});
    return s;
}

std::string report_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<qv_rom_discovery version=\"2.0.0.0\">\n"
           "    <type value=\"MELLANOX_NIC\"/>\n"
           "    <alt_name value=\"Tolvane\"/>\n"
           "    <version value=\"1.0.0\"/>\n"
           "    <takes_effect value=\"reboot\"/>\n"
           "    <devices>\n";
}
const char* const report_tail = "    </devices>\n</qv_rom_discovery>\n";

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

std::string report_file(const run_result& r, const std::string& path = "nicdiscovery.xml") {
    auto found = r.work_files.find(path);
    EXPECT_NE(found, r.work_files.end()) << "no " << path << ": " << r;
    return found == r.work_files.end() ? "" : found->second;
}

/// The working directory's files other than the repository.
std::vector<std::string> work_names(const run_result& r) {
    std::vector<std::string> names;
    for (const auto& [path, content] : r.work_files)
        if (path.rfind("nic_fw/", 0) != 0) names.push_back(path);
    return names;
}

TEST(DiscoveryReport, ExampleAdapterGivesTheExampleDocumentByteForByte) {
    run_result r = run_zorbex(example_server());
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(report_file(r), report_head() + device_lines({}) + report_tail);
    EXPECT_EQ(r.out, banner_text()) << "console messages are quiet in this mode";
    EXPECT_THAT(strip_log_times(r.log), Not(HasSubstr("[ERROR]"))) << r;
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "nicdiscovery.xml"))
        << "nothing staged is left behind";
    for (const tool_call& call : r.calls) EXPECT_NE(call.argv.back(), "b") << "nothing is burnt";
}

struct action_row {
    const char* name;
    std::string installed;
    std::vector<std::string> offered;  // repository versions, in repository order
    std::string version;               // the report's version value
    std::string action;
};
std::ostream& operator<<(std::ostream& os, const action_row& row) {
    return os << row.name;
}

class DiscoveryAction : public testing::TestWithParam<action_row> {};

TEST_P(DiscoveryAction, NamesTheHighestVersionAndComparesItWithTheInstalledOne) {
    const action_row& row = GetParam();
    scenario s = example_server();
    s.adapters["0000:05:00.0"] = adapter_with_firmware(row.installed, example_psid);
    std::vector<repository_entry> entries;
    for (const std::string& rom : row.offered) entries.push_back(example_entry(rom));
    s.repository_xml = repository_document(entries);
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    device_values expected{.product = row.offered.empty() ? "" : "Example adapter",
                           .version = row.version,
                           .active_version = row.installed,
                           .action = row.action};
    EXPECT_EQ(report_file(r), report_head() + device_lines(expected) + report_tail);
}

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

TEST(DiscoveryReport, ReportsEveryQueriedAdapterInInventoryOrder) {
    scenario s = example_server();
    s.devices.clear();
    s.adapters.clear();
    add_example_adapter(s, "0000:81:00.1", "2.42.5000");
    add_example_adapter(s, "0000:05:00.0", "2.30.8000");
    // A Mellanox adapter whose query shows no PSID, and one of another maker.
    s.devices.push_back({.address = "0000:06:00.0"});
    s.adapters["0000:06:00.0"] = {.query = {.out = query_line("FW Version", "2.30.8000")}};
    s.devices.push_back({.address = "0000:07:00.0", .vendor = 0x8086});
    // A board the repository does not know.
    add_example_adapter(s, "0000:82:00.0", "1.2.3", "MT_0000000999");
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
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
        EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "nicdiscovery.xml")) << r;
    }
}

TEST(DiscoveryReport, UnsavableReportIsLoggedWithItsPathAndFails) {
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
        EXPECT_THAT(strip_log_times(r.log),
                    HasSubstr("[ERROR]     xml_discovery_report: Failed to save " + c.path + "\n"))
            << r;
        EXPECT_THAT(work_names(r), ElementsAre("mstflint.log")) << "nothing is left behind";
    }
}

TEST(DiscoveryReport, SecondRunReplacesTheReport) {
    scenario s = example_server();
    s.args = {"-d", "reports/adapters.xml"};
    s.work_files["reports/adapters.xml"] =
        "an earlier report, longer than the new one: " + std::string(3000, '.') + "\n";
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(report_file(r, "reports/adapters.xml"),
              report_head() + device_lines({}) + report_tail);
    EXPECT_THAT(work_names(r), ElementsAre("mstflint.log", "reports/adapters.xml"));
}

}  // namespace
}  // namespace zorbex_e2e
