// zorbex on a server whose adapters the adapter simulator plays: each adapter
// keeps its firmware between runs, so these cases follow a server through
// several runs (an upgrade and the report after it, a discovery report and
// its apply) and check what the adapters hold in the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "fake_server.h"
#include "simulated_scenarios.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

/// One simulated adapter: a default PCI device and its state file.
struct simulated_adapter {
    std::string address;
    std::string version;
    std::string psid = default_psid;
    std::string more_state{};  ///< further lines of the state file
};

/// One repository image for a PSID, and the PSID its file states.
struct simulated_image {
    std::string rom;
    std::string psid = default_psid;
    std::string image_psid = psid;
};

std::string image_file_of(const simulated_image& i) {
    return "fw-" + i.psid + "-" + i.rom + ".bin";
}

/// A server with SecureBoot off whose tools are the simulator; burns take no time.
scenario simulated_server(const std::vector<simulated_adapter>& adapters,
                          const std::vector<simulated_image>& images) {
    scenario s = simulator_server();
    for (const simulated_adapter& a : adapters)
        add_simulated_adapter(s, a.address, a.version, a.psid, "burn_ms=0\n" + a.more_state);
    std::vector<repository_entry> entries;
    for (const simulated_image& i : images) {
        entries.push_back({.psid = i.psid, .rom = i.rom, .fw_file = image_file_of(i)});
        s.repository_files[image_file_of(i)] = simulated_firmware(i.rom, i.image_psid);
    }
    s.repository_xml = repository_document(entries);
    return s;
}

/// The installed version a run's inventory showed for the adapter.
std::string shown_version(const run_result& r, const std::string& address) {
    const std::string head = "Mellanox card info for " + address + " = FW_VERSION ";
    std::size_t at = r.out.find(head);
    if (at == std::string::npos) return "(not shown)";
    at += head.size();
    return r.out.substr(at, r.out.find(',', at) - at);
}

// ---- An upgrade, then the installed-firmware report ----

struct upgrade_mode {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    bool progress_shown;
};
std::ostream& operator<<(std::ostream& os, const upgrade_mode& m) {
    return os << m.name;
}

class UpgradeOnSimulatedServer : public testing::TestWithParam<upgrade_mode> {};

