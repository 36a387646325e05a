/*
 * Holds the discovery report writer to what a run leaves on disk: the document's bytes, the event
 * log and the names in the folder. Fixture tests build adapters in memory, write them into a fresh
 * folder and read the files back. The expected text comes from two helpers whose fixed values
 * mirror the example adapter, so adapter and text have to change together. The last two tests need
 * no files: they run tables of cases through the functions that split a bus address and that
 * choose the offered version and the action.
 */
#include "jobs/discovery/report_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "jobs/run.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// Carries installed versions as well as offered ones, so that test tables can write both as plain
// triples such as {2, 42, 5000}.
struct offered_version {
    uint32_t maj, min, rel;
};

// A queried adapter with this installed version and these repository versions.
adapter queried_adapter(offered_version installed, std::initializer_list<offered_version> offered) {
    adapter a;
    // The query state decides whether the writer reports an adapter, so one built here appears in
    // the report until a test changes the state.
    a.query = query_state::read;
    a.installed_version.major = installed.maj;
    a.installed_version.minor = installed.min;
    a.installed_version.release = installed.rel;
    // The version stands between two other members of an image, which stay empty here;
    // example_adapter fills in the name and file of its image afterwards.
    for (const offered_version& v : offered) a.images.push_back({{}, {v.maj, v.min, v.rel}, {}});
    return a;
}

// The example adapter: 0000:05:00.0, 15B3/1003/15B3/0061, PSID MT_0000000123,
// installed 2.30.8000, one repository entry "Example adapter" at 2.42.5000.
adapter example_adapter() {
    adapter a = queried_adapter({2, 30, 8000}, {{2, 42, 5000}});
    a.interface_name = "0000:05:00.0";
    a.bus_address = "0000:05:00.0";
    a.vendor_id = 0x15B3;
    a.device_id = 0x1003;
    a.subsystem_vendor_id = 0x15B3;
    a.subsystem_device_id = 0x0061;
    // The report takes product_id from the adapter's product_name, not from the image: the test of
    // the length limit changes the former alone and expects to find its value.
    a.product_name = a.images[0].name = "Example adapter";
    a.images[0].file = "example.bin";
    a.psid = "MT_0000000123";
    return a;
}

// The address and its three parts vary; the other values are those of example_adapter as the
// report writes them, for instance 0x0061 as the four digits "0061". The text therefore fits only
// adapters that keep the example's ids, versions, PSID and product name.
std::string device_lines(const std::string& address, const std::string& bus,
                         const std::string& device, const std::string& function) {
    return "        <device>\n"
           "            <device_id value=\"" +
           address +
           "\"/>\n"
           "            <venid value=\"15B3\"/>\n"
           "            <devid value=\"1003\"/>\n"
           "            <subvenid value=\"15B3\"/>\n"
           "            <subdevid value=\"0061\"/>\n"
           "            <macaddress value=\"\"/>\n"
           "            <product_id value=\"Example adapter\"/>\n"
           "            <busnumber value=\"" +
           bus +
           "\"/>\n"
           "            <devicenumber value=\"" +
           device +
           "\"/>\n"
           "            <funcnumber value=\"" +
           function +
           "\"/>\n"
           "            <slotnumber value=\"\"/>\n"
           "            <nictype value=\"MELLANOX\"/>\n"
           "            <fw_item>\n"
           "                <type value=\"ROM\"/>\n"
           "                <firmware_id value=\"MT_0000000123\"/>\n"
           "                <version value=\"2.42.5000\"/>\n"
           "                <active_version value=\"2.30.8000\"/>\n"
           "                <action value=\"upgrade\"/>\n"
           "                <duration value=\"210\"/>\n"
           "                <message value=\"\"/>\n"
           "                <shared value=\"no\"/>\n"
           "            </fw_item>\n"
           "        </device>\n";
}

