// The -u mode on a fake server: which devices of a report are burnt with
// which image, the installed firmware each one must still have, the reports
// it refuses before burning anything, and the exit status by the outcome of
// each device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"
#include "report_scenarios.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using argv_list = std::vector<std::vector<std::string>>;

// Sets two fields and leaves the others at the defaults of repository_entry, which match the board
// that a default report_device describes. A test that needs another board overwrites psid or the
// subsystem ids afterwards.
repository_entry entry(std::string rom, std::string file) {
    return {.rom = std::move(rom), .fw_file = std::move(file)};
}

/// -u report.xml with this report, SecureBoot off, and a repository whose
/// image files all exist; every listed address is the default board on the
/// PCI bus with the firmware the default report device was made with, and
/// the firmware tool burns it.
scenario apply_server(const std::string& report, const std::vector<repository_entry>& entries = {
                                                     entry("16.35.2000", "fw-16.35.2000.bin")}) {
    // The defaults fit together: a device built from {} is at 0000:05:00.0, was reviewed with
    // 16.35.1012 installed, asks for an upgrade to 16.35.2000, and finds both an adapter with that
    // firmware and an image. A test changes one part and can put the outcome down to that change.
    scenario s;
    s.args = {"-u", "report.xml"};
    s.mokutil = secure_boot_disabled();
    s.work_files["report.xml"] = report;
    s.repository_xml = repository_document(entries);
    // The file content is made from the version, so images of different versions differ. Files are
    // keyed by name: two entries with the same fw_file would share one file, with the content of
    // the later entry.
    for (const repository_entry& e : entries) s.repository_files[e.fw_file] = "image " + e.rom;
    // Three addresses get an adapter here. A test whose report names another address, such as
    // 0000:08:00.0 or 0000:05:49.0, has to add that adapter itself.
    for (const char* bus : {"0000:05:00.0", "0000:06:00.0", "0000:07:00.0"})
        s.add_adapter(bus, report_device{}.active_version);
    return s;
}

/// The texts of the log events with this tag, each followed by "|".
std::string events_of(const run_result& r, const std::string& tag) {
    // Events carry their own newline, so "|" is what marks where one ends: "a\n" and "b\n" give
    // "a\n|b\n|", while a single event of two lines gives "a\nb\n|". No event at all gives "",
    // which tests use to say that nothing was logged under the tag.
    std::string events;
    for (const std::string& text : log_texts(r, tag)) events += text + "|";
    return events;
}

std::string errors_of(const run_result& r) {
    return events_of(r, error_tag);
}

