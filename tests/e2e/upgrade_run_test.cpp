// The default mode over several adapters: the walk, the c answer, quitting,
// the silent skip, and the summary message with the exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The order is part of the tests: versions passed to upgrade_server are paired with these buses by
// position, and expected burns are listed in this same order.
const std::vector<std::string> three_buses = {first_bus, second_bus, third_bus};

// The answer c burns the adapter it is given for and asks nothing more. The other two have the
// same newer image on offer, yet neither is burnt nor has its current version shown.
TEST(UpgradeRun, CAnswerAtTheFirstOfThreeEndsTheChoosing) {
    scenario s =
        upgrade_server(three_buses, {"16.35.1012", "16.35.1012", "16.35.1012"}, {"16.35.2000"});
    // The two spare y lines are bait. If the program went on asking after c, they would be read as
    // answers and show up as extra questions and burns, where an empty input would only end the
    // run.
    s.stdin_text = "c\ny\ny\n";
    run_result r = run_zorbex(s);

    ASSERT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", third_bus))));
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
    // The per-adapter summary is printed between the last success line and the closing message, so
    // it has to be taken out before the two can be compared as neighbours.
    EXPECT_THAT(without_summary(r.out), EndsWith(success_line(first_bus) + reboot_notice));
}

// The field typed is the whole of standard input. An empty string means that the first question
// meets end of input at once.
struct quit_case {
    const char* name;
    std::string typed;
};

// GoogleTest prints a failing parameter through this operator. Without it the struct would be
// dumped as raw bytes.
std::ostream& operator<<(std::ostream& os, const quit_case& c) {
    return os << c.name;
}

class UpgradeQuit : public testing::TestWithParam<quit_case> {};

// Both ways of stopping end with status 3, which differs from the 0 of a run in which the user
// declines every adapter.
TEST_P(UpgradeQuit, StopsAtOnceAndLeavesTheOthersUntouched) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = GetParam().typed;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 3) << r;
    // The two cases differ only in this middle piece: end of input puts the input_problem text
    // between the prompt and the cancel message, while a typed quit goes straight to the cancel
    // message.
    EXPECT_THAT(without_summary(r.out),
                EndsWith(flash_question +
                         "y):" + (GetParam().typed.empty() ? input_problem : std::string()) +
                         cancelled_message))
        << r;
    EXPECT_EQ(count_of(r.out, flash_question), 1u);
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(burns(r), IsEmpty()) << r;
}

// The y after quit would burn the second adapter if the run asked about it, so a quit that only
// skipped one adapter would fail the check that no burn took place.
INSTANTIATE_TEST_SUITE_P(Inputs, UpgradeQuit,
                         testing::Values(quit_case{"QuitWord", "quit\ny\n"},
                                         quit_case{"EndOfInput", ""}),
                         [](const testing::TestParamInfo<quit_case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite, so a new case
                             // needs a name that keeps to both.
                             return info.param.name;
                         });

// An answer line longer than an answer holds is one answer, which no word
// matches: nothing of it carries over to the next question. The first adapter
// has a newer image, the second is up to date.
struct long_answer_case {
    const char* name;
    std::string typed;
    // 3 where the input runs out at the second question, 0 where that question gets a real answer.
    int status;
    // The first adapter appears in none of the cases, because an overlong line never counts as
    // yes, even when it consists of nothing but y.
    std::vector<std::string> burnt;
};

std::ostream& operator<<(std::ostream& os, const long_answer_case& c) {
    return os << c.name;
}

class LongAnswer : public testing::TestWithParam<long_answer_case> {};

// The overlong line answers the first question as "not this one" and the walk moves on without
// asking again, so the next line belongs to the second adapter. That gives two questions in every
// case. A repeated question for the first adapter would let the y burn first_bus instead of
// second_bus.
TEST_P(LongAnswer, IsOneAnswerThatNoWordMatches) {
    const long_answer_case& c = GetParam();
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.2000"}, {"16.35.2000"});
    s.stdin_text = c.typed;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, c.status) << r;
    EXPECT_EQ(burnt(r), c.burnt) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 2u) << r;
}