// The text in `devices` goes in as it stands, so it must consist of complete device blocks that
// end in a line break. Tests compare the whole string, which makes indentation and line breaks
// part of the expectation.
std::string report_document(const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<qv_rom_discovery version=\"2.0.0.0\">\n"
           "    <type value=\"MELLANOX_NIC\"/>\n"
           "    <alt_name value=\"Tolvane\"/>\n"
           "    <version value=\"1.0.0\"/>\n"
           "    <takes_effect value=\"reboot\"/>\n"
           "    <devices>\n" +
           devices +
           "    </devices>\n"
           "</qv_rom_discovery>\n";
}

std::string file_text(const fs::path& path) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty
    // string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the writer in a fresh folder, the event log captured.
class ReportWriter : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorbex-writer-XXXXXX").string();
        // mkdtemp writes the unique name over the six X in place, so the pattern has to be a
        // writable string and is used as the folder only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        log_path_ = dir_ / "events.log";
        open_log();
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        // Replaces the open log with an empty one before the folder that holds its file is
        // removed.
        log_ = event_log();
        fs::remove_all(dir_);
    }

    // Opens whatever log_path_ names at the moment, creating the file if need be. A test that
    // wants one log per case sets log_path_ first and then calls this; the earlier logs stay in
    // the folder.
    void open_log() { log_ = event_log(unique_file(std::fopen(log_path_.c_str(), "a"))); }
    exit_status write(const std::vector<adapter>& adapters, const fs::path& report) {
        return write_discovery_report(adapters, report.string(), log_);
    }
    std::string log() { return file_text(log_path_); }
    // The names in the folder besides the event log.
    std::vector<std::string> folder_names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != log_path_) names.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting makes the names comparable with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path log_path_;
    event_log log_;
};

TEST_F(ReportWriter, ExampleAdapterGivesTheExampleDocumentByteForByte) {
    ASSERT_EQ(write({example_adapter()}, dir_ / "nicdiscovery.xml"), exit_status::success);
    EXPECT_EQ(file_text(dir_ / "nicdiscovery.xml"),
              report_document(device_lines("0000:05:00.0", "0000:05", "00", "0")));
    EXPECT_EQ(log(), "");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"nicdiscovery.xml"})
        << "no staging file is left behind";
}

TEST_F(ReportWriter, ReportsQueriedAdaptersOnlyInInventoryOrder) {
    adapter second = example_adapter();
    second.interface_name = second.bus_address = "0000:81:00.1";
    adapter not_mellanox;  // all zero, no flags
    adapter no_psid = example_adapter();
    // The copy keeps the example's PSID and versions, so the query state alone has to keep it out
    // of the report.
    no_psid.query = query_state::not_asked;
    no_psid.interface_name = no_psid.bus_address = "0000:06:00.0";

    // The skipped adapters stand before and between the reported ones, so the result also shows
    // that a skipped adapter doesn't end the report.
    ASSERT_EQ(write({not_mellanox, example_adapter(), no_psid, second}, dir_ / "r.xml"),
              exit_status::success);
    EXPECT_EQ(file_text(dir_ / "r.xml"),
              report_document(device_lines("0000:05:00.0", "0000:05", "00", "0") +
                              device_lines("0000:81:00.1", "0000:81", "00", "1")));
}

TEST_F(ReportWriter, ValuesAreEscapedAndMissingTextsWrittenEmpty) {
    // With no offered versions the version is empty and the action "Nothing"; the ids stay zero
    // and come out as "0000", not as empty text.
    adapter a = queried_adapter({1, 2, 3}, {});
    a.product_name = "A&B <\"adapter\">";
    a.mac_address = "00:02:c9:aa:bb:cc";
    ASSERT_EQ(write({a}, dir_ / "r.xml"), exit_status::success);
    const std::string report = file_text(dir_ / "r.xml");
    for (const char* line : {
             "            <device_id value=\"\"/>\n",
             "            <venid value=\"0000\"/>\n",
             "            <macaddress value=\"00:02:c9:aa:bb:cc\"/>\n",
             "            <product_id value=\"A&amp;B &lt;&quot;adapter&quot;&gt;\"/>\n",
             "            <busnumber value=\"\"/>\n",
             "            <devicenumber value=\"\"/>\n",
             "            <funcnumber value=\"\"/>\n",
             "                <firmware_id value=\"\"/>\n",
             "                <version value=\"\"/>\n",
             "                <active_version value=\"1.2.3\"/>\n",
             "                <action value=\"Nothing\"/>\n",
         }) {
        SCOPED_TRACE(line);
        EXPECT_NE(report.find(line), std::string::npos) << report;
    }
}