/// The firmware tool's query of the installed version, and a burn with -u.
std::vector<std::string> query_of(const std::string& address) {
    // The query is recorded with the tool's path as its first argument, the burn below with the
    // bare name. The tests compare whole argument lists, so the two spellings must stay different
    // here.
    return {"./nic_fw/mstflint", "-d", address, "q"};
}
std::vector<std::string> burn_argv(const std::string& address, const std::string& image) {
    // Argument order counts, because the recorded calls are compared element by element. The image
    // is given relative to the work directory, under nic_fw.
    return {"mstflint", "-s", "-y", "-d", address, "-i", "./nic_fw/" + image, "b"};
}
argv_list concatenated(const std::vector<argv_list>& lists) {
    // Joins the lists in the order given, device after device. Comparing the result with the
    // recorded calls therefore also checks that all calls for one device come before the first
    // call for the next.
    argv_list all;
    for (const argv_list& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

/// What the tool is asked for one device that is burnt: the last look's
/// query, the burn, and the query that checks the adapter took the image.
argv_list burnt_device_calls(const std::string& address, const std::string& image) {
    // The first and last calls are identical, so position alone tells the look before the burn
    // from the check after it. A device that is looked at and passed over leaves just the first
    // one.
    return {query_of(address), burn_argv(address, image), query_of(address)};
}

// Logged when every device of the report counts as failed. The "|" that events_of adds is already
// part of the text, so it is appended to other expected errors without a further separator.
const char* const nothing_applied = "read_discovery_report: Error at read_NIC_FW_xml_file\n|";

struct selection_row {
    const char* name;
    std::string action;
    bool burnt;
};
// GoogleTest prints the parameter of a failing test through this operator. Without it the failure
// message would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const selection_row& row) {
    return os << row.name;
}

class ApplySelection : public testing::TestWithParam<selection_row> {};

TEST_P(ApplySelection, ActionAsksForTheBurn) {
    const selection_row& row = GetParam();
    // The row changes just the action. Installed firmware, image and PSID fit the report in each
    // row, so nothing but the action can decide whether the burn happens.
    run_result r = run_zorbex(apply_server(report_of({{.action = row.action}})));
    EXPECT_EQ(r.exit_status, 0) << r;
    if (row.burnt) {
        EXPECT_EQ(
            r.argvs_of("mstflint"),
            burnt_device_calls("0000:05:00.0", "fw-16.35.2000.bin"))
            << r;
    } else {
        // The SecureBoot check is the single tool call of the whole run. A device with the action
        // Nothing is therefore not even queried, which comparing burns alone would not show.
        EXPECT_THAT(r.calls, ElementsAre(testing::Field(&tool_call::role, "mokutil"))) << r;
    }
    EXPECT_EQ(errors_of(r), "");
    EXPECT_EQ(r.out, banner_text()) << "the mode is quiet";
}

INSTANTIATE_TEST_SUITE_P(Actions, ApplySelection,
                         testing::Values(selection_row{"upgrade", "upgrade", true},
                                         selection_row{"rewrite", "rewrite", true},
                                         selection_row{"downgrade", "downgrade", true},
                                         selection_row{"Nothing", "Nothing", false}),
                         [](const testing::TestParamInfo<selection_row>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // within the suite and made of letters, digits and underscores.
                             return info.param.name;
                         });

// The report named with -u is the one applied, however -u and its argument
// are spelt; a report under the default name beside it is left alone.
TEST(Apply, ReportNamedIsTheReportApplied) {
    // The spellings cover the argument apart from -u, joined to it, and -u behind or beside -s. In
    // "-sureport.xml" the option parser must take s as a flag, u as an option, and the rest,
    // "report.xml", as its argument.
    for (std::vector<std::string> args : {std::vector<std::string>{"-u", "report.xml"},
                                          {"-ureport.xml"},
                                          {"-su", "report.xml"},
                                          {"-sureport.xml"},
                                          {"-s", "-ureport.xml"},
                                          {"-ureport.xml", "-s"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        scenario s = apply_server(report_of({{}}));
        // The second report names another adapter, one that exists and could be burnt. If the
        // program read the default name instead, the burn list would show 0000:06:00.0 and the
        // comparison below would fail.
        s.work_files["nicdiscovery.xml"] = report_of({{.bus = "0000:06"}});
        s.args = args;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_THAT(burnt(r), ElementsAre("0000:05:00.0 ./nic_fw/fw-16.35.2000.bin")) << r;
        EXPECT_EQ(errors_of(r), "");
        EXPECT_EQ(r.out, banner_text());
    }
}

TEST(Apply, BurnsTheFirstRepositoryEntryOfTheReportsVersion) {
    // Has the right version but the PSID of another board, and stands first in the repository. A
    // match by version alone would pick other.bin.
    repository_entry other_board = entry("16.35.2000", "other.bin");
    other_board.psid = "MT_0000000999";
    // The repository's own subsystem ids take no part in the match.
    repository_entry wanted = entry("16.35.2000", "fw-16.35.2000.bin");
    wanted.subvenid = "FFFF";
    wanted.subdevid = "9999";
    // Of the five entries the third must win: the first has another PSID, the second an older
    // version, the fourth is a later duplicate, and the fifth is newer than the report asks for.
    // The second device says downgrade although 16.35.2000 is above its 16.35.1012, and is burnt
    // with the same image: the report's version picks the image, not the direction of the action.
    scenario s = apply_server(
        report_of({{}, {.bus = "0000:06", .action = "downgrade"}}),
        {other_board, entry("16.35.1012", "fw-16.35.1012.bin"), wanted,
         entry("16.35.2000", "fw-16.35.2000-again.bin"), entry("16.36.1000", "fw-16.36.1000.bin")});
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre("0000:05:00.0 ./nic_fw/fw-16.35.2000.bin",
                                      "0000:06:00.0 ./nic_fw/fw-16.35.2000.bin"));
    EXPECT_EQ(errors_of(r), "");

    // A device left alone needs no image of the report's version.
    s.work_files["report.xml"] = report_of({{.version = "16.34.1000", .action = "Nothing"}});
    // None of the five entries has 16.34.1000. For a device to burn that would be an error and
    // exit status 2, as the row VersionMissingFromTheRepository shows; with the action Nothing the
    // run ends with 0 and no query.
    r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << r;
    EXPECT_EQ(errors_of(r), "");
}

TEST(Apply, WithSecureBootOnTheInstalledToolReadsAndBurns) {
    scenario s = apply_server(report_of({{}}));
    s.mokutil = secure_boot_enabled();
    // With SecureBoot on, the tools installed on the system are used, so the server needs both an
    // mst and a flint. The other tests leave them out and use the mstflint under nic_fw.
    s.mst = fake_mst{};
    s.flint = true;
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    // The --help call comes once, before the device is touched. After it the sequence is that of
    // burnt_device_calls: query, burn, query, with the path for the queries and the bare name for
    // the burn.
    EXPECT_EQ(r.argvs_of("flint"), (argv_list{{"/usr/bin/flint", "--help"},
                                              {"/usr/bin/flint", "-d", "0000:05:00.0", "q"},
                                              {"flint", "-s", "-y", "-d", "0000:05:00.0", "-i",
                                               "./nic_fw/fw-16.35.2000.bin", "b"},
                                              {"/usr/bin/flint", "-d", "0000:05:00.0", "q"}}))
        << r;
    EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << r;
}

// What the adapter has now, against what the report was made with.
struct installed_row {
    const char* name;
    report_device device;
    std::optional<std::string> installed;  // what the query says; none: the tool cannot open it
    // A burn implies the query before it and adds one after it, so no row sets burnt without
    // queried. With queried false the device was refused before the tool was asked anything.
    bool queried, burnt;
    // Both hold the text of one event with its newline but without the "|" of events_of, which the
    // test adds. Empty means no such event, and an empty errors also means that the device counts
    // as done.
    std::string infos, errors;
};
std::ostream& operator<<(std::ostream& os, const installed_row& row) {
    return os << row.name;
}

class ApplyInstalledFirmware : public testing::TestWithParam<installed_row> {};

TEST_P(ApplyInstalledFirmware, OnlyTheReviewedStateIsBurnt) {
    const installed_row& row = GetParam();
    // The repository holds an image of the older version too. The burn expected below names the
    // image of 16.35.2000, so a burn of the installed version's image would not pass.
    scenario s = apply_server(report_of({row.device}), {entry("16.35.1012", "fw-16.35.1012.bin"),
                                                        entry("16.35.2000", "fw-16.35.2000.bin")});
    // Replaces the adapter that apply_server put at this address. Without an installed version the
    // query answers that the device cannot be opened, so there is no version to compare with the
    // report.
    s.adapters["0000:05:00.0"] = row.installed
                                     ? adapter_with_firmware(*row.installed)
                                     : fake_adapter{.query = cannot_open_device("0000:05:00.0")};
    run_result r = run_zorbex(s);

    // Built from the two flags: queried alone gives one call, queried and burnt give query, burn,
    // query. The comparison is exact, so a query too many fails the test as well.
    argv_list calls;
    if (row.queried) calls.push_back(query_of("0000:05:00.0"));
    if (row.burnt) {
        calls.push_back(burn_argv("0000:05:00.0", "fw-16.35.2000.bin"));
        calls.push_back(query_of("0000:05:00.0"));
    }
    EXPECT_EQ(r.argvs_of("mstflint"), calls) << r;
    // The one device of the report not done counts as every device failed.
    const bool done = row.errors.empty();
    EXPECT_EQ(r.exit_status, done ? 0 : 2) << r;
    // A failed row gives two events: the reason for this device, then the one saying that nothing
    // was applied, since one failed device of one is all of them.
    EXPECT_EQ(errors_of(r), done ? "" : row.errors + "|" + nothing_applied) << r.log;
    std::string infos = row.infos.empty() ? "" : row.infos + "|";
    if (row.burnt)
        infos += burning_event("./nic_fw/fw-16.35.2000.bin", "0000:05:00.0", "16.35.2000") + "|" +
                 burn_ended_event("./nic_fw/fw-16.35.2000.bin", "0000:05:00.0", "success") + "|" +
                 "MAC              Upgrade SUCCESS\n|";
    // The info events are compared as a whole and in order: the start of the burn, its end, then
    // the summary line. A row that passes the device over expects its "nothing to do" event alone,
    // and a refused row expects none.
    EXPECT_EQ(events_of(r, info_tag), infos) << r.log;
    EXPECT_EQ(r.out, banner_text()) << "the mode is quiet";
}

// Shared by the row RaisedMeanwhile and the test of three devices below. It ends in a newline and
// has no "|", so each user adds the separator.
const char* const stale_upgrade =
    "read_discovery_report: The report is stale for 0000:05:00.0: it was made with firmware "
    "16.35.1012 installed, the adapter now has 16.36.1000; not burnt\n";

// For upgrade and downgrade, an adapter already at the report's version is done: made with
// 16.35.1012, now at 16.35.2000, the run ends with 0 and no burn. Any other difference from the
// reviewed version is stale. A rewrite has no such shortcut, so the same 16.35.2000 is stale
// there. Versions are compared by number: 16.35.500 and 16.35.0500 are equal. The last row is the
// one refused before the query, because the image is looked up first.
INSTANTIATE_TEST_SUITE_P(
    States, ApplyInstalledFirmware,
    testing::Values(
        installed_row{"AsReviewed", {}, "16.35.1012", true, true, "", ""},
        // The tool writes a release below 1000 with four digits, the report without.
        installed_row{"AsReviewedWrittenOtherwise",
                      {.active_version = "16.35.500"},
                      "16.35.0500",
                      true,
                      true,
                      "",
                      ""},
        installed_row{"RewriteAsReviewed",
                      {.active_version = "16.35.2000", .action = "rewrite"},
                      "16.35.2000",
                      true,
                      true,
                      "",
                      ""},
        installed_row{"AlreadyUpgraded",
                      {},
                      "16.35.2000",
                      true,
                      false,
                      "read_discovery_report: 0000:05:00.0 already has firmware 16.35.2000; "
                      "nothing to do\n",
                      ""},
        installed_row{"AlreadyDowngraded",
                      {.active_version = "16.40.1000", .action = "downgrade"},
                      "16.35.2000",
                      true,
                      false,
                      "read_discovery_report: 0000:05:00.0 already has firmware 16.35.2000; "
                      "nothing to do\n",
                      ""},
        installed_row{"RaisedMeanwhile", {}, "16.36.1000", true, false, "", stale_upgrade},
        installed_row{"DowngradeOfAnotherVersion",
                      {.active_version = "16.40.1000", .action = "downgrade"},
                      "16.35.1012",
                      true,
                      false,
                      "",
                      "read_discovery_report: The report is stale for 0000:05:00.0: it was made "
                      "with firmware 16.40.1000 installed, the adapter now has 16.35.1012; not "
                      "burnt\n"},
        // A rewrite asks for the firmware the adapter had: reaching the
        // report's version since is another state than the one reviewed.
        installed_row{"RewriteAtTheVersionSince",
                      {.action = "rewrite"},
                      "16.35.2000",
                      true,
                      false,
                      "",
                      "read_discovery_report: The report is stale for 0000:05:00.0: it was made "
                      "with firmware 16.35.1012 installed, the adapter now has 16.35.2000; not "
                      "burnt\n"},
        installed_row{"QueryFails",
                      {},
                      std::nullopt,
                      true,
                      false,
                      "",
                      "read_discovery_report: Unable to read the installed firmware of "
                      "0000:05:00.0; not burnt\n"},
        // Made without the installed version: burnt on any version, once
        // the query has shown the report's PSID.
        installed_row{"NotAvailable", {.active_version = "n/a"}, "16.36.1000", true, true, "", ""},
        installed_row{"NotAvailableQueryFails",
                      {.active_version = "n/a"},
                      std::nullopt,
                      true,
                      false,
                      "",
                      "read_discovery_report: Unable to read the installed firmware of "
                      "0000:05:00.0; not burnt\n"},
        installed_row{"InstalledVersionNotDigits",
                      {},
                      "16.35.1012-rc",
                      true,
                      false,
                      "",
                      "read_discovery_report: Unable to read the installed firmware of "
                      "0000:05:00.0; not burnt\n"},
        installed_row{"VersionMissingFromTheRepository",
                      {.version = "16.34.1000"},
                      "16.35.1012",
                      false,
                      false,
                      "",
                      "read_discovery_report: nic_fw/NICFWData.xml has no firmware image of "
                      "version 16.34.1000 for 0000:05:00.0\n"}),
    [](const testing::TestParamInfo<installed_row>& info) { return info.param.name; });

TEST(Apply, ADeviceNotBurntLeavesTheOthersToTheirOwnOutcomeAndFailsTheRun) {
    // One device for each outcome: 0000:05:00.0 has 16.36.1000 and is stale, 0000:06:00.0 has
    // 16.35.2000 and is already done, 0000:07:00.0 keeps 16.35.1012 and is burnt.
    scenario s = apply_server(report_of({{}, {.bus = "0000:06"}, {.bus = "0000:07"}}));
    s.adapters["0000:05:00.0"] = adapter_with_firmware("16.36.1000");
    s.adapters["0000:06:00.0"] = adapter_with_firmware("16.35.2000");
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 2) << "the stale device was asked for and not burnt: " << r;
    // Five calls: one query each for the two devices that are not burnt, then query, burn and
    // query for the third. The refusal of the first device does not keep the later ones from being
    // looked at.
    EXPECT_EQ(r.argvs_of("mstflint"),
              (argv_list{query_of("0000:05:00.0"), query_of("0000:06:00.0"),
                         query_of("0000:07:00.0"), burn_argv("0000:07:00.0", "fw-16.35.2000.bin"),
                         query_of("0000:07:00.0")}))
        << r;
    // One error for three devices. The message that nothing was applied is missing because the
    // second and third device are done; the exit status is 2 all the same.
    EXPECT_EQ(errors_of(r), std::string(stale_upgrade) + "|");
}

TEST(Apply, DeviceUnknownToTheRepositoryCountsAsFailed) {
    // The action Nothing matters here. An unknown board that nobody asked to burn weighs less than
    // one to be burnt, which DeviceToBurnUnknownToTheRepositoryFailsTheApply covers.
    const report_device unknown{.psid = "MT_0000000999", .action = "Nothing"};
    const report_device known{.bus = "0000:06"};

    run_result alone = run_zorbex(apply_server(report_of({unknown})));
    // The unknown device is the single one of the report, so all devices count as failed and the
    // run ends with 2, although no burn was asked for.
    EXPECT_EQ(alone.exit_status, 2) << alone;
    EXPECT_EQ(errors_of(alone), nothing_applied);

    run_result with_known = run_zorbex(apply_server(report_of({unknown, known})));
    // With a second device that is burnt, one of two has failed. As the failed one was to be left
    // alone, the run ends with 0 and logs no error.
    EXPECT_EQ(with_known.exit_status, 0) << with_known;
    EXPECT_THAT(burnt(with_known), ElementsAre("0000:06:00.0 ./nic_fw/fw-16.35.2000.bin"));
    EXPECT_EQ(errors_of(with_known), "");
}

// The log ends with what the apply did with each device of the report.
TEST(Apply, EndsWithASummaryOfEachDeviceInTheLog) {
    scenario s = apply_server(report_of({{},
                                         {.bus = "0000:06", .action = "Nothing"},
                                         {.bus = "0000:07"},
                                         {.bus = "0000:08", .psid = "MT_0000000999"}}));
    s.adapters["0000:07:00.0"] = adapter_with_firmware("16.35.2000");  // done since
    // apply_server sets up the addresses 05 to 07, so the fourth needs its own adapter. It shows
    // the same PSID as the report, which leaves the repository's missing entry as the reason for
    // the failure.
    s.add_adapter("0000:08:00.0", "16.35.1012", "MT_0000000999");
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 2) << r;
    // The versions depend on the outcome: a burnt device shows old and new, one left alone the
    // version it has, and one found at the report's version what the query saw, here 16.35.2000
    // and not the reviewed 16.35.1012. The fourth device has the default action, upgrade, so it is
    // the one that makes the exit status 2.
    EXPECT_THAT(
        summary_events(r),
        ElementsAre("Result for 0000:05:00.0 (Dual-port adapter): 16.35.1012 -> 16.35.2000, "
                    "burnt\n",
                    "Result for 0000:06:00.0 (Dual-port adapter): 16.35.1012, left alone "
                    "(Nothing)\n",
                    "Result for 0000:07:00.0 (Dual-port adapter): 16.35.2000, already at the "
                    "report's version\n",
                    "Result for 0000:08:00.0 (Dual-port adapter): 16.35.1012, failed: the "
                    "repository does not know it\n"))
        << r;
    EXPECT_EQ(r.out, banner_text()) << "the mode is quiet";
}