// In the first case the line is 499 zeros and a y. Were the y kept, it would burn the second
// adapter with status 0; since it is dropped, the second question finds no input and the status is
// 3. With exactly 499 characters only the newline is left over; it must be consumed too, or it
// would stand as an empty answer to the second question and the real y would go unread. The 5000
// characters are more than ten times what an answer holds, so dropping one further piece is not
// enough: the rest must be discarded up to the newline.
INSTANTIATE_TEST_SUITE_P(
    Lines, LongAnswer,
    testing::Values(
        // 499 characters fill the answer; the "y" after them is still the first line.
        long_answer_case{"LeftoverAtTheEndOfInput", std::string(499, '0') + "y\n", 3, {}},
        long_answer_case{"LeftoverThenNo", std::string(499, '0') + "y\nn\n", 0, {}},
        long_answer_case{"ExactlyFullThenYes",
                         std::string(499, 'y') + "\ny\n",
                         0,
                         {burn_of(second_bus, "16.35.2000")}},
        long_answer_case{"ManyTimesTooLongThenYes",
                         std::string(5000, 'y') + "\ny\n",
                         0,
                         {burn_of(second_bus, "16.35.2000")}}),
    [](const testing::TestParamInfo<long_answer_case>& info) { return info.param.name; });

// A failed burn does not stop the walk: the second adapter is still flashed. The success does not
// hide the failure either, as the status is 2.
TEST(UpgradeRun, OneFlashFailingAndAnotherSucceedingEndsWithErrors) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.adapters[first_bus].burn = burn_fails(1, "-E- Burning failed\n");
    s.args = {"-y"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_THAT(burnt(r),
                ElementsAre(burn_of(first_bus, "16.35.2000"), burn_of(second_bus, "16.35.2000")))
        << r;
    // The last adapter's success line is followed directly by the errors message, which takes the
    // place of the reboot notice although one adapter was burnt.
    EXPECT_THAT(without_summary(r.out), EndsWith(success_line(second_bus) + errors_summary)) << r;
    EXPECT_THAT(r.out, Not(HasSubstr("Please Reboot")));
    EXPECT_EQ(count_of(r.log, "Please be patient."), 1u) << r;  // once per run
    // One event for the failed burn and none for the good one; the final errors message on the
    // console adds no error event of its own.
    EXPECT_EQ(log_texts(r, error_tag).size(), 1u) << r;
}

// Status 1 is kept for a silent run that had nothing to do. As the following tests show, a single
// flash anywhere in the walk turns it into 0.
TEST(UpgradeRun, SilentRunWithEveryAdapterUpToDateEndsWithStatusOne) {
    // The repository also holds the older 16.35.1012, which must not be chosen for adapters that
    // already run 16.35.2000.
    scenario s = upgrade_server({first_bus, second_bus}, {"16.35.2000", "16.35.2000"},
                                {"16.35.1012", "16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_EQ(r.out, banner_text()) << r;
    EXPECT_THAT(burns(r), IsEmpty()) << r;
    // The match is exact: one warning per adapter and nothing else. The warning about the missing
    // shutdown inhibitor, which a burning run logs on this fake server, is absent because no burn
    // was started.
    EXPECT_THAT(log_texts(r, warning_tag),
                ElementsAre("*** WARNING *** - Installed firmware is the latest firmware\n",
                            "*** WARNING *** - Installed firmware is the latest firmware\n"))
        << r;
}

// The skip comes first here and the flash second, so an up-to-date adapter at the head of the list
// must not end the walk or fix the status at 1.
TEST(UpgradeRun, SilentRunSkipsTheUpToDateAdapterAndFlashesTheOther) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.2000", "16.35.1012"}, {"16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(second_bus, "16.35.2000"))) << r;
}