// Characters the report cannot carry are replaced before the cut, so that
// the cut falls between whole characters and a replacement that fits stays.
TEST_F(ReportWriter, ValuesAreCutAtTheirLimitAfterReplacement) {
    // The limit is 4095 bytes. A two-byte character after 4094 bytes would end at 4096, so it is
    // dropped whole and 4094 remain. A three-byte noncharacter at the same place first becomes one
    // '?', ends at 4095 and stays.
    const std::string n4094(4094, 'n'), n4095(4095, 'n');
    struct cut_case {
        const char* name;
        std::string value;
        std::string written;
        bool warned;
    };
    const cut_case cases[] = {
        {"longer", std::string(5000, 'n'), n4095, false},
        {"character across the limit", n4094 + "\xc3\xa9", n4094, false},
        {"four-byte character across the limit", n4094 + "\xf0\x9f\x98\x80", n4094, false},
        {"continuation bytes only", std::string(5000, '\x80'), std::string(4095, '?'), true},
        {"noncharacter replaced to fit", n4094 + "\xef\xbf\xbe", n4094 + "?", true},
        {"replacement beyond the limit", n4095 + "\x01", n4095, false},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference points into the array, so the subtraction gives the case's index. A log
        // per case keeps one case's warning from counting for the next.
        log_path_ = dir_ / ("events-" + std::to_string(&c - cases) + ".log");
        open_log();
        adapter a = example_adapter();
        a.product_name = c.value;
        ASSERT_EQ(write({a}, dir_ / "r.xml"), exit_status::success) << log();
        const std::string report = file_text(dir_ / "r.xml");
        // The closing quote belongs to the searched text, so a value even one byte too long is not
        // found.
        EXPECT_NE(report.find("<product_id value=\"" + c.written + "\"/>"), std::string::npos);
        // Compares found with expected, which also catches a warning too many: a bad character
        // beyond the cut, as in the last case, must not be logged.
        EXPECT_EQ(log().find("xml_discovery_report: A value of device 0000:05:00.0 holds "
                             "characters the report cannot carry; they are written as '?'\n") !=
                      std::string::npos,
                  c.warned)
            << log();
    }
}

TEST_F(ReportWriter, SecondRunReplacesTheReportAndKeepsItsPermissions) {
    const fs::path report = dir_ / "nicdiscovery.xml";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // report is written. Its length would leave a visible tail if the new report merely overwrote
    // the beginning.
    std::ofstream(report) << "an earlier report that is longer than the new one will be, "
                          << std::string(5000, 'x');
    ASSERT_EQ(::chmod(report.c_str(), 0640), 0);
    ASSERT_EQ(write({example_adapter()}, report), exit_status::success);
    EXPECT_EQ(file_text(report),
              report_document(device_lines("0000:05:00.0", "0000:05", "00", "0")));
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, and drops the file type
    // that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"nicdiscovery.xml"});
}

