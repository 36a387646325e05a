// What the repository and the firmware tool's queries tell their events, with
// a recording implementation; and the words the printer has for a few of
// them, read back from the event log and the run's error record.

#include "inventory/inventory_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter_query.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "support/text_format.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

/// Each event as one line: its name and what it names.
class recorded_events final : public inventory_events {
  public:
    // Kept in order of arrival. Most tests compare the whole vector, so an extra, repeated or
    // misplaced event fails them as surely as a missing one.
    std::vector<std::string> told;

    // The one event with a result. The view is turned into a string first because the text is
    // joined with +.
    int pci_library_failed(std::string_view message) override {
        told.push_back("pci_library_failed " + std::string(message));
        return 7;
    }
    void no_interface_found(const std::string&) override { told.push_back("no_interface_found"); }
    void interfaces_listed(const std::vector<pci_function>& listed) override {
        told.push_back(strprintf("interfaces_listed %zu", listed.size()));
    }
    void error_file_named(const std::string& name, bool opened) override {
        told.push_back("error_file_named " + name + (opened ? " opened" : " not opened"));
    }
    void not_maker_adapter(const std::string& address) override {
        told.push_back("not_maker_adapter " + address);
    }
    void query_not_started() override { told.push_back("query_not_started"); }
    void query_timed_out(const std::string& address, int seconds) override {
        told.push_back(strprintf("query_timed_out %s %d", address.c_str(), seconds));
    }
    void installed_version_unreadable(const std::string& address,
                                      const std::string& version) override {
        told.push_back("installed_version_unreadable " + address + " " + version);
    }
    void adapter_found(const std::string& address, const std::string& version,
                       const std::string& psid) override {
        told.push_back("adapter_found " + address + " " + version + " " + psid);
    }
    // Only the path goes into the line; the second argument is dropped, so no comparison can
    // depend on it.
    void pci_identity_unreadable(const pci_identity_failure& why, const std::string&) override {
        told.push_back("pci_identity_unreadable " + why.path);
    }
    void adapter_identified(const adapter& record) override {
        told.push_back("adapter_identified " + repository_key(record));
    }
    // An entry may lack an image file; the line then ends in the blank after the event's name.
    void image_without_version(const repository_entry& entry) override {
        told.push_back("image_without_version " + entry.image_file.value_or(""));
    }
    void no_image_for(const std::string& address) override {
        told.push_back("no_image_for " + address);
    }
    void repository_complaints(std::string_view) override {
        told.push_back("repository_complaints");
    }
    void repository_unopenable() override { told.push_back("repository_unopenable"); }
    void repository_damaged(const repository_damage& damage) override {
        told.push_back(strprintf("repository_damaged line %d", damage.line));
    }
    // The fault is written as its number. Expected lines below cast the enumerators the same way,
    // so renumbering them breaks no test.
    void image_not_offered(const repository_entry& entry, entry_fault fault) override {
        told.push_back(
            strprintf("image_not_offered line %d fault %d", entry.line, static_cast<int>(fault)));
    }
    void too_many_images(const std::string& path, const std::string& key) override {
        told.push_back("too_many_images " + path + " " + key);
    }

    /// The events whose line begins with `name`.
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> found;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: "repository_" would gather the complaints, unopenable and damaged events
        // alike.
        for (const std::string& line : told)
            if (line.rfind(name, 0) == 0) found.push_back(line);
        return found;
    }
};

// A file that cannot be opened reads as an empty string. The printer tests call this while log_
// still has events.log open, so they also rely on each event having reached the file by then.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The adapter that the repositories below describe.
adapter described_adapter() {
    adapter a;
    a.bus_address = "0000:05:00.0";
    // These numbers and the PSID must agree with the attributes that image_line writes: 0x1017 is
    // devid="1017" there, and 0x0006 is subdevid="0006". Changing one side alone makes the entries
    // describe another adapter.
    a.vendor_id = 0x15B3;
    a.device_id = 0x1017;
    a.subsystem_vendor_id = 0x15B3;
    a.subsystem_device_id = 0x0006;
    a.psid = "MT_0000000008";
    return a;
}

/// One image element for the adapter, on a line of its own.
std::string image_line(const std::string& rom, const std::string& file) {
    // Both arguments are pasted in unescaped, so they must hold no quote, ampersand or angle
    // bracket. Exactly one line end is added, which the line numbers expected below count on.
    return "  <image name=\"Adapter\" venid=\"15B3\" devid=\"1017\" subvenid=\"15B3\" "
           "PSID=\"MT_0000000008\" subdevid=\"0006\" rom=\"" +
           rom + "\" fwFile=\"" + file + "\"/>\n";
}

