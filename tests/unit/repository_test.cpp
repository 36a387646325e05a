#include "inventory/repository.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "console/console.h"
#include "jobs/inventory_printer.h"

namespace zorbex {
namespace {

// An adapter of vendor 15B3, device 1234, subsystem 15B3/0001, PSID AB_0000000001.
constexpr const char* adapter_key = "15B3-1234-15B3-0001-AB_0000000001";

class RepositoryMatch : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zorbex-repo-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Reads `xml` as the repository for the adapter above; returns the entries found.
    std::vector<repository_entry> read(const std::string& xml) {
        std::ofstream(path_) << xml;
        std::vector<repository_entry> entries;
        fw_count_ = 0;
        EXPECT_TRUE(collect_repository_entries(path_.c_str(), adapter_key, "15B3", "0001", entries,
                                               fw_count_, events_));
        entries.resize(static_cast<std::size_t>(fw_count_));
        return entries;
    }

    const console quiet_{true};
    const event_log no_log_;
    inventory_printer events_{quiet_, no_log_};

    static std::string entry(const std::string& attributes) { return "<fw " + attributes + "/>"; }
    static std::string document(const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<repository>" + body + "</repository>\n";
    }
    static std::string full(const std::string& name, const std::string& rom,
                            const std::string& file, const std::string& psid = "AB_0000000001",
                            const std::string& venid = "15B3") {
        return entry("name=\"" + name + "\" venid=\"" + venid +
                     "\" devid=\"1234\" subvenid=\"0000\" PSID=\"" + psid +
                     "\" subdevid=\"0000\" rom=\"" + rom + "\" fwFile=\"" + file + "\"");
    }

