// The unattended modes (-s, -s -F, -u) burn the chosen adapters at the same
// time, at most ZORBEX_BURNS_AT_ONCE at once, and tell it as if they had
// burnt one after the other. When burns ran and overlapped comes from the
// simulator's records of each burn's start and end, never from the clock of
// the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "simulated_scenarios.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const std::string burn_times_file = "burn-times";
const std::string query_times_file = "query-times";
const std::string old_version = "16.35.1012";
const std::string new_version = "16.35.2000";

std::string bus_of(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "0000:%02x:00.0", 0x05 + i);
    return text;
}

/// SecureBoot off, the simulator as every tool, `count` adapters with old
/// firmware whose burns take `burn_ms` (each with its further state lines
/// from `more`, by index), and a repository with the newer image. Every
/// burn's and query's start and end are recorded. The burns run side by side
/// at the default bound.
scenario server_of(int count, int burn_ms, const std::map<int, std::string>& more = {}) {
    scenario s = simulator_server();
    s.environment["ZORBEX_SIMULATOR_BURN_TIMES"] = burn_times_file;
    s.environment["ZORBEX_SIMULATOR_QUERY_TIMES"] = query_times_file;
    // The default bound; the fixture's default is one at a time.
    s.environment["ZORBEX_BURNS_AT_ONCE"] = "";
    for (int i = 0; i < count; ++i) {
        const auto extra = more.find(i);
        add_simulated_adapter(s, bus_of(i), old_version, default_psid,
                              "burn_ms=" + std::to_string(burn_ms) + "\n" +
                                  (extra == more.end() ? "" : extra->second));
    }
    s.repository_xml = repository_document({image_entry(new_version)});
    s.repository_files[image_of(new_version)] = simulated_firmware(new_version, default_psid);
    return s;
}

/// One burn as the simulator recorded it; `end` is 0 for one with no end.
struct burn_span {
    std::string bus;
    long long start = 0;
    long long end = 0;
};

/// The run's burns, in the order they started.
std::vector<burn_span> burn_spans(const run_result& r) {
    std::vector<burn_span> spans;
    for (const time_record& t : time_records(r, burn_times_file)) {
        if (t.event == "start") spans.push_back({t.bus, t.usec, 0});
        for (burn_span& b : spans)
            if (t.event == "end" && b.bus == t.bus && b.end == 0) b.end = t.usec;
    }
    return spans;
}

/// The most burns that ran at the same time.
std::size_t most_at_once(const std::vector<burn_span>& spans) {
    std::size_t most = 0;
    for (const burn_span& b : spans) {
        const auto during = std::count_if(spans.begin(), spans.end(), [&](const burn_span& o) {
            return o.start <= b.start && b.start < o.end;
        });
        most = std::max(most, static_cast<std::size_t>(during));
    }
    return most;
}

/// Whether each burn ended before the next one started.
bool one_after_the_other(const std::vector<burn_span>& spans) {
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end) return false;
    return true;
}