TEST_P(UpgradeOnSimulatedServer, TheNextReportShowsTheNewVersion) {
    const upgrade_mode& mode = GetParam();
    scenario s = simulated_server({{first_bus, "16.35.1012"}, {second_bus, "16.35.2000"}},
                                  {{"16.35.1012"}, {"16.35.2000"}});
    s.stdin_text = mode.stdin_text;
    std::vector<run_result> runs = run_zorbex_sequence(s, {{"-c"}, mode.args, {"-c"}});
    ASSERT_EQ(runs.size(), 3u);
    const run_result &before = runs[0], &upgrade = runs[1], &after = runs[2];

    ASSERT_EQ(before.exit_status, 0) << before;
    EXPECT_EQ(shown_version(before, first_bus), "16.35.1012") << before;
    EXPECT_EQ(shown_version(before, second_bus), "16.35.2000") << before;

    ASSERT_EQ(upgrade.exit_status, 0) << upgrade;
    EXPECT_THAT(upgrade.log, HasSubstr("Upgrade SUCCESS")) << upgrade;
    const std::string last_step = "\rBurning FW image without signatures - 100%";
    if (mode.progress_shown)
        EXPECT_THAT(upgrade.out,
                    HasSubstr(last_step + "\rBurning FW image without signatures - OK"))
            << upgrade;
    else
        EXPECT_THAT(upgrade.out, Not(HasSubstr(last_step))) << upgrade;

    ASSERT_EQ(after.exit_status, 0) << after;
    EXPECT_EQ(shown_version(after, first_bus), "16.35.2000") << after;
    EXPECT_EQ(shown_version(after, second_bus), "16.35.2000") << after;
    EXPECT_THAT(state_of(after, first_bus),
                HasSubstr("burnt=./nic_fw/" + image_file_of({"16.35.2000"}) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UpgradeOnSimulatedServer,
    testing::Values(
        // Silent: only the outdated adapter is burnt, the other skipped.
        upgrade_mode{"Silent", {"-s"}, "", false},
        // Yes to all: the up-to-date adapter is rewritten with its own version.
        upgrade_mode{"YesToAll", {"-y"}, "", true},
        // At the terminal: yes to the newer image, no to rewriting the other.
        upgrade_mode{"Interactive", {}, "y\nn\n", true}),
    [](const testing::TestParamInfo<upgrade_mode>& info) { return info.param.name; });

// ---- Burns that fail ----

struct failed_burn {
    const char* name;
    std::string image_psid;
    std::string behaviour;
    std::string logged;
    std::string tool_said;
};
std::ostream& operator<<(std::ostream& os, const failed_burn& f) {
    return os << f.name;
}

class FailedBurnOnSimulatedServer : public testing::TestWithParam<failed_burn> {};

TEST_P(FailedBurnOnSimulatedServer, IsReportedAndLeavesTheFirmwareAsItWas) {
    const failed_burn& f = GetParam();
    scenario s = simulated_server({{first_bus, "16.35.1012", default_psid, f.behaviour}},
                                  {{.rom = "16.35.2000", .image_psid = f.image_psid}});
    std::vector<run_result> runs = run_zorbex_sequence(s, {{"-y"}, {"-c"}});
    ASSERT_EQ(runs.size(), 2u);
    const run_result &upgrade = runs[0], &after = runs[1];

    ASSERT_EQ(upgrade.exit_status, 2) << upgrade;
    EXPECT_THAT(upgrade.out, HasSubstr(errors_summary)) << upgrade;
    EXPECT_THAT(upgrade.out, HasSubstr(f.tool_said)) << upgrade;
    EXPECT_THAT(log_texts(upgrade, error_tag), testing::ElementsAre(HasSubstr(f.logged)))
        << upgrade;
    // The tool's words stay in the burn's data file.
    bool kept = false;
    for (const auto& [name, text] : upgrade.tmp_files)
        kept = kept || text.find(f.tool_said) != std::string::npos;
    EXPECT_TRUE(kept) << upgrade;

    ASSERT_EQ(after.exit_status, 0) << after;
    EXPECT_EQ(shown_version(after, first_bus), "16.35.1012") << after;
    EXPECT_THAT(state_of(after, first_bus), Not(HasSubstr("burnt=")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedBurnOnSimulatedServer,
    testing::Values(
        failed_burn{"ImageForAnotherPsid", "MT_0000000010", "",
                    "Fimware upgrade on this device is "
                    "not supported\n",
                    "-E- PSID mismatch. The PSID on flash (MT_0000000008) differs from the PSID "
                    "in the given image (MT_0000000010)."},
        failed_burn{"FlashWriteFails", default_psid, "burn=fails\n", "Upgrade failed\n",
                    "-E- Burning FW image failed"},
        failed_burn{"ToolKilled", default_psid, "burn=killed\n", "Upgrade failed\n",
                    "\rBurning FW image without signatures - 45%"}),
    [](const testing::TestParamInfo<failed_burn>& info) { return info.param.name; });

// ---- A discovery report and its apply ----

TEST(DiscoveryRoundTripOnSimulatedServer, ChangesExactlyTheAdaptersWhoseActionAsksForIt) {
    const std::string older = first_bus, newer = second_bus, unknown = third_bus;
    const std::string same = "0000:08:00.0";
    scenario s = simulated_server({{older, "16.35.1012", "MT_0000000008"},
                                   {newer, "20.40.1000", "MT_0000000010"},
                                   {unknown, "22.36.1010", "MT_0000000012"},
                                   {same, "24.1.1000", "MT_0000000014"}},
                                  {{"16.35.2000", "MT_0000000008"},
                                   {"20.39.1002", "MT_0000000010"},
                                   {"24.1.1000", "MT_0000000014"}});
    s.devices.push_back({.address = "0000:09:00.0", .vendor = 0x8086});
    std::vector<run_result> runs =
        run_zorbex_sequence(s, {{"-d"}, {"-u", "nicdiscovery.xml"}, {"-c"}});
    ASSERT_EQ(runs.size(), 3u);
    const run_result &discover = runs[0], &apply = runs[1], &after = runs[2];

    ASSERT_EQ(discover.exit_status, 0) << discover;
    const std::string report = discover.work_files.count("nicdiscovery.xml")
                                   ? discover.work_files.at("nicdiscovery.xml")
                                   : std::string();
    for (const char* action : {"upgrade", "downgrade", "Nothing", "rewrite"})
        EXPECT_THAT(report, HasSubstr("<action value=\"" + std::string(action) + "\"/>")) << report;
    // Writing the report burns nothing.
    for (const std::string& address : {older, newer, unknown, same})
        EXPECT_THAT(state_of(discover, address), Not(HasSubstr("burnt="))) << address;

    ASSERT_EQ(apply.exit_status, 0) << apply;
    ASSERT_EQ(after.exit_status, 0) << after;
    EXPECT_EQ(shown_version(after, older), "16.35.2000") << after;
    EXPECT_EQ(shown_version(after, newer), "20.39.1002") << after;
    EXPECT_EQ(shown_version(after, unknown), "22.36.1010") << after;
    EXPECT_EQ(shown_version(after, same), "24.1.1000") << after;
    EXPECT_THAT(state_of(after, same), HasSubstr("burnt=./nic_fw/fw-MT_0000000014-24.1.1000.bin"));
    EXPECT_THAT(state_of(after, unknown), Not(HasSubstr("burnt=")));
}

TEST(DiscoveryRoundTripOnSimulatedServer, BurnsTheReportsVersionOnceHoweverOftenApplied) {
    // The older image comes first in the repository; the report names the newer.
    scenario s = simulated_server({{first_bus, "16.35.1012"}}, {{"16.35.1012"}, {"16.35.2000"}});
    std::vector<run_result> runs = run_zorbex_sequence(
        s, {{"-d"}, {"-u", "nicdiscovery.xml"}, {"-u", "nicdiscovery.xml"}, {"-c"}});
    ASSERT_EQ(runs.size(), 4u);
    const run_result &discover = runs[0], &apply = runs[1], &again = runs[2], &after = runs[3];

    ASSERT_EQ(discover.exit_status, 0) << discover;
    ASSERT_EQ(apply.exit_status, 0) << apply;
    EXPECT_THAT(state_of(apply, first_bus),
                HasSubstr("burnt=./nic_fw/" + image_file_of({"16.35.2000"}) + "\n"));

    ASSERT_EQ(again.exit_status, 0) << again;
    EXPECT_THAT(log_texts(again, error_tag), testing::IsEmpty()) << again;
    EXPECT_THAT(log_texts(again, info_tag),
                testing::Contains("read_discovery_report: " + first_bus +
                                  " already has firmware 16.35.2000; nothing to do\n"));
    EXPECT_EQ(count_of(again.log, "Upgrade SUCCESS"), 1u)
        << "one burn in the log of both applies: " << again;

    ASSERT_EQ(after.exit_status, 0) << after;
    EXPECT_EQ(shown_version(after, first_bus), "16.35.2000") << after;
}

TEST(DiscoveryRoundTripOnSimulatedServer, BurnsTheImageGetmlnxinfoNamesForAVeskariEntry) {
    scenario s = simulated_server(
        {{first_bus, "16.35.1012", default_psid, "image_name=Veskari_board7.bin\n"}}, {});
    s.repository_xml = repository_document({entry_with_file("16.35.2000", "Veskari_fw.bin")});
    // The family's image, which the entry names, and the board's own.
    s.repository_files["Veskari_fw.bin"] = simulated_firmware("16.35.2000", default_psid);
    s.repository_files["Veskari_board7.bin"] = simulated_firmware("16.35.2000", default_psid);
    std::vector<run_result> runs = run_zorbex_sequence(s, {{"-d"}, {"-u", "nicdiscovery.xml"}});
    ASSERT_EQ(runs.size(), 2u);

    ASSERT_EQ(runs[1].exit_status, 0) << runs[1];
    EXPECT_THAT(state_of(runs[1], first_bus),
                HasSubstr("fw_version=16.35.2000\npsid=" + std::string(default_psid) +
                          "\nburn_ms=0\nimage_name=Veskari_board7.bin\n"
                          "burnt=./nic_fw/Veskari_board7.bin\n"));
}

// ---- Adapters whose queries take time ----

const std::string query_times_file = "query-times";

/// The simulator's query records of the run: for each adapter, the
/// CLOCK_MONOTONIC microseconds of its queries' starts and ends.
struct query_span {
    std::vector<long long> starts, ends;
};
std::map<std::string, query_span> query_spans(const run_result& r) {
    std::map<std::string, query_span> spans;
    for (const time_record& t : time_records(r, query_times_file))
        (t.event == "start" ? spans[t.bus].starts : spans[t.bus].ends).push_back(t.usec);
    return spans;
}

/// What a user of the run sees, temporary file names masked: the output, the
/// log without its times, the error file and the discovery report.
std::string seen_of(const run_result& r) {
    std::string seen = "status " + std::to_string(r.exit_status) + "\n--- out\n" +
                       mask_temp_names(r.out) + "--- err\n" + mask_temp_names(r.err) +
                       "--- log\n" + mask_temp_names(strip_log_times(r.log));
    // The temporary files' names are random: they come in the order of their texts.
    std::vector<std::string> temporary;
    for (const auto& [name, text] : r.tmp_files)
        temporary.push_back("--- " + mask_temp_names(name) + "\n" + mask_temp_names(text));
    std::sort(temporary.begin(), temporary.end());
    for (const std::string& t : temporary) seen += t;
    if (auto report = r.work_files.find("nicdiscovery.xml"); report != r.work_files.end())
        seen += "--- report\n" + report->second;
    return seen;
}

struct query_mode {
    const char* name;
    std::vector<std::string> args;
};
std::ostream& operator<<(std::ostream& os, const query_mode& m) {
    return os << m.name;
}

class SlowQueries : public testing::TestWithParam<query_mode> {};

// Each adapter is queried once, all of them at the same time: the queries'
// times overlap. The later adapters answer first, and yet the run shows what
// it shows when every adapter answers at once: the results are handled in
// the order of the adapters. The server mixes an adapter to upgrade, one up
// to date, one without an image and a device the tool cannot open.
TEST_P(SlowQueries, OverlapAndShowWhatInstantQueriesShow) {
    const std::string no_image_bus = "0000:07:00.0", missing_bus = "0000:08:00.0";
    auto server = [&](int first_ms, int second_ms, int third_ms) {
        scenario s = simulated_server(
            {{first_bus, "16.35.1012", default_psid, "query_ms=" + std::to_string(first_ms) + "\n"},
             {second_bus, "16.35.2000", default_psid,
              "query_ms=" + std::to_string(second_ms) + "\n"},
             {no_image_bus, "16.35.1012", "MT_0000000999",
              "query_ms=" + std::to_string(third_ms) + "\n"}},
            {{"16.35.2000"}});
        s.devices.push_back({.address = missing_bus});
        s.environment["ZORBEX_SIMULATOR_QUERY_TIMES"] = query_times_file;
        s.args = GetParam().args;
        return s;
    };
    const run_result instant = run_zorbex(server(0, 0, 0));
    const run_result slow = run_zorbex(server(900, 600, 300));

    EXPECT_EQ(seen_of(slow), seen_of(instant));
    EXPECT_THAT(seen_of(slow), HasSubstr(first_bus)) << "the queried adapter is handled" << slow;

    const std::map<std::string, query_span> spans = query_spans(slow);
    ASSERT_EQ(spans.size(), 3u) << slow;
    long long last_start = 0, first_end = 0;
    for (const auto& [bus, span] : spans) {
        // A burnt adapter is queried once more, after its burn.
        const bool burnt_one = bus == first_bus && installed_version(slow, bus) == "16.35.2000";
        const std::size_t queries = burnt_one ? 2u : 1u;
        ASSERT_EQ(span.starts.size(), queries) << bus << ": one query per adapter";
        ASSERT_EQ(span.ends.size(), queries) << bus;
        last_start = std::max(last_start, span.starts[0]);
        first_end = first_end == 0 ? span.ends[0] : std::min(first_end, span.ends[0]);
    }
    EXPECT_LT(last_start, first_end) << "an adapter's query started after another's had ended";
    EXPECT_LT(spans.at(no_image_bus).ends[0], spans.at(first_bus).ends[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SlowQueries,
    testing::Values(query_mode{"InstalledReport", {"-c"}}, query_mode{"Discovery", {"-d"}},
                    query_mode{"SilentUpgrade", {"-s"}}),
    [](const testing::TestParamInfo<query_mode>& info) { return info.param.name; });

// ---- The check after each burn ----

struct checked_mode {
    const char* name;
    /// The runs on one server; the last one burns.
    std::vector<std::vector<std::string>> runs;
};

std::ostream& operator<<(std::ostream& os, const checked_mode& m) {
    return os << m.name;
}

class BurnThatWritesNothing : public testing::TestWithParam<checked_mode> {};

// The tool says it burnt and exits 0, but the flash keeps its firmware: the
// adapter fails, the others are still burnt, and the run ends with status 2.
TEST_P(BurnThatWritesNothing, FailsTheAdapterAndTheRun) {
    scenario s = simulated_server({{first_bus, "16.35.1012", default_psid, "burn=writes_nothing\n"},
                                   {second_bus, "16.35.1012"}},
                                  {{"16.35.2000"}});
    const std::vector<run_result> runs = run_zorbex_sequence(s, GetParam().runs);
    const run_result& r = runs.back();

    EXPECT_EQ(r.exit_status, 2) << r;
    const std::string error = "0000:05:00.0 shows firmware 16.35.1012 after the burn of " +
                              image_file_of({"16.35.2000"}) + "; expected 16.35.2000\n";
    EXPECT_EQ(count_of(r.err, "zorbex: " + error), 1u) << r;
    EXPECT_EQ(count_of(plain_log(r), "[ERROR]     " + error), 1u) << r;
    EXPECT_EQ(installed_version(r, first_bus), "16.35.1012");
    EXPECT_EQ(installed_version(r, second_bus), "16.35.2000") << "the next adapter is burnt";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BurnThatWritesNothing,
    testing::Values(checked_mode{"Silent", {{"-s"}}}, checked_mode{"Yes", {{"-y"}}},
                    checked_mode{"Apply", {{"-d"}, {"-u", "nicdiscovery.xml"}}}),
    [](const testing::TestParamInfo<checked_mode>& info) { return info.param.name; });

// A good burn is checked and passes although the old firmware runs on: the
// query shows the flash's version first and the running one after it, until
// the simulated reboot.
TEST(CheckedBurn, PassesWhileTheOldFirmwareRunsUntilTheReboot) {
    scenario s = simulated_server({{first_bus, "16.35.1012"}}, {{"16.35.2000"}});
    const std::vector<run_result> runs = run_zorbex_sequence(s, {{"-s"}, {"-s"}});
    ASSERT_EQ(runs[0].exit_status, 0) << runs[0];
    EXPECT_EQ(runs[0].err, "") << runs[0];
    EXPECT_THAT(state_of(runs[0], first_bus), HasSubstr("\nrunning_version=16.35.1012\n"));
    EXPECT_EQ(runs[1].exit_status, 1) << "the flash is up to date" << runs[1];

    // The reboot: the firmware on the flash runs, and no other line changes.
    const std::string state_dir = testing::TempDir() + "zorbex-simulated-reboot";
    std::filesystem::remove_all(state_dir);
    std::filesystem::create_directories(state_dir);
    const std::string before = state_of(runs[0], first_bus);
    {
        std::ofstream(state_dir + "/" + first_bus) << before;
        std::ofstream(state_dir + "/notes") << "running_version=1.2.3\n";
    }
    const std::string reboot = "ZORBEX_SIMULATOR_STATE='" + state_dir + "' '" +
                               ADAPTER_SIMULATOR_BINARY + "' --reboot";
    ASSERT_EQ(std::system(reboot.c_str()), 0) << reboot;
    std::ifstream rebooted(state_dir + "/" + first_bus);
    const std::string after((std::istreambuf_iterator<char>(rebooted)),
                            std::istreambuf_iterator<char>());
    std::string expected = before;
    expected.erase(expected.find("running_version=16.35.1012\n"), 27);
    EXPECT_EQ(after, expected);
    std::ifstream notes(state_dir + "/notes");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>()),
              "running_version=1.2.3\n")
        << "only adapters' files change";
    std::filesystem::remove_all(state_dir);
}

}  // namespace
}  // namespace zorbex_e2e