// A device to burn that the repository does not know is not brought to the
// report's version: it fails the apply, whatever the other devices did.
TEST(Apply, DeviceToBurnUnknownToTheRepositoryFailsTheApply) {
    const report_device unknown{.psid = "MT_0000000999"};
    scenario s = apply_server(report_of({unknown, {.bus = "0000:06"}}));
    // The adapter shows the PSID that the report names, so the identity check has nothing to
    // object to. The failure comes from the repository, which has no entry for this board.
    s.adapters["0000:05:00.0"] = adapter_with_firmware("16.35.1012", "MT_0000000999");
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r), ElementsAre("0000:06:00.0 ./nic_fw/fw-16.35.2000.bin"));
    // The text in brackets is the key of the board: vendor, device, subsystem vendor, subsystem
    // device and PSID. No second error follows, because the other device was burnt.
    EXPECT_EQ(errors_of(r),
              "read_discovery_report: nic_fw/NICFWData.xml has no firmware image for 0000:05:00.0 "
              "(15B3-1017-15B3-0006-MT_0000000999); not burnt\n|");
}

// The adapter at the report's address must be the one the report describes:
// its PCI ids on the bus and the PSID its query shows. Otherwise it is not
// burnt, even with an image the repository has for the board the report names.
TEST(Apply, OnlyTheAdapterTheReportDescribesIsBurnt) {
    struct identity_case {
        const char* name;
        std::optional<fake_pci_device> on_the_bus;  // at 0000:05:00.0; none: no function there
        std::string psid_shown;
        std::string error;
    };
    // Common start of all five messages. Each case adds what the report says, then what the bus or
    // the adapter shows, so a failing comparison points to the part that differs.
    const std::string says =
        "read_discovery_report: 0000:05:00.0 is not the adapter the report describes: the report "
        "says ";
    // A fake_pci_device with nothing but an address has the ids of the default report device; the
    // cases change one or two of them. The last case leaves the bus as the report says and changes
    // the PSID, so it gets past the check of the PCI ids and fails on the query's answer.
    const identity_case cases[] = {
        {"another board", fake_pci_device{.address = "0000:05:00.0", .device = 0x1019},
         default_psid,
         says + "vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus shows vendor 15B3 "
                "device 1019 subsystem 15B3:0006; not burnt\n"},
        {"another subsystem",
         fake_pci_device{.address = "0000:05:00.0", .subsystem_device = 0x0007}, default_psid,
         says + "vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus shows vendor 15B3 "
                "device 1017 subsystem 15B3:0007; not burnt\n"},
        {"another maker",
         fake_pci_device{.address = "0000:05:00.0", .vendor = 0x8086, .device = 0x1572},
         default_psid,
         says + "vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus shows vendor 8086 "
                "device 1572 subsystem 15B3:0006, not a Mellanox adapter; not burnt\n"},
        {"no function there", std::nullopt, default_psid,
         says + "vendor 15B3 device 1017 subsystem 15B3:0006, the PCI bus has no function there; "
                "not burnt\n"},
        {"another PSID", fake_pci_device{.address = "0000:05:00.0"}, "MT_0000000999",
         says + "PSID MT_0000000008, the adapter shows PSID MT_0000000999; not burnt\n"},
    };
    for (const identity_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server(report_of({{}}));
        // Empties the PCI bus that apply_server filled, so that it holds the function of the case
        // or, for "no function there", nothing.
        s.devices.clear();
        if (c.on_the_bus) s.devices.push_back(*c.on_the_bus);
        // The adapter answers a query in each case, even where the bus shows no function. A
        // refusal over the PCI ids thus cannot come from a query that failed.
        s.adapters["0000:05:00.0"] = adapter_with_firmware("16.35.1012", c.psid_shown);
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        EXPECT_EQ(errors_of(r), c.error + "|" + nothing_applied) << r.log;
        // The image is in the image folder although nothing was burnt. That rules out a missing
        // file as the reason for the missing burn.
        EXPECT_EQ(r.work_files.count("nic_fw/fw-16.35.2000.bin"), 1u);
    }
}