/// A text with what differs from run to run taken out: the log's times, the
/// data files' random names, the burns' start times and lengths.
std::string steady(const std::string& text) {
    std::string steady_text = mask_temp_names(strip_log_times(text));
    steady_text = std::regex_replace(steady_text, std::regex(R"re("(started|time)": *"[^"]*")re"),
                                     "\"$1\": \"T\"");
    return std::regex_replace(steady_text, std::regex(R"("duration_ms": *[0-9]+)"),
                              "\"duration_ms\": 0");
}

// ---- Side by side, told as one after the other ----

struct mode_case {
    const char* name;
    std::vector<std::string> args;
    bool from_report = false;  ///< -u with a report that a -d run wrote first
};
std::ostream& operator<<(std::ostream& os, const mode_case& c) {
    return os << c.name;
}

class SideBySide : public testing::TestWithParam<mode_case> {};

// Four burns of a second each run at the same time; the output, the log,
// the JSON document and the burn history are those of the run that burns
// one after the other.
TEST_P(SideBySide, BurnsOverlapAndTellItAsOneAfterTheOther) {
    const mode_case& c = GetParam();
    scenario s = server_of(4, 1000);
    s.history = "";
    if (c.from_report) {
        ASSERT_TRUE(add_discovery_report(s));
    }
    s.args = c.args;
    const run_result together = run_zorbex(s);
    s.environment["ZORBEX_BURNS_AT_ONCE"] = "1";
    const run_result in_turn = run_zorbex(s);

    ASSERT_EQ(together.exit_status, 0) << together;
    const std::vector<burn_span> overlapping = burn_spans(together);
    ASSERT_EQ(overlapping.size(), 4u) << together;
    EXPECT_EQ(most_at_once(overlapping), 4u) << together;
    const std::vector<burn_span> sequential = burn_spans(in_turn);
    ASSERT_EQ(sequential.size(), 4u) << in_turn;
    EXPECT_TRUE(one_after_the_other(sequential)) << in_turn;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(installed_version(together, bus_of(i)), new_version);

    EXPECT_EQ(together.exit_status, in_turn.exit_status);
    EXPECT_EQ(steady(together.out), steady(in_turn.out));
    EXPECT_EQ(steady(together.err), steady(in_turn.err));
    EXPECT_EQ(steady(together.log), steady(in_turn.log));
    ASSERT_TRUE(together.history && in_turn.history) << together;
    EXPECT_EQ(count_of(*together.history, "\n"), 4u) << *together.history;
    EXPECT_EQ(steady(*together.history), steady(*in_turn.history));
    EXPECT_EQ(summary_events(together).size(), 4u) << together;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SideBySide,
    testing::Values(mode_case{"Silent", {"-s"}}, mode_case{"ForcedSilent", {"-s", "-F"}},
                    mode_case{"SilentJson", {"-s", "--json"}},
                    mode_case{"ReportApply", {"-u", "nicdiscovery.xml"}, true}),
    [](const testing::TestParamInfo<mode_case>& info) { return info.param.name; });

// The bound holds: six burns, at most two at once, and two do overlap.
TEST(BurnsAtOnce, BoundHolds) {
    scenario s = server_of(6, 500);
    s.environment["ZORBEX_BURNS_AT_ONCE"] = "2";
    s.args = {"-s"};
    const run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    const std::vector<burn_span> spans = burn_spans(r);
    ASSERT_EQ(spans.size(), 6u) << r;
    EXPECT_EQ(most_at_once(spans), 2u) << r;
}

// A bound that cannot be meant is refused before any tool runs.
TEST(BurnsAtOnce, UnusableBoundIsRefused) {
    for (const char* bound : {"0", "65", "eight", "-1", "8 "}) {
        scenario s = server_of(1, 0);
        s.environment["ZORBEX_BURNS_AT_ONCE"] = bound;
        s.args = {"-s"};
        const run_result r = run_zorbex(s);
        EXPECT_EQ(r.exit_status, 1) << r;
        EXPECT_THAT(r.err, HasSubstr("zorbex: ZORBEX_BURNS_AT_ONCE must be a whole number from 1 "
                                     "to 64, not \"" +
                                     std::string(bound) + "\"\n"))
            << r;
        EXPECT_TRUE(time_records(r, query_times_file).empty()) << r;
    }
}

// ---- Functions of one card ----

// Two functions show the same Base MAC: one card, one flash. The second is
// not burnt beside the first; it is queried again after the first burn has
// ended, shows the new version already and is passed over as up to date. A
// third card burns beside the first.
struct one_card_case {
    const char* name;
    std::vector<std::string> args;
    bool from_report;
    std::string event_before;  ///< what the log says before "ADDRESS already has firmware V"
    std::string event_after;   ///< and after it
    std::string result;        ///< the summary's versions and word for the second function
};
std::ostream& operator<<(std::ostream& os, const one_card_case& c) {
    return os << c.name;
}

class OneCard : public testing::TestWithParam<one_card_case> {};

TEST_P(OneCard, SecondFunctionIsLookedAtAfterTheFirstBurnAndPassedOver) {
    const one_card_case& c = GetParam();
    scenario s =
        server_of(3, 1000, {{0, "base_mac=0002c9aabb00\n"}, {1, "base_mac=0002c9aabb00\n"}});
    if (c.from_report) {
        ASSERT_TRUE(add_discovery_report(s));
    }
    s.args = c.args;
    const run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    const std::vector<burn_span> spans = burn_spans(r);
    ASSERT_EQ(spans.size(), 2u) << r;
    EXPECT_EQ(spans[0].bus, bus_of(0));
    EXPECT_EQ(spans[1].bus, bus_of(2));
    EXPECT_EQ(most_at_once(spans), 2u) << "the other card burns beside it" << r;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(installed_version(r, bus_of(i)), new_version);

    // The second function is not queried while its card burns; its last
    // query starts once the first burn has ended.
    long long second_looked_at = 0;
    for (const time_record& t : time_records(r, query_times_file)) {
        if (t.bus != bus_of(1)) continue;
        EXPECT_FALSE(spans[0].start <= t.usec && t.usec <= spans[0].end) << t.event << r;
        if (t.event == "start") second_looked_at = t.usec;
    }
    EXPECT_GE(second_looked_at, spans[0].end) << r;
    EXPECT_THAT(r.log, HasSubstr(c.event_before + bus_of(1) + " already has firmware " +
                                 new_version + c.event_after))
        << r;
    EXPECT_THAT(r.log, HasSubstr(bus_of(1) + " (Dual-port adapter): " + c.result + "\n")) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OneCard,
    testing::Values(
        one_card_case{
            "Silent", {"-s"}, false, "] ", "; nothing to do\n", old_version + ", up to date"},
        one_card_case{"ReportApply",
                      {"-u", "nicdiscovery.xml"},
                      true,
                      "read_discovery_report: ",
                      "; nothing to do\n",
                      // -u tells what its last look saw installed.
                      new_version + ", already at the report's version"}),
    [](const testing::TestParamInfo<one_card_case>& info) { return info.param.name; });

// When the first function's burn fails, the flash does not hold the image:
// the second is burnt, after the first has ended, never beside it.
TEST(OneCardFailure, SecondFunctionBurnsAfterTheFirstFailed) {
    scenario s = server_of(
        2, 500, {{0, "base_mac=0002c9aabb00\nburn=fails\n"}, {1, "base_mac=0002c9aabb00\n"}});
    s.args = {"-s"};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    const std::vector<burn_span> spans = burn_spans(r);
    ASSERT_EQ(spans.size(), 2u) << r;
    EXPECT_TRUE(one_after_the_other(spans)) << r;
    EXPECT_EQ(installed_version(r, bus_of(1)), new_version);
}

// ---- Failures and signals among several burns ----

// One burn fails among four: the others are burnt all the same, and the
// run ends with errors.
TEST(SideBySideFailure, FailedBurnAmongSeveralFailsTheRunAndTheRestAreBurnt) {
    scenario s = server_of(4, 500, {{1, "burn=fails\n"}});
    s.args = {"-s"};
    const run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    const std::vector<burn_span> spans = burn_spans(r);
    ASSERT_EQ(spans.size(), 4u) << r;
    EXPECT_EQ(most_at_once(spans), 4u) << r;
    EXPECT_EQ(installed_version(r, bus_of(0)), new_version);
    EXPECT_EQ(installed_version(r, bus_of(1)), old_version);
    EXPECT_EQ(installed_version(r, bus_of(2)), new_version);
    EXPECT_EQ(installed_version(r, bus_of(3)), new_version);
    EXPECT_EQ(count_of(r.log, "Upgrade SUCCESS"), 3u) << r;
}

// A signal while two of four burns run: both run to their end, no further
// burn starts, and the run stops as cancelled, or with errors when a burn
// that ran failed.
struct signal_case {
    const char* name;
    std::string first_burn;
    int status;
};
std::ostream& operator<<(std::ostream& os, const signal_case& c) {
    return os << c.name;
}

class SignalDuringTheBurns : public testing::TestWithParam<signal_case> {};

TEST_P(SignalDuringTheBurns, StopsTheRunOnceTheRunningBurnsHaveEnded) {
    const signal_case& c = GetParam();
    scenario s = server_of(4, 1500, {{0, "burn=" + c.first_burn + "\n"}});
    s.environment["ZORBEX_BURNS_AT_ONCE"] = "2";
    s.program = "/bin/sh";
    s.args = {"-c",
              "\"$0\" -s >zorbex.out 2>&1 & z=$!\n"
              "until [ \"$(grep -c '^start' " +
                  burn_times_file +
                  " 2>/dev/null)\" = 2 ]; do sleep 0.02; done\n"
                  "kill -TERM $z; wait $z; echo status=$?\n",
              zorbex_binary()};
    const run_result r = run_zorbex(s);

    EXPECT_THAT(r.out, HasSubstr("status=" + std::to_string(c.status) + "\n")) << r;
    const std::vector<burn_span> spans = burn_spans(r);
    ASSERT_EQ(spans.size(), 2u) << "no burn started after the signal" << r;
    for (const burn_span& b : spans) EXPECT_GT(b.end, 0) << b.bus << " ran to its end" << r;
    EXPECT_EQ(installed_version(r, bus_of(2)), old_version);
    EXPECT_EQ(installed_version(r, bus_of(3)), old_version);
    EXPECT_THAT(r.log, HasSubstr("; signal 15 received, the run stops when the burn ends\n")) << r;
    EXPECT_THAT(r.log, HasSubstr("because of signal 15\n")) << r;
    EXPECT_THAT(log_texts(r, info_tag),
                Not(Contains(
                    HasSubstr("Burning ./nic_fw/" + image_of(new_version) + " into " + bus_of(2)))))
        << r;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SignalDuringTheBurns,
                         testing::Values(signal_case{"BothBurnt", "succeeds", 3},
                                         signal_case{"OneFailed", "fails", 2}),
                         [](const testing::TestParamInfo<signal_case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zorbex_e2e