// A working folder of its own, with nic_fw/ and one image file in it.
class RepositoryEvents : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zorbex_events_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Taken before the move, since TearDown needs it to go back. The repository's path is
        // relative, so the whole process changes folder and these tests cannot share a process
        // with others running at the same time.
        old_dir_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("nic_fw");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any lookup. It is the file that the usable entries name.
        std::ofstream("nic_fw/fw.bin") << "image";
    }
    void TearDown() override {
        // Going back comes first: otherwise the process would be left in a deleted folder, and the
        // next SetUp could not ask for its current path.
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
    }

    // Needs the nic_fw/ folder from SetUp, as a stream creates no folders and would fail here
    // without a word. A test that never calls this has no description file.
    static void write_repository(const std::string& text) {
        std::ofstream(repository_description_file, std::ios::binary) << text;
    }

    fs::path dir_;
    fs::path old_dir_;
    recorded_events events_;
};

TEST_F(RepositoryEvents, AMissingFileIsToldAndGivesNoEntries) {
    firmware_repository repository;
    // This looks at whether there is a list at all; an empty list would count as true.
    EXPECT_FALSE(repository.entries_for(described_adapter(), events_));
    EXPECT_EQ(events_.told, std::vector<std::string>{"repository_unopenable"});
}

TEST_F(RepositoryEvents, DamageIsToldOnceWithItsLine) {
    write_repository("<?xml version=\"1.0\"?>\n<firmware>\n" + image_line("16.35.2000", "fw.bin") +
                     "  <image name=\"broken\n</firmware>\n");
    firmware_repository repository;
    const adapter a = described_adapter();
    // A damaged file still gives what was read of it, at every lookup.
    for (int lookup = 0; lookup < 2; ++lookup) EXPECT_TRUE(repository.entries_for(a, events_));
    const std::vector<std::string> damaged = events_.named("repository_damaged");
    // Must stop the test when it fails, because front() on an empty vector is undefined.
    ASSERT_EQ(damaged.size(), 1u) << testing::PrintToString(events_.told);
    EXPECT_EQ(damaged.front(), "repository_damaged line 5");
    EXPECT_TRUE(repository.found_damaged());
    EXPECT_TRUE(events_.named("repository_unopenable").empty());
}

TEST_F(RepositoryEvents, AnEntryThatCannotBeOfferedIsToldOncePerRunWithItsFault) {
    write_repository("<?xml version=\"1.0\"?>\n<firmware>\n" + image_line("16.35.2000", "fw.bin") +
                     image_line("16.36.1000", "../evil.bin") + image_line("1.2", "fw.bin") +
                     "</firmware>\n");
    firmware_repository repository;
    const adapter a = described_adapter();
    for (int lookup = 0; lookup < 2; ++lookup) {
        const std::optional<std::vector<repository_entry>> entries =
            repository.entries_for(a, events_);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ(entries->front().line, 3);
    }
    // Two events for two lookups, not four: the second lookup leaves out the same entries
    // silently.
    EXPECT_EQ(events_.told, (std::vector<std::string>{
                                strprintf("image_not_offered line 4 fault %d",
                                          static_cast<int>(entry_fault::image_outside_folder)),
                                strprintf("image_not_offered line 5 fault %d",
                                          static_cast<int>(entry_fault::version_not_digits))}));
    EXPECT_TRUE(repository.found_unusable_entries());
}

TEST_F(RepositoryEvents, MoreMatchingEntriesThanFitAreToldOnce) {
    std::string text = "<?xml version=\"1.0\"?>\n<firmware>\n";
    // The <= writes one entry more than the limit, so the list must come back cut to
    // max_fw_entries, with a single event for the excess.
    for (int i = 0; i <= max_fw_entries; ++i) text += image_line("16.35.2000", "fw.bin");
    write_repository(text + "</firmware>\n");
    firmware_repository repository;
    const std::optional<std::vector<repository_entry>> entries =
        repository.entries_for(described_adapter(), events_);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(max_fw_entries));
    EXPECT_EQ(events_.told, std::vector<std::string>{std::string("too_many_images ") +
                                                     repository_description_file + " " +
                                                     repository_key(described_adapter())});
}

// ---- the firmware tool's queries ----

TEST(QueryEvents, AQueryNotStartedIsToldAtEveryValueAStoppedOneOnlyWhenAsked) {
    firmware_query not_started;
    not_started.values.resize(2);
    recorded_events events;
    // The last argument differs between these two calls, yet both are told: it has no say when the
    // query never started.
    EXPECT_FALSE(take_firmware_value(not_started, 0, "0000:05:00.0", events, true).found);
    EXPECT_FALSE(take_firmware_value(not_started, 1, "0000:05:00.0", events, false).found);
    EXPECT_EQ(events.told, (std::vector<std::string>{"query_not_started", "query_not_started"}));

    firmware_query stopped;
    stopped.started = true;
    stopped.timed_out = true;
    stopped.time_limit_seconds = 60;
    stopped.values.resize(2);
    // A value that arrived before the time limit is still not handed out, as the first call below
    // shows.
    stopped.values[0] = {true, {true, "16.35.2000"}};
    recorded_events stopped_events;
    EXPECT_FALSE(take_firmware_value(stopped, 0, "0000:05:00.0", stopped_events, true).found);
    EXPECT_FALSE(take_firmware_value(stopped, 1, "0000:05:00.0", stopped_events, false).found);
    // Two values were asked for but only the call that passed true is told, with the limit of 60
    // seconds from the query.
    EXPECT_EQ(stopped_events.told, std::vector<std::string>{"query_timed_out 0000:05:00.0 60"});
}

