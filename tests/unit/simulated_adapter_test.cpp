// The adapter simulator's pure part: its settings files, versions, the state
// and image formats, the query answer zorbex reads, and how a burn goes.

#include "simulated_adapter.h"

#include <gtest/gtest.h>

#include <string>

namespace zorbex_simulator {
namespace {

// ---- Settings files ----

TEST(SimulatorSettings, LastLineOfTheKeyCountsAndCommentsDoNot) {
    // The text mixes blanks around "=", a "\r\n" line end, a line with no "=" and a last line with
    // no line end. That unfinished line is the one expected to win, so a reader that took only
    // lines ending in "\n" would fail here.
    const std::string text =
        "# fw_version=1.1.1\n"
        "fw_version = 1.2.3 \n"
        "psid=AB_1\r\n"
        "not a setting\n"
        "fw_version=4.5.6";
    EXPECT_EQ(setting(text, "fw_version"), "4.5.6");
    EXPECT_EQ(setting(text, "psid"), "AB_1");
    EXPECT_EQ(setting(text, "burn"), std::nullopt);
    // The queried key is exactly what stands before the first "=" of the comment line, so this
    // fails if comments are compared as keys rather than skipped.
    EXPECT_EQ(setting(text, "# fw_version"), std::nullopt);
    // A key with nothing after "=" gives an empty string, distinct from the std::nullopt of an
    // absent key.
    EXPECT_EQ(setting("burn=\n", "burn"), "");
}

TEST(SimulatorSettings, SettingAKeyKeepsEveryOtherLine) {
    struct change {
        const char* name;
        std::string before;
        std::string after;
    };
    // Each case sets fw_version to 9.9.9. Later duplicates have to go because setting() takes the
    // last line: a leftover 4.5.6 would hide the new value. In AppendedWhenMissing the text has no
    // final line end, so one must be added first, or the new key would run into "psid=AB_1".
    const change cases[] = {
        {"ReplacedInPlace", "# adapter\nfw_version=1.2.3\npsid=AB_1\n",
         "# adapter\nfw_version=9.9.9\npsid=AB_1\n"},
        {"LaterDuplicatesDropped", "fw_version=1.2.3\npsid=AB_1\nfw_version=4.5.6\n",
         "fw_version=9.9.9\npsid=AB_1\n"},
        {"AppendedWhenMissing", "psid=AB_1", "psid=AB_1\nfw_version=9.9.9\n"},
        {"CommentNotTouched", "#fw_version=1.2.3\n", "#fw_version=1.2.3\nfw_version=9.9.9\n"},
        {"EmptyText", "", "fw_version=9.9.9\n"},
    };
    for (const change& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_setting(c.before, "fw_version", "9.9.9"), c.after);
    }
    EXPECT_EQ(without_setting("a=1\nrunning_version=1.2.3\n# running_version=x\nrunning_version=4.5.6",
                              "running_version"),
              "a=1\n# running_version=x\n");
}

// ---- Versions ----

TEST(SimulatorVersions, ThreeDecimalNumbersOnly) {
    // The parentheses around the braced value keep the macro from splitting its argument at the
    // commas.
    EXPECT_EQ(parse_version("16.35.1012"), (fw_version{16, 35, 1012}));
    EXPECT_EQ(parse_version("0.0.0"), (fw_version{0, 0, 0}));
    // Signs, a trailing blank, empty parts and a wrong number of parts are all refused, and so is
    // 99999999999, which is beyond a 32-bit integer.
    for (const char* bad : {"", "1.2", "1.2.3.4", "1..3", "1.a.3", "-1.2.3", "1.2.3 ", "+1.2.3",
                            "1.2.99999999999", ".1.2"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_version(bad), std::nullopt);
    }
}

TEST(SimulatorVersions, PrintedWithTheReleaseInFourDigits) {
    // Four digits is a minimum width: 7 is filled up to 0007, 2000 stays as it is and 12345 is
    // printed in full.
    EXPECT_EQ(version_text({16, 35, 2000}), "16.35.2000");
    EXPECT_EQ(version_text({2, 9, 7}), "2.9.0007");
    EXPECT_EQ(version_text({2, 9, 12345}), "2.9.12345");
}

// ---- State and image files ----

TEST(SimulatorAdapterFile, DefaultsAndEveryKey) {
    std::string error;
    std::optional<adapter_state> a = parse_adapter("fw_version=1.2.3\npsid=AB_1\n", error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->version, (fw_version{1, 2, 3}));
    EXPECT_EQ(a->psid, "AB_1");
    EXPECT_EQ(a->burn, burn_behaviour::succeeds);
    EXPECT_EQ(a->burn_ms, default_burn_ms);
    EXPECT_EQ(a->query_ms, 0);
    EXPECT_EQ(a->image_name, std::nullopt);

    // Besides "burn" the text holds "burn_ms" and, further down, "burnt". As the last matching
    // line counts, comparing keys by prefix would take the path in "burnt" as the behaviour, so
    // expecting killed also checks that keys match whole.
    a = parse_adapter(
        "fw_version=1.2.3\npsid=AB_1\nburn=killed\nburn_ms=0\nquery_ms=800\nbase_mac=0002c9aabbcc\n"
        "image_name=fw.bin\nburnt=./nic_fw/old.bin\n",
        error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->burn, burn_behaviour::killed);
    EXPECT_EQ(a->burn_ms, 0);
    EXPECT_EQ(a->query_ms, 800);
    EXPECT_EQ(a->base_mac, "0002c9aabbcc");
    EXPECT_EQ(a->image_name, "fw.bin");
    EXPECT_EQ(parse_adapter("fw_version=1.2.3\npsid=AB_1\nburn=fails\n", error)->burn,
              burn_behaviour::fails);
}

TEST(SimulatorAdapterFile, MistakesAreNamed) {
    struct mistake {
        std::string text;
        std::string error;
    };
    // Each text holds a single mistake, so the expected message does not depend on the order of
    // the checks. An empty psid counts as a missing one, and 600001 is the first value above the
    // limit.
    const mistake cases[] = {
        {"psid=AB_1\n", "no fw_version"},
        {"fw_version=1.2\npsid=AB_1\n", "fw_version \"1.2\" is not major.minor.release"},
        {"fw_version=1.2.3\n", "no psid"},
        {"fw_version=1.2.3\npsid=\n", "no psid"},
        {"fw_version=1.2.3\npsid=AB_1\nburn=sometimes\n",
         "burn \"sometimes\" is none of succeeds, fails, killed, writes_nothing"},
        {"fw_version=1.2.3\npsid=AB_1\nrunning_version=1.2\n",
         "running_version \"1.2\" is not major.minor.release"},
        {"fw_version=1.2.3\npsid=AB_1\nburn_ms=-5\n",
         "burn_ms \"-5\" is not a number of milliseconds up to 600000"},
        {"fw_version=1.2.3\npsid=AB_1\nburn_ms=600001\n",
         "burn_ms \"600001\" is not a number of milliseconds up to 600000"},
        {"fw_version=1.2.3\npsid=AB_1\nquery_ms=1s\n",
         "query_ms \"1s\" is not a number of milliseconds up to 600000"},
    };
    for (const mistake& m : cases) {
        SCOPED_TRACE(m.text);
        // A fresh string for each case, so a message left from the case before cannot satisfy the
        // comparison.
        std::string error;
        EXPECT_EQ(parse_adapter(m.text, error), std::nullopt);
        EXPECT_EQ(error, m.error);
    }
}

TEST(SimulatorImageFile, StatesVersionAndPsid) {
    std::optional<image_info> image = parse_image("# image\nfw_version=16.35.2000\npsid=AB_1\n");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->version, (fw_version{16, 35, 2000}));
    EXPECT_EQ(image->psid, "AB_1");
    // The last literal is in two pieces because a hex escape takes in every hex digit that
    // follows: written as one, the E of "ELF" would become part of the escape.
    for (const char* bad : {"", "psid=AB_1\n", "fw_version=1.2.3\n", "fw_version=x\npsid=AB_1\n",
                            "\x7f"
                            "ELF binary"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_image(bad), std::nullopt);
    }
}