// The reverse order of the test before: what the first flash leaves behind must neither make the
// second adapter burn nor change the final status from 0.
TEST(UpgradeRun, SilentSkipStillAppliesAfterAnEarlierFlash) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.2000"}, {"16.35.2000"});
    s.args = {"-s"};
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burnt(r), ElementsAre(burn_of(first_bus, "16.35.2000"))) << r;
}

TEST(UpgradeRun, AdapterWithoutImagesIsPassedOverWithoutAWord) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    // The version is as old as that of the others; only the PSID differs, so it is the lack of a
    // matching image that excludes this adapter.
    s.add_adapter(second_bus, "16.35.1012", "MT_0000000999");  // no repository entry
    s.add_adapter(third_bus, "16.35.1012");
    // Two answers for three adapters. If the middle one were asked about, it would use up the
    // second y and the third question would meet end of input.
    s.stdin_text = "y\ny\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 2u) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus))));
    EXPECT_THAT(burnt(r),
                ElementsAre(burn_of(first_bus, "16.35.2000"), burn_of(third_bus, "16.35.2000")))
        << r;
    EXPECT_THAT(without_summary(r.out), EndsWith(success_line(third_bus) + reboot_notice));
}

// Declining is not an error, so the status is 0, but with no burn and no error there is no closing
// message either.
TEST(UpgradeRun, EveryAdapterDeclinedEndsWithoutSummary) {
    scenario s =
        upgrade_server({first_bus, second_bus}, {"16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = "n\nno\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_THAT(burns(r), IsEmpty());
    // The typed answers come from standard input and are not echoed, so the output stops right
    // behind the last prompt.
    EXPECT_THAT(without_summary(r.out), EndsWith(flash_question + "y):")) << r;
    EXPECT_EQ(count_of(r.out, flash_question), 2u) << r;
}

// ---- The summary at the end ----

// A run over several adapters ends with one line per adapter of the maker:
// its address, product, versions and what was done with it; on the console
// where the mode talks, and in the log always, every mode alike.
TEST(UpgradeSummary, SaysWhatWasDoneWithEachAdapter) {
    const std::vector<std::string> four = {first_bus, second_bus, third_bus, "0000:08:00.0"};
    scenario s = upgrade_server(four, {"16.35.1012", "16.35.2000", "16.35.1012", "16.35.1012"},
                                {"16.35.2000"});
    // Without a readable PSID no repository entry can be matched, so the row of this adapter lacks
    // the product name as well as the version.
    s.adapters[third_bus].query = cannot_open_device(third_bus);
    s.adapters["0000:08:00.0"].burn = burn_fails(1, "-E- Burn failed\n");
    s.add_adapter("0000:09:00.0", "16.35.1012", "MT_0000000999");  // no image for it
    // Columns are separated by exactly two blanks, and no column may contain two blanks itself,
    // because the loop below cuts the rows at those places to build the log form.
    const std::vector<std::string> rows = {
        first_bus + "  Dual-port adapter  16.35.1012 -> 16.35.2000  burnt",
        second_bus + "  Dual-port adapter  16.35.2000  up to date",
        third_bus + "  no product name  firmware not read  not read",
        "0000:08:00.0  Dual-port adapter  16.35.1012  failed: exit status 1",
        "0000:09:00.0  no product name  16.35.1012  no image for it in the repository",
    };
    std::vector<std::string> events;
    for (const std::string& row : rows) {
        // Each search starts two characters past the previous hit, or it would find the same
        // separator again. For the row of 0000:08:00.0 the separators are at 12, 31 and 43, which
        // gives the name "Dual-port adapter" and the event "Result for 0000:08:00.0 (Dual-port
        // adapter): 16.35.1012, failed: exit status 1".
        const std::size_t name = row.find("  "), versions = row.find("  ", name + 2),
                          outcome = row.find("  ", versions + 2);
        events.push_back("Result for " + row.substr(0, name) + " (" +
                         row.substr(name + 2, versions - name - 2) +
                         "): " + row.substr(versions + 2, outcome - versions - 2) + ", " +
                         row.substr(outcome + 2) + "\n");
    }
    // The console form is the same rows, indented by two blanks under one heading.
    std::string block = summary_heading;
    for (const std::string& row : rows) block += "  " + row + "\n";

    // The silent run comes first because the rows are written for it: only there is the second
    // adapter skipped as up to date.
    s.args = {"-s"};
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 2) << r;
    EXPECT_EQ(summary_events(r), events) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(summary_heading))) << "a silent run shows nothing";

    // Talking: the same rows, before the closing message (here no adapter is
    // up to date to skip: -y burns the second one too).
    s.args = {"-y"};
    // The same scenario is run again and starts from the old versions once more, so the first row
    // still reads 16.35.1012 -> 16.35.2000.
    r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 2) << r;
    std::string talking = block;
    const std::string skipped = second_bus + "  Dual-port adapter  16.35.2000  up to date";
    // The text in skipped must equal the second row letter for letter. Otherwise find returns npos
    // and replace throws std::out_of_range instead of giving a readable test failure.
    talking.replace(talking.find(skipped), skipped.size(),
                    second_bus + "  Dual-port adapter  16.35.2000 -> 16.35.2000  burnt");
    EXPECT_THAT(r.out, EndsWith(talking + errors_summary)) << r;
}