TEST(Apply, VeskariImageNameComesFromGetmlnxinfo) {
    // The file name in the repository entry is not the one burnt. For such an entry the program
    // asks getmlnxinfo for the name belonging to the adapter at that address.
    const std::vector<repository_entry> entries = {entry("16.35.2000", "Veskari_fw.bin")};

    scenario named = apply_server(report_of({{}}), entries);
    // The image name is what follows the "#": the answer "imgserver#Veskari_board7.bin" leads to a
    // burn of ./nic_fw/Veskari_board7.bin. The repository must hold a file of that name, which the
    // next line adds.
    named.getmlnxinfo = fake_getmlnxinfo{.answer = {.out = "imgserver#Veskari_board7.bin\n"}};
    named.repository_files["Veskari_board7.bin"] = "image for board 7";
    // Says what the query after the burn shows. It must be the report's version, because that
    // query checks that the adapter took the image.
    named.adapters["0000:05:00.0"].query_after_burn = {.out = standard_query_output("16.35.2000")};
    run_result r = run_zorbex(named);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.argvs_of("getmlnxinfo"), (argv_list{{"./getmlnxinfo", "imgfile", "0000:05:00.0"}}));
    EXPECT_THAT(burnt(r), ElementsAre("0000:05:00.0 ./nic_fw/Veskari_board7.bin"));

    // A name that leads out of the image folder is not burnt; the device fails.
    for (const char* outside : {"../Veskari_board7.bin", "/var/tmp/Veskari_board7.bin"}) {
        // One name climbs out with "..", the other is absolute. Both copy the scenario that burns
        // successfully, so the name is the single difference between a burn and a refusal.
        SCOPED_TRACE(outside);
        scenario escaping = named;
        escaping.getmlnxinfo =
            fake_getmlnxinfo{.answer = {.out = std::string("imgserver#") + outside + "\n"}};
        r = run_zorbex(escaping);
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(burns(r), IsEmpty()) << r;
        EXPECT_EQ(errors_of(r), "read_discovery_report: getmlnxinfo names the image " +
                                    std::string(outside) +
                                    " for 0000:05:00.0, which leads out of nic_fw/; not burnt\n|" +
                                    nothing_applied);
    }

    // No image known: the apply ends there, later devices included.
    scenario unknown = apply_server(
        report_of({{}, {.bus = "0000:06", .psid = "MT_0000000002"}}),
        {entries[0], {.psid = "MT_0000000002", .rom = "1.0.0", .fw_file = "plain.bin"}});
    // The answer "0" has no "#" and so no image name. Unlike a refused name, this ends the whole
    // apply.
    unknown.getmlnxinfo = fake_getmlnxinfo{.answer = {.out = "0\n"}};
    r = run_zorbex(unknown);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r), IsEmpty());
    // The exact comparison shows the early end: there is neither an error about the second device
    // nor the message that nothing was applied, which follows when all devices were gone through
    // and failed.
    EXPECT_EQ(errors_of(r),
              "read_discovery_report: Error in finding the image for Veskari/Morlun2\n|");
}

