// The installed-firmware report (-c), line for line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"

namespace zorbex_e2e {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

const std::string block_head =
    "     (Installed)           (Available)\n"
    "     Image      Version      Image        Version     \t\tInterface\n" +
    std::string(72, '-') + "\n";

// Builds the expected report block for one adapter: identity and name, the column heads, then a
// row for each available version. The versions must be passed in the order in which they should
// appear.
std::string block(const std::string& identity, const std::string& name,
                  const std::string& installed, const std::vector<std::string>& available,
                  const std::string& interface) {
    std::string text =
        " PCI-ID              \t\tNIC\n" + identity + " \t" + name + " \n\n" + block_head;
    // Without any available version there is still one row, with the word Nothing in the version
    // column.
    if (available.empty()) {
        text += "      ROM       " + installed + "    ROM\t\tNothing\t\t\t" + interface + "\n";
    } else {
        char row[128];
        // %10s sets the version flush right in ten columns, so "7.0.0" gets five blanks in front.
        // A longer version such as "16.35.20001" is not cut and widens the row.
        std::snprintf(row, sizeof row, "%10s", available[0].c_str());
        text += "      ROM       " + installed + "    ROM\t\t" + row + "\t\t" + interface + "\n";
        // Only the first row names the installed version. The later ones fill that side with 31
        // blanks, whatever the length of the installed version.
        for (std::size_t i = 1; i < available.size(); ++i) {
            std::snprintf(row, sizeof row, "%10s", available[i].c_str());
            text += std::string(31, ' ') + "\t\t" + row + "\t\t" + interface + "\n";
        }
    }
    return text + "\n";
}

// device_info and key carry the same ids in two notations, for example "15b3 1017 15b3 6" and
// "15B3-1017-15B3-0006-MT_0000000008", so the caller passes both in full.
std::string inventory_lines(const std::string& address, const std::string& version,
                            const std::string& psid, const std::string& device_info,
                            const std::string& key) {
    return "\nMellanox card info for " + address + " = FW_VERSION " + version + ", BUS_INFO " +
           address + ", PSID " + psid + "\n" + address + "\nDEVICE INFO---------->" + device_info +
           "\npciIdString-------------->" + key + "\n\n";
}

TEST(InstalledReport, TwoAdaptersExactly) {
    scenario s;
    s.args = {"-c"};
    s.mokutil = secure_boot_disabled();
    // The higher address is added first, while the expected output is in address order, so the
    // order must come from the program.
    s.add_adapter("0000:81:00.0", "2.42.5000", "MT_0000000123");
    // back() is the device add_adapter has just appended, so these two lines must come before the
    // next adapter is added. The ids match the repository entries with devid 1003.
    s.devices.back().device = 0x1003;
    s.devices.back().subsystem_device = 0x0061;
    s.add_adapter("0000:05:00.0", "16.35.1012");
    // A device of another vendor has to be listed but gets neither a query nor a report block.
    s.devices.push_back({.address = "0000:03:00.0", .vendor = 0x8086});
    // The entries of the two adapters are mixed and out of version order, so the program must
    // select by identity and then sort. 2.40.7000 is older than the installed 2.42.5000 and is
    // still shown.
    s.use_repository({
        {.name = "Example adapter",
         .devid = "1003",
         .psid = "MT_0000000123",
         .rom = "2.42.5000",
         .fw_file = "a.bin"},
        {.rom = "16.35.2000", .fw_file = "new.bin"},
        {.name = "Example adapter",
         .devid = "1003",
         .psid = "MT_0000000123",
         .rom = "2.40.7000",
         .fw_file = "b.bin"},
        {.rom = "16.35.1012", .fw_file = "same.bin"},
        {.name = "Example adapter",
         .devid = "1003",
         .psid = "MT_0000000123",
         .rom = "2.43.1014",
         .fw_file = "c.bin"},
    });
    run_result r = run_zorbex(s);
    ASSERT_EQ(r.exit_status, 0) << r;
    // The error file's name differs from run to run, so it is masked before the exact comparison.
    EXPECT_EQ(mask_temp_names(r.out),
              banner_text() + secure_boot_off_line +
                  "List of Network Adapters detected on the Server.................\n"
                  "[0] 0000:03:00.0 Intel Corporation\n"
                  "[1] 0000:05:00.0 Mellanox Technologies\n"
                  "[2] 0000:81:00.0 Mellanox Technologies\n"
                  "\nIf PSID or FW_Version is not found for some interfaces, please check "
                  "/tmp/dataXXXXXX\n\n"
                  "Interface 0000:03:00.0 is not Mellanox one.\n" +
                  inventory_lines("0000:05:00.0", "16.35.1012", "MT_0000000008", "15b3 1017 15b3 6",
                                  "15B3-1017-15B3-0006-MT_0000000008") +
                  inventory_lines("0000:81:00.0", "2.42.5000", "MT_0000000123", "15b3 1003 15b3 61",
                                  "15B3-1003-15B3-0061-MT_0000000123") +
                  block("15B3-1017-15B3-0006", "Dual-port adapter", "16.35.1012",
                        {"16.35.1012", "16.35.2000"}, "0000:05:00.0") +
                  block("15B3-1003-15B3-0061", "Example adapter", "2.42.5000",
                        {"2.40.7000", "2.42.5000", "2.43.1014"}, "0000:81:00.0"));
    EXPECT_EQ(r.log, "");
}

// The available versions are shown lowest first, the parts compared as
// numbers whatever their digit counts.
TEST(InstalledReport, AvailableVersionsInVersionOrder) {
    struct order_case {
        std::vector<std::string> repository;
        std::vector<std::string> shown;
    };
    // Compared as text, 2.10.0 would come before 2.9.700 and 16.35.2000 before both 7.0.0 and
    // 16.35.999. Compared part by part as numbers, 9 is below 10, 7 below 16 and 999 below 2000.
    const order_case cases[] = {
        {{"2.10.0", "2.9.700"}, {"2.9.700", "2.10.0"}},
        {{"16.35.2000", "7.0.0"}, {"7.0.0", "16.35.2000"}},
        {{"16.35.2000", "16.35.999", "2.9.500"}, {"2.9.500", "16.35.999", "16.35.2000"}},
        {{"2.42.5000"}, {"2.42.5000"}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.repository[0]);
        scenario s;
        s.args = {"-c"};
        // The installed version is the same for all cases. The third case also offers exactly this
        // version, and it must be listed all the same.
        s.add_adapter("0000:05:00.0", "2.9.500");
        std::vector<repository_entry> entries;
        for (const std::string& v : c.repository)
            entries.push_back({.rom = v, .fw_file = v + ".bin"});
        s.use_repository(entries);
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 0) << r;
        // Only the end of the output is compared, which is the report block; the inventory before
        // it is covered by the exact test above.
        EXPECT_THAT(r.out, EndsWith(block("15B3-1017-15B3-0006", "Dual-port adapter", "2.9.500",
                                          c.shown, "0000:05:00.0")));
    }
}