// The answers and a cancel in the summary: an adapter answered no, the one at
// which the user quit, and those the run no longer reached.
TEST(UpgradeSummary, TellsTheAnswersAndWhatWasNotReached) {
    scenario s =
        upgrade_server(three_buses, {"16.35.1012", "16.35.1012", "16.35.1012"}, {"16.35.2000"});
    s.stdin_text = "n\nq\n";
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 3) << r;
    EXPECT_THAT(summary_events(r),
                ElementsAre("Result for " + first_bus +
                                " (Dual-port adapter): 16.35.1012, not burnt: answered no\n",
                            "Result for " + second_bus +
                                " (Dual-port adapter): 16.35.1012, not burnt: cancelled at its "
                                "question\n",
                            "Result for " + third_bus +
                                " (Dual-port adapter): 16.35.1012, not reached: the run was "
                                "cancelled\n"))
        << r;
    // On the console the summary also comes before the closing message when the run is cancelled.
    // Checking the last row is enough here, since all three are compared in the log above.
    EXPECT_THAT(r.out, EndsWith("  " + third_bus +
                                "  Dual-port adapter  16.35.1012  not reached: the run was "
                                "cancelled\n" +
                                cancelled_message))
        << r;
}

// ---- An adapter that could not be queried among others ----

struct unqueried_case {
    // The cases use designated initialisers, so a field they leave out keeps its default, and
    // those they name must follow the order of declaration here. Moving a field means reordering
    // the cases too.
    const char* name;
    std::vector<std::string> args{};
    std::string typed{};
    bool others_up_to_date = false;  // the first and third already have the repository's image
    // Half an answer counts as none: with a version but no PSID the adapter is treated just like
    // one that cannot be opened.
    bool psid_only_missing = false;  // else the tool cannot open the middle adapter at all
    int status = 0;
    std::vector<std::string> burnt{};
    std::string ending{};  // what standard output ends with
    /// The log's flash entries and the error in order: S a flash's "Selecting"
    /// line, F its success, E the error about the middle adapter.
    std::string log_order{};
};

std::ostream& operator<<(std::ostream& os, const unqueried_case& c) {
    return os << c.name;
}

class UnqueriedAdapter : public testing::TestWithParam<unqueried_case> {};