TEST(QueryEvents, AnAnsweredQueryTellsNothingAndGivesItsValues) {
    firmware_query answered;
    answered.started = true;
    // Value 2 keeps its defaults. It and value 1, whose line was empty, both come back as not
    // found, and neither is an event.
    answered.values.resize(3);
    answered.values[0] = {true, {true, "16.35.2000"}};
    answered.values[1] = {true, {false, ""}};  // a PSID line with nothing after its label
    recorded_events events;
    const firmware_value version = take_firmware_value(answered, 0, "0000:05:00.0", events, true);
    EXPECT_TRUE(version.found);
    EXPECT_EQ(version.value, "16.35.2000");
    const firmware_value psid = take_firmware_value(answered, 1, "0000:05:00.0", events, false);
    EXPECT_FALSE(psid.found);
    EXPECT_EQ(psid.value, "");
    EXPECT_FALSE(take_firmware_value(answered, 2, "0000:05:00.0", events, false).found);
    EXPECT_TRUE(events.told.empty());
}

// ---- the printer's words ----

class PrinterWords : public RepositoryEvents {
  protected:
    void SetUp() override {
        // Has to run first: events.log is a relative name and must land in the new folder.
        RepositoryEvents::SetUp();
        log_ = event_log(unique_file(std::fopen("events.log", "a")), &errors_);
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        // The open log is replaced by an empty one before the base class removes the folder that
        // holds its file.
        log_ = event_log();
        RepositoryEvents::TearDown();
    }

    // Declared before log_, which is given its address, so that it is destroyed after it.
    error_record errors_;
    event_log log_;
    const console quiet_{true};
    // Built while log_ is still unopened. SetUp assigns into that same object, so the printer has
    // to refer to log_ itself for its events to reach the file.
    inventory_printer printer_{quiet_, log_};
};

TEST_F(PrinterWords, DamageAndAnUnusableEntryReachStandardErrorAndTheLog) {
    write_repository("<?xml version=\"1.0\"?>\n<firmware>\n" +
                     image_line("16.36.1000", "../evil.bin") + "  <image name=\"broken\n");
    firmware_repository repository;
    // A list is returned although its only complete entry was refused; whether it is empty is not
    // looked at.
    ASSERT_TRUE(repository.entries_for(described_adapter(), printer_));

    ASSERT_EQ(errors_.lines().size(), 2u) << testing::PrintToString(errors_.lines());
    // The damage comes first although its line number is the higher one. Only the start is
    // compared, leaving the description after the colon open.
    EXPECT_EQ(errors_.lines()[0].rfind("ERROR: nic_fw/NICFWData.xml is damaged at line 5: ", 0), 0u)
        << errors_.lines()[0];
    EXPECT_EQ(errors_.lines()[1],
              "ERROR: nic_fw/NICFWData.xml line 3: the image fwFile=\"../evil.bin\" "
              "rom=\"16.36.1000\" is not offered: its file name leads out of nic_fw/ (an "
              "absolute path or a \"..\" part)");
    const std::string log = read_whole("events.log");
    EXPECT_EQ(log.rfind("[ERROR]     [", 0), 0u) << log;
    // Matching from the closing bracket to the line end ignores what the brackets hold but still
    // proves that the message is whole.
    EXPECT_NE(log.find("] " + errors_.lines()[0] + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] " + errors_.lines()[1] + "\n"), std::string::npos) << log;
}

TEST_F(PrinterWords, AMissingFileIsAnErrorOnStandardErrorAndAnEvent) {
    ASSERT_FALSE(firmware_repository().entries_for(described_adapter(), printer_));
    EXPECT_EQ(errors_.lines(),
              std::vector<std::string>{"ERROR: Unable to open nic_fw/NICFWData.xml"});
    // Unlike the two messages in the test above, this one stands in the log without the "ERROR: "
    // that standard error gets.
    EXPECT_NE(read_whole("events.log").find("] Unable to open nic_fw/NICFWData.xml\n"),
              std::string::npos);
}

TEST_F(PrinterWords, LibpcisFatalErrorIsLoggedAndEndsTheRunWithStatusOne) {
    // The printer only returns the status; the process goes on, so the log can be read afterwards.
    EXPECT_EQ(printer_.pci_library_failed("Cannot open /sys/bus/pci/devices"),
              exit_code(exit_status::not_done));
    EXPECT_NE(read_whole("events.log").find("] pcilib: Cannot open /sys/bus/pci/devices\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zorbex