// A getmlnxinfo that never answers gets the queries' time limit: it is
// stopped, its image name counts as not found, and the apply ends there.
TEST(Apply, AGetmlnxinfoThatNeverAnswersIsStopped) {
    scenario s = apply_server(report_of({{}}), {entry("16.35.2000", "Veskari_fw.bin")});
    // The answer would name a usable image, but it comes after 3600 * 1000 ms, one hour. If the
    // time limit were not applied to this tool, the run could not go on before that.
    s.getmlnxinfo = fake_getmlnxinfo{
        .answer = {.out = "imgserver#Veskari_board7.bin\n", .delay_ms = 3600 * 1000}};
    s.environment["ZORBEX_QUERY_TIMEOUT"] = "1";
    // The test's own limit, well above the query limit of 1 second. If the program kept waiting,
    // the run would be stopped after 20 seconds and timed_out would be set, so the test fails
    // instead of hanging.
    s.timeout = std::chrono::seconds(20);
    run_result r = run_zorbex(s);
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    EXPECT_THAT(
        errors_of(r),
        HasSubstr("read_discovery_report: Error in finding the image for Veskari/Morlun2\n"))
        << r;
}

struct outcome_row {
    const char* name;
    bool first_burns, second_burns;
    int status;
};
std::ostream& operator<<(std::ostream& os, const outcome_row& row) {
    return os << row.name;
}

class ApplyBurnOutcome : public testing::TestWithParam<outcome_row> {};

TEST_P(ApplyBurnOutcome, EachDeviceCountsByItsOwnBurn) {
    const outcome_row& row = GetParam();
    // The second device is a rewrite whose reviewed version, 16.35.1012, is the one installed.
    // Both devices therefore reach their burn, and the outcome depends on the burns alone.
    scenario s = apply_server(report_of({{}, {.bus = "0000:06", .action = "rewrite"}}));
    const tool_answer fails = burn_fails(1, "-E- Burn failed: flash is write protected\n");
    s.adapters["0000:05:00.0"].burn = row.first_burns ? burn_succeeds() : fails;
    s.adapters["0000:06:00.0"].burn = row.second_burns ? burn_succeeds() : fails;
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, row.status) << r;
    // Both burns are listed in each row, the failed ones included: a first burn that fails does
    // not keep the second from being tried.
    EXPECT_THAT(burnt(r), ElementsAre("0000:05:00.0 ./nic_fw/fw-16.35.2000.bin",
                                      "0000:06:00.0 ./nic_fw/fw-16.35.2000.bin"));
    const bool all_failed = !row.first_burns && !row.second_burns;
    // The exit status is 2 as soon as one burn fails, but the message that nothing was applied
    // needs both to fail. For first_fails the status is 2 and the message must be absent.
    EXPECT_EQ(errors_of(r).find(nothing_applied) != std::string::npos, all_failed) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ApplyBurnOutcome,
                         testing::Values(outcome_row{"both_burn", true, true, 0},
                                         outcome_row{"first_fails", false, true, 2},
                                         outcome_row{"second_fails", true, false, 2},
                                         outcome_row{"both_fail", false, false, 2}),
                         [](const testing::TestParamInfo<outcome_row>& info) {
                             return info.param.name;
                         });