// The middle of three adapters gives no version or no PSID: the others are
// handled as usual, the error log names it as soon as the inventory is built
// (before any question, so also when the user cancels first), and the run
// ends with errors unless the user cancelled it.
TEST_P(UnqueriedAdapter, OthersAreHandledAndTheRunEndsWithErrors) {
    const unqueried_case& c = GetParam();
    const std::string installed = c.others_up_to_date ? "16.35.2000" : "16.35.1012";
    scenario s = upgrade_server(three_buses, {installed, "16.35.1012", installed}, {"16.35.2000"});
    // The first form answers with a version line and no PSID line. Either replacement must come
    // after upgrade_server, which sets up the adapter with a version first.
    s.adapters[second_bus].query = c.psid_only_missing
                                       ? tool_answer{.out = query_line("FW Version", "16.35.1012")}
                                       : cannot_open_device(second_bus);
    s.args = c.args;
    s.stdin_text = c.typed;
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, c.status) << r;
    EXPECT_EQ(burnt(r), c.burnt) << r;
    EXPECT_THAT(without_summary(r.out), EndsWith(c.ending)) << r;
    // This holds in the case with only the PSID missing too, where the tool did report that
    // version.
    EXPECT_THAT(r.out, Not(HasSubstr(current_version_line("16.35.1012", second_bus)))) << r;

    // The error is logged before the walk.
    const std::string error =
        "Firmware version or PSID of " + second_bus + " could not be read; it was not upgraded\n";
    EXPECT_THAT(log_texts(r, error_tag), ElementsAre(error)) << r;
    // The log is reduced to one letter per event of interest, so that order and number are
    // compared at once. ESFSF is the error, then the start and success of the first adapter, then
    // those of the third. An error logged only at the end would give SFSFE.
    std::string order;
    for (const log_entry& e : log_entries(r.log)) {
        if (e.text.starts_with("\nSelecting")) order += 'S';
        if (e.text.find("Upgrade SUCCESS") != std::string::npos) order += 'F';
        if (e.text == error) order += 'E';
    }
    EXPECT_EQ(order, c.log_order) << r;
}

// The middle adapter is missing from the list: it is passed over, not tried and failed.
const std::vector<std::string> first_and_third = {burn_of(first_bus, "16.35.2000"),
                                                  burn_of(third_bus, "16.35.2000")};

// The middle adapter gets no question, so two typed answers serve the first and the third. In
// CancelledAfterIt the q therefore falls on the third adapter, after the first was burnt. In
// EveryOtherDeclined the errors message follows the last prompt directly, whereas declining
// everything with all adapters readable prints no closing message.
INSTANTIATE_TEST_SUITE_P(
    Modes, UnqueriedAdapter,
    testing::Values(unqueried_case{.name = "YesToAll",
                                   .args = {"-y"},
                                   .status = 2,
                                   .burnt = first_and_third,
                                   .ending = success_line(third_bus) + errors_summary,
                                   .log_order = "ESFSF"},
                    unqueried_case{.name = "YesToAllPsidMissing",
                                   .args = {"-y"},
                                   .psid_only_missing = true,
                                   .status = 2,
                                   .burnt = first_and_third,
                                   .ending = success_line(third_bus) + errors_summary,
                                   .log_order = "ESFSF"},
                    unqueried_case{.name = "Silent",
                                   .args = {"-s"},
                                   .status = 2,
                                   .burnt = first_and_third,
                                   .ending = banner_text(),
                                   .log_order = "ESFSF"},
                    unqueried_case{.name = "SilentForce",
                                   .args = {"-s", "-F"},
                                   .status = 2,
                                   .burnt = first_and_third,
                                   .ending = banner_text(),
                                   .log_order = "ESFSF"},
                    unqueried_case{.name = "Interactive",
                                   .typed = "y\ny\n",
                                   .status = 2,
                                   .burnt = first_and_third,
                                   .ending = success_line(third_bus) + errors_summary,
                                   .log_order = "ESFSF"},
                    unqueried_case{.name = "EveryOtherDeclined",
                                   .typed = "n\nn\n",
                                   .status = 2,
                                   .ending = flash_question + "y):" + errors_summary,
                                   .log_order = "E"},
                    // Not every Mellanox adapter is up to date: the middle one is unknown.
                    unqueried_case{.name = "SilentOthersUpToDate",
                                   .args = {"-s"},
                                   .others_up_to_date = true,
                                   .status = 2,
                                   .ending = banner_text(),
                                   .log_order = "E"},
                    unqueried_case{.name = "CancelledAfterIt",
                                   .typed = "y\nq\n",
                                   .status = 3,
                                   .burnt = {burn_of(first_bus, "16.35.2000")},
                                   .ending = cancelled_message,
                                   .log_order = "ESF"},
                    unqueried_case{.name = "CancelledBeforeIt",
                                   .typed = "q\n",
                                   .status = 3,
                                   .ending = cancelled_message,
                                   .log_order = "E"}),
    [](const testing::TestParamInfo<unqueried_case>& info) { return info.param.name; });

