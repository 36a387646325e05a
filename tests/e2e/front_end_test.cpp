// The command line as a user meets it: the argument check, options,
// combination rules, banner, usage text and exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expected_output.h"
#include "fake_server.h"
#include "upgrade_scenarios.h"

namespace zorbex_e2e {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// A machine without network adapters whose mokutil says SecureBoot is off:
// any mode that gets to run finds nothing and changes nothing.
scenario bare_machine(std::vector<std::string> args) {
    scenario s;
    s.args = std::move(args);
    s.mokutil = secure_boot_disabled();
    return s;
}

struct command_line_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole standard output
    bool runs_readiness_check;
};

// --help tells every form of the command line, the statuses and where the
// log is; -h keeps the short usage text. Neither runs anything.
TEST(CommandLine, HelpTellsEveryFormAndStatus) {
    run_result r = run_zorbex(bare_machine({"--help"}));
    EXPECT_EQ(r.exit_status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.calls.empty()) << r;
    for (const char* told : {"-s ",
                             "-s -F",
                             "-s -f",
                             "-y ",
                             "-c ",
                             "-d [FILE]",
                             "-u FILE",
                             "-uFILE",
                             "-su FILE",
                             "-suFILE",
                             "-h ",
                             "--help",
                             "--version",
                             "--history",
                             "nic_fw/",
                             "mstflint.log",
                             "Exit status: 0",
                             "1 nothing to do",
                             "2 errors",
                             "3 cancelled",
                             "4 another"})
        EXPECT_THAT(r.out, HasSubstr(told)) << told;
    EXPECT_NE(r.out, usage_text());
}

// The firmware tool needs root: a run by another user says so first, on
// standard error; a run as root does not.
TEST(CommandLine, ARunByAnotherUserThanRootSaysSo) {
    const std::string warning =
        "zorbex: running as a user other than root: the firmware tool needs root, and the "
        "adapters may not be readable\n";
    scenario as_nobody =
        bare_machine({"--reuid=65534", "--regid=65534", "--clear-groups", zorbex_binary(), "-c"});
    as_nobody.program = "/usr/bin/setpriv";
    run_result r = run_zorbex(as_nobody);
    EXPECT_THAT(r.err, StartsWith(warning)) << r;
    EXPECT_EQ(r.out.find(banner_text()), 0u) << "after the banner: " << r;

    r = run_zorbex(bare_machine({"-c"}));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("other than root"))) << r;
}

TEST(CommandLine, RefusalsAndQuietModes) {
    const std::string banner = banner_text(), usage = usage_text();
    const std::string sb = secure_boot_off_line;
    const command_line_case cases[] = {
        // The boot-setting form: nothing at all.
        {{"eth0", "-bootenable", "rom"}, 0, "", false},
        {{"eth0", "-bootenable", "ROM"}, 1, usage, false},
        // Three option words never pass the shape check.
        {{"-s", "-F", "-y"}, 1, usage, false},
        {{"x"}, 1, usage, false},
        {{"-"}, 1, usage, false},
        {{"a", "b", "c", "d"}, 1, usage, false},
        {{"-h"}, 1, usage, false},
        // Asked of the program itself: answered at once, status 0.
        {{"--version"}, 0, "zorbex " ZORBEX_VERSION "\n", false},
        // Anything more is the command line as before.
        {{"--help", "-s"}, 1, "Unknown command line option: ?\n" + usage, false},
        {{"-s", "-h"}, 1, "", false},
        // "/u" becomes -u without its argument.
        {{"/u"}, 1, "Unknown command line option: ?\n" + usage, false},
        {{"-z"}, 1, "Unknown command line option: ?\n" + usage, false},
        // Parsing stops at the first bad option.
        {{"-hz"}, 1, usage, false},
        // Grouped options pass the shape check and are refused after the
        // banner, silently when -s is among them.
        {{"-sFy"}, 1, banner, true},
        {{"-sy"}, 1, banner, true},
        {{"-s", "-y"}, 1, banner, true},
        {{"-sc"}, 1, banner, true},
        {{"-sd"}, 1, banner, true},
        {{"-sp"}, 1, banner, true},
        {{"-c", "-y"}, 1, banner + sb + usage, true},
        {{"-cF"}, 1, banner + sb + usage, true},
        {{"-yF"}, 1, banner + sb + usage, true},
        {{"-yp"}, 1, banner + sb + usage, true},
        {{"-pF"}, 1, banner + sb + usage, true},
        {{"-pc"}, 1, banner + sb + usage, true},
        // -d and -u are quiet like -s.
        {{"-cd"}, 1, banner, true},
        {{"-Fu", "r.xml"}, 1, banner, true},
        {{"-yu", "r.xml"}, 1, banner, true},
        {{"-du", "r.xml"}, 1, banner, true},
        // A report path longer than a path may be, as a word of its own or
        // attached to -u (quietly once -s has been read).
        {{"-d", std::string(4096, 'r')}, 1, usage, false},
        {{"-u" + std::string(4096, 'r')}, 1, usage, false},
        {{"-su" + std::string(4096, 'r')}, 1, "", false},
    };
    for (const command_line_case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += " " + a.substr(0, 16);
        SCOPED_TRACE("zorbex" + trace);
        run_result r = run_zorbex(bare_machine(c.args));
        EXPECT_EQ(r.exit_status, c.status) << r;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(!r.argvs_of("mokutil").empty(), c.runs_readiness_check);
        EXPECT_TRUE(r.argvs_of("mstflint").empty()) << "no adapter is touched";
        EXPECT_EQ(r.log, "") << "no mode ran";
    }
}