TEST(Apply, RefusedReportsBurnNothing) {
    const std::string whole = report_of({{}});
    std::string many;
    // One device more than the 50 allowed. All 51 have the same address, yet the expected error is
    // about the number, so the count is checked before repeated addresses. FiftyDevicesAreTaken
    // covers the other side of the limit.
    for (int i = 0; i < 51; ++i) many += device_element({});
    struct refused_case {
        const char* name;
        std::optional<std::string> report;
        std::string error;
    };
    // The length cases go one character over their limit: a PSID of 500 against 499, "upgrade"
    // plus 4089 characters making 4096 against 4095, and "0000:0000000005" plus ":00.0" making 15
    // + 5 = 20 against 19. Devices are counted from 1 in the messages. The truncated report stops
    // before its closing tags and so does not parse.
    const refused_case cases[] = {
        {"missing", std::nullopt, "read_discovery_report: Failed to open report.xml\n"},
        {"truncated", whole.substr(0, whole.find("    </devices>")),
         "read_discovery_report: Failed to parse report.xml\n"},
        {"not XML", "upgrade\n", "read_discovery_report: Failed to parse report.xml\n"},
        {"no device", report_with(""), "read_discovery_report: Error at read_NIC_FW_xml_file\n"},
        {"51 devices", report_with(many),
         "read_discovery_report: report.xml holds 51 devices, more than 50\n"},
        {"PSID of 500", report_of({{}, {.bus = "0000:06", .psid = std::string(500, 'P')}}),
         "read_discovery_report: The firmware_id of device 2 in report.xml is longer than 499 "
         "characters\n"},
        {"action of 4096", report_of({{.action = "upgrade" + std::string(4089, '!')}}),
         "read_discovery_report: The action of device 1 in report.xml is longer than 4095 "
         "characters\n"},
        {"bus address of 20", report_of({{.bus = "0000:0000000005"}}),
         "read_discovery_report: The bus address of device 1 in report.xml is longer than 19 "
         "characters\n"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server("");
        // Removes the empty report.xml that apply_server("") has put there. Without this the case
        // "missing" would find an empty file instead of none.
        s.work_files.clear();
        if (c.report) s.work_files["report.xml"] = *c.report;
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << "nothing queried or burnt: " << r;
        EXPECT_EQ(errors_of(r), c.error + "|");
    }
}

/// The device element with `extra` at the end of its fw_item.
std::string with_in_item(const report_device& d, const std::string& extra) {
    // Looks for the closing tag with its 12 spaces of indentation, as device_element writes it. If
    // that layout changed, find would return npos and insert would throw std::out_of_range, so the
    // test stops instead of running with an unchanged report.
    std::string element = device_element(d);
    return element.insert(element.find("            </fw_item>"), extra);
}

// A report is applied only as the -d mode writes it: anything else is
// refused whole, on standard error and in the log, and nothing is queried or
// burnt, not even the devices written as they should be.
TEST(Apply, ReportsNotAsTheDiscoveryModeWritesThemAreRefusedWhole) {
    struct refusal_case {
        const char* name;
        std::string devices;
        std::string what;  // the place and the fault
    };
    // A device without fault at another address, so that it does not count as a repeat. Put before
    // a faulty one, it shows that the refusal covers the whole report, not just the device at
    // fault.
    const std::string good = device_element({.bus = "0000:06"});
    const auto action_case = [&good](const char* action) {
        return refusal_case{action, good + device_element({.action = action}),
                            "report.xml, device 0000:05:00.0: the action \"" + std::string(action) +
                                "\" is none of upgrade, rewrite, downgrade, Nothing"};
    };
    // The bus is the first part of an address; ":00.0" is added to it, so "05" is reported as
    // "05:00.0". The message names the device by its number because its address is not usable as a
    // name.
    const auto address_case = [](const char* bus) {
        return refusal_case{bus, device_element({.bus = bus}),
                            "report.xml, device 1: the address \"" + std::string(bus) +
                                ":00.0\" is not a PCI function's, such as 0000:05:00.0"};
    };
    // The action is left out of the fw_item and then inserted before it, one level higher. There
    // is still exactly one action element, so its place is the single fault.
    std::string action_outside = device_element({.action = std::nullopt});
    action_outside.insert(action_outside.find("            <fw_item>"),
                          leaf(3, "action", "upgrade"));
    // In "held with a note" the value closes its own quote and opens a second attribute, giving
    // value="Nothing" note="held: do not upgrade" on one element. In "two fw_items" the inserted
    // text closes the first item and opens a second, which the original closing tag then ends.
    const std::vector<refusal_case> cases = {
        action_case("do not upgrade"),
        action_case("noupgrade"),
        action_case("Upgrade"),
        action_case("UPGRADE"),
        action_case("upgarde"),
        action_case("upgrade-now"),
        {"held with a note", device_element({.action = "Nothing\" note=\"held: do not upgrade"}),
         "report.xml, device 0000:05:00.0: the element \"action\" carries other attributes than "
         "value"},
        {"a second action", with_in_item({}, leaf(4, "action", "Nothing")),
         "report.xml, device 0000:05:00.0: the element \"action\" appears more than once"},
        {"action outside fw_item", action_outside,
         "report.xml, device 0000:05:00.0: the element \"action\" stands outside fw_item"},
        {"two fw_items",
         with_in_item({},
                      "            </fw_item>\n            <fw_item>\n" + leaf(4, "type", "ROM") +
                          leaf(4, "firmware_id", default_psid) + leaf(4, "version", "16.35.1012") +
                          leaf(4, "active_version", "16.35.1012") + leaf(4, "action", "Nothing")),
         "report.xml, device 0000:05:00.0: the device holds more than one fw_item"},
        {"no fw_item", good + "        <device/>\n",
         "report.xml, device 2: the device holds no fw_item"},
        // Spellings the tool takes for one adapter, which would let it pass as several.
        address_case("05"),
        address_case("0000:005"),
        address_case("00000:05"),
        {"installed version with a note", device_element({.active_version = "16.35.0999 (n/a)"}),
         "report.xml, device 0000:05:00.0: the active_version \"16.35.0999 (n/a)\" is neither a "
         "version nor n/a"},
        {"negative version", device_element({.version = "-1.0.0"}),
         "report.xml, device 0000:05:00.0: the version \"-1.0.0\" is not a version"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_zorbex(apply_server(report_with(c.devices)));
        EXPECT_EQ(r.exit_status, 2) << r;
        EXPECT_THAT(r.calls, ElementsAre(testing::Field(&tool_call::role, "mokutil")))
            << "nothing queried or burnt: " << r;
        // The same fault is told twice, with "zorbex: " in front on standard error and
        // "read_discovery_report: " in the log. Both comparisons are exact, so a second message in
        // either place would fail.
        EXPECT_EQ(r.err, "zorbex: " + c.what + "; nothing was burnt\n");
        EXPECT_EQ(errors_of(r), "read_discovery_report: " + c.what + "; nothing was burnt\n|");
        EXPECT_EQ(r.out, banner_text()) << "the mode is quiet";
    }
}

// The report is read once, as it comes: a pipe is a report like a file.
TEST(Apply, AReportThroughAPipeIsApplied) {
    scenario s = apply_server(report_of({{}, {.bus = "0000:06", .action = "Nothing"}}));
    s.program = "/bin/sh";
    // With sh -c, the first argument after the script becomes $0, here the path of the program. A
    // pipe gives its content once: a program that opened the report to check it and read it again
    // to apply it would find nothing the second time.
    s.args = {"-c", "cat report.xml | exec \"$0\" -u /dev/stdin", zorbex_binary()};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre("0000:05:00.0 ./nic_fw/fw-16.35.2000.bin")) << r;
    EXPECT_EQ(errors_of(r), "");
}

// A quiet mode keeps standard output quiet, but every error reaches
// standard error, once, as one line: whoever ran it learns why it failed.
TEST(QuietModeErrors, ReachStandardErrorAsOneLineEach) {
    struct quiet_case {
        const char* name;
        // Changes the server after apply_server has built it, so each case states just what
        // differs from a run that would succeed.
        std::function<void(scenario&)> server;
        std::string err;  // the whole of standard error
    };
    // A stale report and a failed burn give two lines each, because the failed device is the
    // single one and the message that nothing was applied follows. The last case replaces -u with
    // -d, so the rule is checked for the discovery mode as well.
    const quiet_case cases[] = {
        {"a missing report",
         [](scenario& s) {
             s.args = {"-u", "missing.xml"};
         },
         "zorbex: read_discovery_report: Failed to open missing.xml: No such file or directory\n"},
        {"a stale report",
         [](scenario& s) { s.adapters["0000:05:00.0"] = adapter_with_firmware("16.36.1000"); },
         "zorbex: read_discovery_report: The report is stale for 0000:05:00.0: it was made with "
         "firmware 16.35.1012 installed, the adapter now has 16.36.1000; not burnt\n"
         "zorbex: read_discovery_report: Error at read_NIC_FW_xml_file\n"},
        {"a failed burn",
         [](scenario& s) { s.adapters["0000:05:00.0"].burn = burn_fails(1, "-E- failed\n"); },
         "zorbex: Upgrade failed; /tmp/dataXXXXXX\n"
         "zorbex: read_discovery_report: Error at read_NIC_FW_xml_file\n"},
        {"a report that cannot be saved",
         [](scenario& s) {
             s.args = {"-d", "nosuchdir/r.xml"};
         },
         "zorbex: xml_discovery_report: Failed to save nosuchdir/r.xml\n"},
    };
    for (const quiet_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server(report_of({{}}));
        c.server(s);
        run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 2) << r;
        // The random part of the data file's name is masked first, as it changes from run to run.
        // Comparing the whole text catches a line printed twice as well as one left out.
        EXPECT_EQ(mask_temp_names(r.err), c.err) << r;
        EXPECT_THAT(r.out, Not(HasSubstr("zorbex: "))) << "no error on standard output: " << r;
    }
}