TEST(InstalledReport, AdapterWithoutRepositoryEntries) {
    scenario s;
    s.args = {"-c"};
    s.add_adapter("0000:05:00.0", "16.35.1012");
    // This entry differs from the adapter in its PSID alone, so the test also shows that equal PCI
    // ids are not enough for a match.
    s.repository_xml =
        repository_document({{.psid = "MT_0000000999", .rom = "1.0.0", .fw_file = "x"}});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    // The name is read from the repository, so without a matching entry it stays empty in the
    // report.
    EXPECT_THAT(r.out,
                EndsWith(block("15B3-1017-15B3-0006", "", "16.35.1012", {}, "0000:05:00.0")));
    // The missing match goes to the log as an error, while the exit status stays 0. The message
    // brings its own line end, hence the empty line after it.
    EXPECT_EQ(strip_log_times(r.log),
              "[ERROR]     For 0000:05:00.0 no matching firmware file in XML\n\n");
}

TEST(InstalledReport, NamesAndVersionsAreShownAsTheyAre) {
    // A percent sign and a name longer than any console line buffer.
    const std::string name = "100% adapter " + std::string(600, 'n');
    scenario s;
    s.args = {"-c"};
    s.add_adapter("0000:05:00.0", "16.35.1012");
    // At 11 characters this version is wider than the ten-column field and must come out whole.
    s.use_repository({{.name = name, .rom = "16.35.20001", .fw_file = "a"}});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.out, EndsWith(block("15B3-1017-15B3-0006", name, "16.35.1012", {"16.35.20001"},
                                      "0000:05:00.0")));
}

}  // namespace
}  // namespace zorbex_e2e