TEST(SimulatorAdapterFile, AddressesThatCanNameAFile) {
    // Hex digits pass in either letter case. A slash, a blank or a leading dot is refused; the
    // last bad address differs from the first good one only by its dot.
    for (const char* good : {"0000:05:00.0", "0000:AF:1f.7"}) EXPECT_TRUE(is_device_address(good));
    for (const char* bad : {"", ".", "..", "../x", "0000:05:00.0/x", "a b", ".0000:05:00.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_device_address(bad));
    }
}

// ---- The query ----

/// The value zorbex takes from the first line holding the label: what follows
/// the label and one separator, blanks removed, the line end dropped.
std::string value_as_zorbex_reads_it(const std::string& output, const std::string& label) {
    // The label must occur in the output, at the start of its line, since the value is cut by
    // counting from the line's start and not from this position.
    std::size_t at = output.find(label);
    std::size_t line_start = output.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    // The added 1 keeps the line end in the piece, which the pop_back() below relies on to remove
    // no character of the value.
    std::string line = output.substr(line_start, output.find('\n', at) + 1 - line_start);
    std::string value;
    // For "FW Version" this skips 10 + 1 characters, the label and its colon, leaving the padding,
    // "16.35.1012" and the line end.
    for (char c : line.substr(label.size() + 1))
        if (c != ' ') value += c;
    value.pop_back();
    return value;
}

TEST(SimulatorQuery, ValuesStartAtColumn24AndReadBackAsStated) {
    // "PSID:" is 5 characters and 18 blanks follow, so the value starts at column 24. A label of
    // 22 characters fills 23 columns with its colon, yet still gets one blank before its value.
    EXPECT_EQ(query_line("PSID", "AB_1"), "PSID:                  AB_1\n");
    EXPECT_EQ(query_line("A label of 22 letters.", "x"), "A label of 22 letters.: x\n");

    adapter_state a;
    a.version = {16, 35, 1012};
    a.psid = "MT_0000000008";
    const std::string out = query_output(a);
    EXPECT_NE(out.find("FW Version:            16.35.1012\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PSID:                  MT_0000000008\n"), std::string::npos) << out;
    EXPECT_EQ(value_as_zorbex_reads_it(out, "FW Version"), "16.35.1012");
    EXPECT_EQ(value_as_zorbex_reads_it(out, "PSID"), "MT_0000000008");
    // No earlier line holds either label in another letter case.
    EXPECT_EQ(out.find("FW Version"), out.find("FW Version:"));
    // Equal positions mean that the first occurrence of the label is the one followed by a colon.
    EXPECT_EQ(out.find("PSID"), out.find("PSID:"));
    EXPECT_EQ(out.find("psid"), std::string::npos);
    EXPECT_EQ(out.find("fw version"), std::string::npos);
    EXPECT_EQ(out.find("FW Version(Running)"), std::string::npos) << "the flash's firmware runs";

    // After a burn and until the reboot, the old firmware runs: its line
    // follows the flash's, which stays the first "FW Version" line.
    a.running = fw_version{16, 35, 1000};
    const std::string pending = query_output(a);
    EXPECT_NE(pending.find("FW Version:            16.35.1012\nFW Version(Running):   16.35.1000\n"),
              std::string::npos)
        << pending;
    // "FW Version" also begins the running line, so the order matters: were that line first,
    // skipping 11 characters would give "Running):16.35.1000".
    EXPECT_EQ(value_as_zorbex_reads_it(pending, "FW Version"), "16.35.1012");
    EXPECT_EQ(value_as_zorbex_reads_it(pending, "FW Version(Running)"), "16.35.1000");
    a.running = a.version;
    EXPECT_EQ(query_output(a), out) << "shown only while it differs";
}

// ---- The burn ----

TEST(SimulatorBurn, EachBehaviourEndsAsTheRealToolWould) {
    struct burn_case {
        const char* name;
        burn_behaviour behaviour;
        std::string image_psid;
        bool silent;
        burn_plan expected;
    };
    const std::string versions =
        "\n    Current FW version on flash:  16.35.1012\n"
        "    New FW version:               16.35.2000\n\n";
    // The carriage return goes back over the progress line, and the two blanks after "OK" cover
    // what remains of "100%".
    const std::string done =
        "\rBurning FW image without signatures - OK  \n"
        "Restoring signature                     - OK\n"
        "-I- To load new FW run a firmware reset or reboot the machine.\n";
    const std::string mismatch =
        "\n-E- PSID mismatch. The PSID on flash (MT_0000000008) differs from the PSID in the "
        "given image (MT_0000000010).\n";
    // No line end in front: the case with progress shown adds one to leave the open progress line,
    // while the silent case has no such line to leave.
    const std::string failure = "-E- Burning FW image failed: the flash did not take the write.\n";
    // The inner braces hold before, last_percent, show_progress, after, exit_status, killed and
    // takes_image. WritesNothing differs from Succeeds only in takes_image, so output and exit
    // status cannot tell them apart. A PSID mismatch comes before the set behaviour: it gives
    // status 1 and last_percent -1 even for an adapter set to killed, and its message is kept in
    // silent mode.
    const burn_case cases[] = {
        {"Succeeds",
         burn_behaviour::succeeds,
         "MT_0000000008",
         false,
         {versions, 100, true, done, 0, false, true}},
        {"SucceedsSilently",
         burn_behaviour::succeeds,
         "MT_0000000008",
         true,
         {"", 100, false, "", 0, false, true}},
        {"Fails",
         burn_behaviour::fails,
         "MT_0000000008",
         false,
         {versions, 60, true, "\n" + failure, 1, false, false}},
        {"FailsSilently",
         burn_behaviour::fails,
         "MT_0000000008",
         true,
         {"", 60, false, failure, 1, false, false}},
        {"Killed",
         burn_behaviour::killed,
         "MT_0000000008",
         false,
         {versions, 45, true, "", 0, true, false}},
        {"WritesNothing",
         burn_behaviour::writes_nothing,
         "MT_0000000008",
         false,
         {versions, 100, true, done, 0, false, false}},
        {"MismatchBeforeAnything",
         burn_behaviour::killed,
         "MT_0000000010",
         false,
         {mismatch, -1, true, "", 1, false, false}},
        {"MismatchAlsoSilently",
         burn_behaviour::succeeds,
         "MT_0000000010",
         true,
         {mismatch, -1, false, "", 1, false, false}},
    };
    for (const burn_case& c : cases) {
        SCOPED_TRACE(c.name);
        adapter_state a;
        a.version = {16, 35, 1012};
        a.psid = "MT_0000000008";
        a.burn = c.behaviour;
        // The flash and image versions are the same in every case; only the behaviour, the image's
        // PSID and the silent flag vary.
        const burn_plan p = plan_burn(a, {{16, 35, 2000}, c.image_psid}, c.silent);
        EXPECT_EQ(p.before, c.expected.before);
        EXPECT_EQ(p.last_percent, c.expected.last_percent);
        EXPECT_EQ(p.show_progress, c.expected.show_progress);
        EXPECT_EQ(p.after, c.expected.after);
        EXPECT_EQ(p.exit_status, c.expected.exit_status);
        EXPECT_EQ(p.killed, c.expected.killed);
        EXPECT_EQ(p.takes_image, c.expected.takes_image);
    }
    // The step starts with a carriage return and has no line end, so each one is written over the
    // one before.
    EXPECT_EQ(progress_step(7), "\rBurning FW image without signatures - 7%");
}

}  // namespace
}  // namespace zorbex_simulator