TEST(Apply, AReportThatNamesAnAdapterTwiceIsRefused) {
    struct repeat_case {
        const char* name;
        std::vector<report_device> devices;
        std::string error;  // empty: applied
    };
    // The second mention counts even with another action, in another letter case, or with another
    // device in between. "fifty times" stays at the limit of 50, so the count check lets it
    // through and the repeat is what is found. 0000:05:00.0 and 0000:05:00.1 are different
    // functions, and that report is applied.
    const repeat_case cases[] = {
        {"twice", {{}, {.bus = "0000:06"}, {}}, "0000:05:00.0"},
        {"left alone the second time", {{}, {.action = "Nothing"}}, "0000:05:00.0"},
        {"in another letter case", {{.bus = "0000:0a"}, {.bus = "0000:0A"}}, "0000:0a:00.0"},
        {"fifty times", std::vector<report_device>(50, report_device{}), "0000:05:00.0"},
        {"other functions", {{}, {.function = "1"}}, ""},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s = apply_server(report_of(c.devices));
        // These two addresses are not among the three of apply_server. With adapters there, a
        // refusal cannot be put down to a device that does not exist, and the case with two
        // functions can burn both.
        s.add_adapter("0000:0a:00.0", report_device{}.active_version);
        s.add_adapter("0000:05:00.1", report_device{}.active_version);
        run_result r = run_zorbex(s);
        if (c.error.empty()) {
            EXPECT_EQ(r.exit_status, 0) << r;
            EXPECT_THAT(burns(r), Not(IsEmpty())) << r;
            EXPECT_EQ(errors_of(r), "");
        } else {
            EXPECT_EQ(r.exit_status, 2) << r;
            EXPECT_THAT(r.argvs_of("mstflint"), IsEmpty()) << "nothing queried or burnt: " << r;
            // The log text ends after "more than once", while standard error adds "; nothing was
            // burnt". The two expectations are therefore written out separately.
            EXPECT_EQ(errors_of(r), "read_discovery_report: report.xml names device " + c.error +
                                        " more than once\n|");
            EXPECT_EQ(r.err, "zorbex: report.xml names device " + c.error +
                                 " more than once; nothing was burnt\n");
        }
    }
}

TEST(Apply, FiftyDevicesAreTaken) {
    std::vector<report_device> devices(50, report_device{.action = "Nothing"});
    // Writes the index as two digits into the device part of the address: 7 gives "07", 49 gives
    // "49". All 50 addresses differ, otherwise the report would be refused for a repeat.
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i].device = std::string(1, "0123456789"[i / 10]) + "0123456789"[i % 10];
    // The last device is the one to burn, so the burn shows that the list was read to its end. Its
    // address, 0000:05:49.0, needs the adapter added below.
    devices.back().action = "upgrade";
    scenario s = apply_server(report_of(devices));
    s.add_adapter("0000:05:49.0", "16.35.1012");
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre("0000:05:49.0 ./nic_fw/fw-16.35.2000.bin"));
}