// The flag mellanox chooses the reason for the inventory having nothing to offer: true for an
// adapter of the maker that cannot be read, false for a device of another vendor.
struct inventory_failure {
    const char* name;
    bool mellanox;
    int status;
};

std::ostream& operator<<(std::ostream& os, const inventory_failure& c) {
    return os << c.name;
}

class UpgradeInventoryFailure : public testing::TestWithParam<inventory_failure> {};

// With no usable adapter the run ends before the walk. Finding none of the maker gives 1 and
// finding one that cannot be read gives 2, so a caller can tell the two apart by the status.
TEST_P(UpgradeInventoryFailure, EndsWithTheInventorysResult) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    if (GetParam().mellanox)
        s.adapters[first_bus].query = cannot_open_device(first_bus);  // no version, no PSID
    else
        s.devices[0].vendor = 0x8086;
    // A y is waiting although no question may come: should one be asked, it would be accepted and
    // the checks on the question and the burns would fail.
    s.stdin_text = "y\n";
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, GetParam().status) << r;
    EXPECT_THAT(without_summary(r.out), EndsWith(did_not_complete)) << r;
    EXPECT_THAT(r.out, Not(HasSubstr(flash_question)));
    EXPECT_THAT(burns(r), IsEmpty());
    // The adapter that could not be read is named although nothing is walked.
    if (GetParam().mellanox) {
        EXPECT_THAT(log_texts(r, error_tag),
                    ElementsAre("Firmware version or PSID of " + first_bus +
                                " could not be read; it was not upgraded\n"))
            << r;
    } else {
        // A device of another vendor is no error, so it leaves no entry, although the status is
        // not 0 here either.
        EXPECT_THAT(log_texts(r, error_tag), IsEmpty()) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Results, UpgradeInventoryFailure,
                         testing::Values(inventory_failure{"NoMellanoxAdapter", false, 1},
                                         inventory_failure{"NoneQueried", true, 2}),
                         [](const testing::TestParamInfo<inventory_failure>& info) {
                             return info.param.name;
                         });

// The log is opened before any adapter is queried, so a run that cannot log ends without having
// touched one.
TEST(UpgradeRun, UnwritableLogIsFatal) {
    scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
    s.work_files["mstflint.log/"] = "";  // a directory cannot be opened for appending
    run_result r = run_zorbex(s);

    EXPECT_EQ(r.exit_status, 1) << r;
    // 21 is EISDIR, the errno Linux sets when a directory is opened for writing. Only the start of
    // the message is compared; what follows the comma is left open.
    EXPECT_THAT(r.err, testing::StartsWith("FWUPG_ERROR: could not open mstflint.log (21), ")) << r;
    EXPECT_THAT(r.calls.size(), 1u) << r;  // mokutil only: no query, no burn
}

}  // namespace
}  // namespace zorbex_e2e