TEST_F(ReportWriter, UnsavableReportIsLoggedWithItsPathAndFails) {
    fs::create_directory(dir_ / "existing-folder");
    const fs::path cases[] = {
        dir_ / "no-such-folder" / "nicdiscovery.xml",  // the folder does not exist
        dir_ / "existing-folder",                      // a folder stands where the file would
        dir_ / "existing-folder/",
    };
    for (const fs::path& report : cases) {
        SCOPED_TRACE(report.string());
        log_path_ = dir_ / ("events-" + std::to_string(&report - cases) + ".log");
        open_log();
        EXPECT_EQ(write({example_adapter()}, report), exit_status::failed);
        EXPECT_NE(log().find("[ERROR]     ["), std::string::npos) << log();
        // The message must name the path just as it was passed in, including the trailing slash of
        // the third case.
        EXPECT_NE(log().find("] xml_discovery_report: Failed to save " + report.string() + "\n"),
                  std::string::npos)
            << log();
        EXPECT_TRUE(fs::is_empty(dir_ / "existing-folder")) << "nothing staged is left behind";
    }
    // The writer must not create the folder that a report path asks for.
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

TEST(ReportAddressSplit, TokenizesLikeTheReportFieldsNeed) {
    struct split_case {
        const char* address;
        const char* busnumber;
        const char* devicenumber;
        const char* funcnumber;
    };
    // The bus number joins the first two non-empty parts between colons, the device runs from
    // there to the next point, and the function is what follows the last point. So
    // "0000:05:00.1.2" gives "0000:05", "00" and "2", while "a.b:c:d" gives the function "b:c:d"
    // because its only point comes early.
    const split_case cases[] = {
        {"0000:05:00.0", "0000:05", "00", "0"},
        {"0001:af:1f.7", "0001:af", "1f", "7"},
        {"", "", "", ""},
        {":::", "", "", ""},
        {"0000", "0000:", "", ""},
        {"0000:05", "0000:05", "", ""},
        {"0000:05:", "0000:05", "", ""},
        {"::0000::05::00..1", "0000:05", ":00", "1"},  // leading and repeated delimiters
        {"0000:05:00", "0000:05", "00", ""},
        {"0000:05:00.1.2", "0000:05", "00", "2"},  // the function follows the last point
        {"0000:05.1", "0000:05.1", "", "1"},
        {"a.b:c:d", "a.b:c", "d", "b:c:d"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.address);
        bus_address_parts parts = split_bus_address(c.address);
        EXPECT_EQ(parts.busnumber, c.busnumber);
        EXPECT_EQ(parts.devicenumber, c.devicenumber);
        EXPECT_EQ(parts.funcnumber, c.funcnumber);
    }
}

TEST(ReportItemValues, VersionIsTheHighestActionComparesWithTheInstalled) {
    struct item_case {
        offered_version installed;
        std::vector<offered_version> offered;
        const char* version;
        const char* action;
    };
    // The highest version stands first in some lists and last in others, so its position can't
    // decide. With 2.50.0 installed and 2.42.5000 as the highest offer the action is "downgrade",
    // although an older offer exists too. Compared as text, "9.9.9" would beat "10.0.0".
    const item_case cases[] = {
        {{2, 30, 8000}, {{2, 42, 5000}, {2, 30, 8000}}, "2.42.5000", "upgrade"},
        {{2, 42, 5000}, {{2, 42, 5000}, {2, 30, 8000}}, "2.42.5000", "rewrite"},
        {{2, 50, 0}, {{2, 42, 5000}, {2, 30, 8000}}, "2.42.5000", "downgrade"},
        {{3, 0, 0}, {{2, 99, 99999}}, "2.99.99999", "downgrade"},
        {{2, 99, 99999}, {{3, 0, 0}}, "3.0.0", "upgrade"},
        {{2, 30, 8000}, {{2, 30, 8001}}, "2.30.8001", "upgrade"},
        // The parts compare as numbers, whatever their digit counts.
        {{9, 9, 9}, {{9, 9, 9}, {10, 0, 0}}, "10.0.0", "upgrade"},
        {{10, 0, 0}, {{9, 9, 9}, {10, 0, 0}}, "10.0.0", "rewrite"},
        {{16, 35, 1012}, {{16, 35, 2000}, {16, 35, 999}}, "16.35.2000", "upgrade"},
        {{2, 30, 8000}, {}, "", "Nothing"},
    };
    for (const item_case& c : cases) {
        adapter a = queried_adapter(c.installed, {});
        // Adds the versions here because queried_adapter takes an initializer list, which can't be
        // made from the vector of a case.
        for (const offered_version& v : c.offered)
            a.images.push_back({{}, {v.maj, v.min, v.rel}, {}});
        SCOPED_TRACE(report_installed_version(a) + " against " + std::to_string(c.offered.size()) +
                     " versions");
        EXPECT_EQ(report_offered_version(a), c.version);
        EXPECT_EQ(recommended_action(a), c.action);
    }
}

}  // namespace
}  // namespace zorbex