TEST(Apply, ReportValuesReachTheToolsAsArgumentsAndRunNothing) {
    // Each value would make a shell create the file x1, x2 or x3. An address
    // is a PCI function's, so the bus cannot carry one: such a report is
    // refused.
    const std::string address = "0000:05:00.0";
    // ${IFS} stands for a space in a shell, so the command would run although the value itself
    // holds no space. The backquotes and the semicolons are the two ways a shell would come to run
    // it.
    const std::string psid = "MT_`touch${IFS}x2`;";
    const std::string image = "Veskari;touch${IFS}x3;.bin";
    repository_entry e = entry("16.35.2000", "Veskari_fw.bin");
    e.psid = psid;
    scenario refused = apply_server(report_of({{.bus = "$(touch x1)"}}), {e});
    run_result r = run_zorbex(refused);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(r.calls, ElementsAre(testing::Field(&tool_call::role, "mokutil"))) << r;

    scenario s = apply_server(report_of({{.psid = psid}}), {e});
    // The adapter has to show the same odd PSID as the report and the repository entry. With
    // another one the device would be refused for its identity and the value would not get as far
    // as a burn.
    s.adapters[address] = adapter_with_firmware("16.35.1012", psid);
    s.getmlnxinfo = fake_getmlnxinfo{.answer = {.out = "imgserver#" + image + "\n"}};
    s.repository_files[image] = "image";
    s.adapters[address].query_after_burn = {.out = standard_query_output("16.35.2000", psid)};
    r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.argvs_of("getmlnxinfo"), (argv_list{{"./getmlnxinfo", "imgfile", address}}));
    // The address and the image name must arrive as one argument each, character for character. A
    // shell in between would split or expand the image name and the lists would differ.
    EXPECT_EQ(r.argvs_of("mstflint"), burnt_device_calls(address, image));
    // The refused report is run once more because r now holds the other run. The marker files are
    // looked for in the work directory and in nic_fw, since a command could have been run from
    // either.
    for (const run_result& run : {r, run_zorbex(refused)})
        for (const char* made : {"x1", "x2", "x3", "nic_fw/x1", "nic_fw/x2", "nic_fw/x3"})
            EXPECT_FALSE(run.work_files.count(made)) << made << ": a shell ran a report value";
}

TEST(Apply, ExternalEntitiesAndDtdsAreNotLoaded) {
    // If the parser brought either file in, the device would be burnt.
    const std::string device_file = device_element({});
    // The device list consists of one entity that points to a file holding a complete, valid
    // device. If that file is not loaded the report has no device, which gives the same error as
    // an empty list.
    const std::string entity_report = report_with(
        "&devices;\n", "<!DOCTYPE qv_rom_discovery [<!ENTITY devices SYSTEM \"devices.xml\">]>\n");
    // The action's value is an entity defined in the DTD file alone. Not loading the DTD leaves
    // the value empty, and an empty action is refused like any other unknown word.
    const std::string dtd_report = report_with(device_element({.action = "&act;"}),
                                               "<!DOCTYPE qv_rom_discovery SYSTEM \"r.dtd\">\n");
    const std::string dtd = "<!ENTITY act \"upgrade\">\n";

    scenario entity = apply_server(entity_report);
    entity.work_files["devices.xml"] = device_file;
    run_result r = run_zorbex(entity);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r), IsEmpty()) << r;
    EXPECT_EQ(errors_of(r), nothing_applied) << "the report has no device of its own";

    scenario external_dtd = apply_server(dtd_report);
    external_dtd.work_files["r.dtd"] = dtd;
    r = run_zorbex(external_dtd);
    EXPECT_EQ(r.exit_status, 2) << "the device is read, with an empty action: " << r;
    EXPECT_THAT(burnt(r), IsEmpty()) << r;
    // Only the end of standard error is compared, which leaves room for other text before the
    // refusal.
    EXPECT_THAT(
        r.err, testing::EndsWith("zorbex: report.xml, device 0000:05:00.0: the action \"\" is none "
                                 "of upgrade, rewrite, downgrade, Nothing; nothing was burnt\n"));
}

TEST(Apply, ReportOfTheDiscoveryModeBurnsExactlyTheAdaptersItsActionsName) {
    // Installed against the repository's 16.35.2000: older, equal, newer, and
    // a board the repository does not know.
    scenario server;
    // Against the repository's 16.35.2000, 16.30.1000 gives upgrade, the equal version rewrite,
    // 16.40.0 downgrade, and the unknown board Nothing. The check of the report below needs each
    // of the four actions to appear.
    server.mokutil = secure_boot_disabled();
    server.add_adapter("0000:05:00.0", "16.30.1000");
    server.add_adapter("0000:06:00.0", "16.35.2000");
    server.add_adapter("0000:07:00.0", "16.40.0");
    server.add_adapter("0000:08:00.0", "1.0.0", "MT_0000000999");
    server.repository_xml = repository_document({entry("16.35.2000", "fw-16.35.2000.bin")});
    server.repository_files["fw-16.35.2000.bin"] = "image";

    scenario discover = server;
    discover.args = {"-d"};
    run_result d = run_zorbex(discover);
    // The rest of the test applies the report of this run. ASSERT stops here if there is none,
    // instead of letting at() throw on the missing file.
    ASSERT_EQ(d.exit_status, 0) << d;
    ASSERT_TRUE(d.work_files.count("nicdiscovery.xml")) << d;
    const std::string& report = d.work_files.at("nicdiscovery.xml");
    for (const char* action : {"upgrade", "rewrite", "downgrade", "Nothing"})
        EXPECT_THAT(report, HasSubstr("<action value=\"" + std::string(action) + "\"/>"));

    // Starts again from the same server and hands over the report as the discovery wrote it. The
    // installed versions are unchanged between the two runs, so no device is stale.
    scenario apply = server;
    apply.args = {"-u", "nicdiscovery.xml"};
    apply.work_files["nicdiscovery.xml"] = report;
    run_result u = run_zorbex(apply);
    // The fourth device is unknown to the repository, but its action is Nothing and the other
    // three are burnt, so the run still ends with 0.
    EXPECT_EQ(u.exit_status, 0) << u;
    // Each adapter to burn is asked for its firmware right before its burn,
    // and once more after it.
    EXPECT_EQ(u.argvs_of("mstflint"),
              (concatenated({burnt_device_calls("0000:05:00.0", "fw-16.35.2000.bin"),
                             burnt_device_calls("0000:06:00.0", "fw-16.35.2000.bin"),
                             burnt_device_calls("0000:07:00.0", "fw-16.35.2000.bin")})))
        << u;
    EXPECT_EQ(errors_of(u), "");
}

}  // namespace
}  // namespace zorbex_e2e