TEST(CommandLine, ParserDiagnosticGoesToStandardError) {
    run_result r = run_zorbex(bare_machine({"-z"}));
    EXPECT_THAT(r.err, HasSubstr("invalid option -- 'z'"));
    r = run_zorbex(bare_machine({"/u"}));
    EXPECT_THAT(r.err, HasSubstr("option requires an argument -- 'u'"));
}

// Spellings that reach the installed-firmware report.
TEST(CommandLine, ReportModeSpellings) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-c"}, {"-ci"}, {"-c", "-i"}, {"-cc"}, {"-c", "ignored.xml"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        run_result r = run_zorbex(bare_machine(args));
        EXPECT_EQ(r.exit_status, 0) << r;
        EXPECT_THAT(r.out, StartsWith(banner_text() + secure_boot_off_line +
                                      "NO Interface Found\nList of Network Adapters detected "
                                      "on the Server"));
        EXPECT_THAT(r.log, testing::IsEmpty()) << "nothing to log on an empty machine";
        EXPECT_EQ(r.work_files.count("mstflint.log"), 1u) << "the mode opened the event log";
    }
}

// Spellings that run the same upgrade: interactive ones on one adapter with a
// newer image, answered with n; silent ones burn it.
TEST(CommandLine, UpgradeModeSpellings) {
    struct spelling_group {
        std::vector<std::vector<std::string>> spellings;
        int status;
        bool burns;
    };
    const spelling_group groups[] = {
        {{{}, {"-p"}, {"a-b"}, {"-i"}}, 0, false},
        {{{"-s"}, {"/s"}, {"-s", "/F"}, {"/s", "-F"}, {"-sf"}}, 0, true},
    };
    for (const spelling_group& group : groups) {
        std::string first_out;
        for (const std::vector<std::string>& args : group.spellings) {
            SCOPED_TRACE(testing::PrintToString(args));
            scenario s = upgrade_server({first_bus}, {"16.35.1012"}, {"16.35.2000"});
            s.args = args;
            s.stdin_text = "n\n";
            run_result r = run_zorbex(s);
            EXPECT_EQ(r.exit_status, group.status) << r;
            EXPECT_EQ(burnt(r).size(), group.burns ? 1u : 0u) << r;
            std::string out = mask_temp_names(r.out);
            if (first_out.empty()) first_out = out;
            EXPECT_EQ(out, first_out)
                << "the same run as " << testing::PrintToString(group.spellings[0]);
        }
    }
}

TEST(CommandLine, UnwritableEventLogIsFatal) {
    scenario s = bare_machine({"-c"});
    s.work_files["mstflint.log/"] = "";  // a directory cannot be opened for appending
    run_result r = run_zorbex(s);
    EXPECT_EQ(r.exit_status, 1) << r;
    EXPECT_THAT(
        r.err,
        testing::MatchesRegex(
            ".*FWUPG_ERROR: could not open mstflint\\.log \\(21\\), [a-z_]+\\.cpp,[0-9]+\n"));
    EXPECT_EQ(r.out, banner_text() + secure_boot_off_line);
}

}  // namespace
}  // namespace zorbex_e2e