    std::string path_;
    int32_t fw_count_ = 0;
};

TEST_F(RepositoryMatch, MatchingElementsGiveEntriesInFileOrder) {
    auto entries = read(document(full("Dual-port adapter", "1.2.3", "image_a.bin") +
                                 full("Other board", "9.9.9", "other.bin", "AB_0000000002") +
                                 full("Dual-port adapter", "1.2.4", "image_b.bin")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Dual-port adapter");
    EXPECT_EQ(entries[0].version, "1.2.3");
    EXPECT_EQ(entries[0].image_file, "image_a.bin");
    EXPECT_EQ(entries[0].vendor_id, "15B3");
    EXPECT_EQ(entries[0].psid, "AB_0000000001");
    // The repository's subsystem values are replaced by the adapter's own.
    EXPECT_EQ(entries[0].subsystem_vendor_id, "15B3");
    EXPECT_EQ(entries[0].subsystem_device_id, "0001");
    EXPECT_EQ(entries[1].version, "1.2.4");
    EXPECT_EQ(entries[1].image_file, "image_b.bin");
}

TEST_F(RepositoryMatch, IdentifiersCompareExactly) {
    const std::pair<std::string, std::size_t> cases[] = {
        {full("n", "1.0.0", "a.bin", "AB_0000000001", "15b3"), 0},  // lower-case vendor
        {full("n", "1.0.0", "a.bin", "ab_0000000001"), 0},          // PSID case differs
        {full("n", "1.0.0", "a.bin", "AB_0000000001", "5B3"), 0},   // short vendor text
        {entry("name=\"n\" venid=\"15B3\" devid=\"1234\" subvenid=\"FFFF\" PSID=\"AB_0000000001\" "
               "subdevid=\"9999\" rom=\"1.0.0\" fwFile=\"a.bin\""),
         1},  // any subsystem values match
        {entry("name=\"n\" venid=\"15B3\" devid=\"1234\" PSID=\"AB_0000000001\" subdevid=\"0\""),
         0},  // no subvenid
        {entry("name=\"n\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" PSID=\"AB_0000000001\""),
         0},  // no subdevid closes nothing
        // Element and attribute names other than the listed ones mean nothing.
        {"<x><!-- c --><y Name=\"n\" foo=\"bar\"/>text" + full("n", "1.0.0", "a.bin") + "</x>", 1},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(read(document(body)).size(), expected);
    }
}

TEST_F(RepositoryMatch, AttributesCarryOverBetweenElements) {
    // An enclosing element's attributes apply to every later element.
    auto entries = read(
        document("<group name=\"Family\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\">"
                 "<fw PSID=\"AB_0000000001\" subdevid=\"0\" rom=\"2.0.0\" fwFile=\"a.bin\"/>"
                 "<fw PSID=\"AB_0000000002\" subdevid=\"0\" rom=\"3.0.0\" fwFile=\"b.bin\"/>"
                 "<fw PSID=\"AB_0000000001\" subdevid=\"0\"/><info rom=\"4.0.0\" fwFile=\"c.bin\"/>"
                 "</group>"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Family");
    EXPECT_EQ(entries[0].version, "2.0.0");
    // The mismatching element's own rom was skipped; a later element's rom
    // sets the version of the entry appended last.
    EXPECT_EQ(entries[1].version, "4.0.0");
    EXPECT_EQ(entries[1].image_file, "c.bin");
}

TEST_F(RepositoryMatch, OrderOfAttributesDecides) {
    // PSID after subdevid: compared with the PSID in force before it, so the
    // first element of a file cannot match (and its PSID is never taken).
    auto entries = read(
        document(entry("name=\"n\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" subdevid=\"0\" "
                       "PSID=\"AB_0000000001\" rom=\"1.0.0\"")));
    EXPECT_TRUE(entries.empty());
    // After an earlier element set the PSID, such an element matches with it.
    entries = read(
        document(entry("PSID=\"AB_0000000001\"") +
                 entry("name=\"m\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" subdevid=\"0\" "
                       "PSID=\"ZZ\" rom=\"2.0.0\" fwFile=\"m.bin\"")));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "m");
    EXPECT_EQ(entries[0].psid, "AB_0000000001");
    EXPECT_EQ(entries[0].version, "2.0.0");

    // A rom before its element's subdevid belongs to the entry appended before.
    entries = read(document(full("a", "1.0.0", "a.bin") +
                            entry("name=\"b\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" "
                                  "PSID=\"AB_0000000001\" rom=\"5.0.0\" subdevid=\"0\"")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].version, "5.0.0");
    EXPECT_EQ(entries[1].version, std::nullopt);
    EXPECT_EQ(entries[1].image_file, std::nullopt);

    // With no entry yet, a rom has no effect.
    entries = read(document(entry("rom=\"5.0.0\"") + full("a", "1.0.0", "a.bin")));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "1.0.0");
}

TEST_F(RepositoryMatch, MalformedDocumentKeepsEntriesBeforeTheError) {
    // A file cut off in the middle of an element.
    auto entries =
        read("<r>" + full("a", "1.0.0", "a.bin") + full("b", "2.0.0", "b.bin").substr(0, 30));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "1.0.0");
}

TEST_F(RepositoryMatch, KeepsAtMostAFullTableAndIgnoresTheRest) {
    std::string body;
    for (int i = 0; i < max_fw_entries + 5; ++i)
        body += full("n", "1.0." + std::to_string(i), "f" + std::to_string(i) + ".bin");
    body += "<late rom=\"9.9.9\" fwFile=\"late.bin\"/>";
    auto entries = read(document(body));
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(max_fw_entries));
    EXPECT_EQ(entries.back().version, "1.0.99");
    EXPECT_EQ(entries.back().image_file, "f99.bin");
}

// A document the reader stops in is damaged at the library's first error;
// warnings, and errors it reads on after, do not make it damaged.
TEST_F(RepositoryMatch, DamageIsTheFirstErrorWhereTheReaderStops) {
    struct damage_case {
        const char* name;
        std::string xml;
        std::optional<repository_damage> damage;
    };
    const damage_case cases[] = {
        {"whole", document(full("a", "1.0.0", "a.bin")), std::nullopt},
        {"error read on after", "<r>\n<p:a/>\n</r>\n", std::nullopt},
        {"warning before the error", "<?xml version=\"1.1\"?>\n<r>&#1;</r>\n",
         repository_damage{2, "xmlParseCharRef: invalid xmlChar value 1"}},
        {"first of two errors", "<r>\n\n<a x=\"1 y=\"2\"/></r>\n",
         repository_damage{3, "attributes construct error"}},
        {"message with two line ends",
         "<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r><!ENTITY e \"y\"></r>\n",
         repository_damage{2, "internal error: detected an error in element content"}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path_) << c.xml;
        const std::optional<repository_index> index = repository_index::load(path_.c_str());
        ASSERT_TRUE(index);
        ASSERT_EQ(index->damage().has_value(), c.damage.has_value());
        if (c.damage) {
            EXPECT_EQ(index->damage()->line, c.damage->line);
            EXPECT_EQ(index->damage()->message, c.damage->message);
        }
    }
}

TEST(RepositoryFile, MissingFileIsReported) {
    std::vector<repository_entry> entries;
    int32_t count = 0;
    const console quiet(true);
    const event_log no_log;
    inventory_printer events(quiet, no_log);
    EXPECT_FALSE(collect_repository_entries("/nonexistent/NICFWData.xml", adapter_key, "15B3",
                                            "0001", entries, count, events));
    EXPECT_EQ(count, 0);
}

// Each entry knows the line of the element that made it, and a place in the
// file that tells entries of different elements apart.
TEST_F(RepositoryMatch, EntriesKnowTheirElementsLine) {
    auto entries = read("<?xml version=\"1.0\"?>\n<repository>\n" + full("n", "1.0.0", "a.bin") +
                        "\n\n" + full("n", "1.0.1", "b.bin") + "\n</repository>\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[1].line, 5);
    EXPECT_NE(entries[0].origin, entries[1].origin);
}

TEST(ImageName, StaysInTheFolderWhenRelativeAndWithoutAParentPart) {
    const std::pair<const char*, bool> cases[] = {
        {"fw-16.35.2000.bin", true},
        {"boards/fw.bin", true},
        {"./fw.bin", true},
        {"fw..bin", true},
        {"..fw.bin", true},
        {"fw.bin..", true},
        {"a/.../b", true},
        {"/etc/passwd", false},
        {"//fw.bin", false},
        {"..", false},
        {"../fw.bin", false},
        {"../../../../var/tmp/evil.bin", false},
        {"boards/../fw.bin", false},
        {"boards/..", false},
        {"boards//../fw.bin", false},
    };
    for (const auto& [name, inside] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(image_name_stays_in_folder(name), inside);
    }
}

// The first reason why an entry cannot be offered, with its image looked up
// in a folder of the test's own.
TEST(EntryFault, NamesTheFirstReason) {
    char folder_name[] = "/tmp/zorbex-images-XXXXXX";
    ASSERT_NE(mkdtemp(folder_name), nullptr);
    const std::string folder = std::string(folder_name) + "/";
    std::ofstream(folder + "fw.bin") << "image";
    ASSERT_EQ(mkdir((folder + "folder.bin").c_str(), 0755), 0);

    struct fault_case {
        text image_file;
        text version;
        entry_fault fault;
    };
    const fault_case cases[] = {
        {"fw.bin", "16.35.2000", entry_fault::none},
        {"fw.bin", std::nullopt, entry_fault::none},  // counts as 0.0.0
        {std::nullopt, "16.35.2000", entry_fault::no_image_file},
        {"", "16.35.2000", entry_fault::no_image_file},
        {"../fw.bin", "16.35.2000", entry_fault::image_outside_folder},
        {folder + "fw.bin", "16.35.2000", entry_fault::image_outside_folder},
        {"other.bin", "16.35.2000", entry_fault::image_unreadable},
        {"folder.bin", "16.35.2000", entry_fault::image_unreadable},
        {"fw.bin", "-1.0.0", entry_fault::version_not_digits},
        {"fw.bin", "", entry_fault::version_not_digits},
        {"other.bin", "-1.0.0", entry_fault::image_unreadable},  // the file first
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.image_file.value_or("(none)") + " " + c.version.value_or("(none)"));
        repository_entry entry;
        entry.image_file = c.image_file;
        entry.version = c.version;
        EXPECT_EQ(fault_of(entry, folder), c.fault);
    }
    std::remove((folder + "fw.bin").c_str());
    rmdir((folder + "folder.bin").c_str());
    rmdir(folder_name);
}

}  // namespace
}  // namespace zorbex
