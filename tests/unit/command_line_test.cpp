#include "front_end/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/run_state.h"

namespace zorbex {
namespace {

/// "zorbex" and the words, as the entry point is given them: an argument
/// vector whose words the shape check may rewrite in place.
struct command_words {
    explicit command_words(const std::vector<std::string>& words) : storage{"zorbex"} {
        storage.insert(storage.end(), words.begin(), words.end());
        for (std::string& w : storage) argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

/// The words, each cut to 20 characters, for the trace of a failing case.
std::string trace_of(const std::vector<std::string>& words) {
    std::string trace;
    for (const std::string& w : words) trace += "[" + w.substr(0, 20) + "]";
    return trace;
}

struct shape_case {
    std::vector<std::string> words;  // after the program name
    int32_t result;
    std::vector<std::string> rewritten;  // the words as the option parser sees them
    std::string report_path;
};

TEST(ArgumentShape, ChecksWordsRewritesSlashFormsAndSetsReportPath) {
    const std::string long_path(max_report_path, 'r');
    const shape_case cases[] = {
        {{}, ARGS_GO_ON, {}, ""},
        {{"-c"}, ARGS_GO_ON, {"-c"}, "nicdiscovery.xml"},
        {{"/d"}, ARGS_GO_ON, {"-d"}, "nicdiscovery.xml"},
        {{"/u"}, ARGS_GO_ON, {"-u"}, "nicdiscovery.xml"},
        {{"/s"}, ARGS_GO_ON, {"-s"}, "nicdiscovery.xml"},
        {{"/F"}, ARGS_GO_ON, {"-F"}, "nicdiscovery.xml"},
        {{"/c"}, ARGS_REFUSED, {"/c"}, ""},
        {{"x"}, ARGS_REFUSED, {"x"}, ""},
        {{"-"}, ARGS_REFUSED, {"-"}, ""},
        {{"a-b"}, ARGS_GO_ON, {"a-b"}, "nicdiscovery.xml"},
        {{"-uin.xml"}, ARGS_GO_ON, {"-uin.xml"}, "nicdiscovery.xml"},
        {{"-d", "out.xml"}, ARGS_GO_ON, {"-d", "out.xml"}, "out.xml"},
        {{"/d", "out.xml"}, ARGS_GO_ON, {"-d", "out.xml"}, "out.xml"},
        {{"/s", "/F"}, ARGS_GO_ON, {"-s", "-F"}, "-F"},
        {{"-s", "-F"}, ARGS_GO_ON, {"-s", "-F"}, "-F"},
        {{"/F", "-s"}, ARGS_REFUSED, {"/F", "-s"}, ""},
        {{"-s", "/d"}, ARGS_GO_ON, {"-s", "/d"}, "/d"},
        {{"x", "-s"}, ARGS_REFUSED, {"x", "-s"}, ""},
        {{"-u", long_path}, ARGS_GO_ON, {"-u", long_path}, long_path},
        {{"-u", long_path + "r"}, ARGS_REFUSED, {"-u", long_path + "r"}, ""},
        {{"-s", "-F", "-y"}, ARGS_REFUSED, {"-s", "-F", "-y"}, ""},
        {{"eth0", "-bootenable", "rom"}, ARGS_BOOT_SETTING, {"eth0", "-bootenable", "rom"}, ""},
        {{"myeth1", "-bootenable", "iscsi"}, ARGS_BOOT_SETTING, {}, ""},
        {{"eth0", "-bootenable", "disabled"}, ARGS_BOOT_SETTING, {}, ""},
        {{"eth0", "-bootenable", "ROM"}, ARGS_REFUSED, {}, ""},
        {{"ETH0", "-bootenable", "rom"}, ARGS_REFUSED, {}, ""},
        {{"eth0", "-bootEnable", "rom"}, ARGS_REFUSED, {}, ""},
        {{"a", "b", "c", "d"}, ARGS_REFUSED, {}, ""},
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(trace_of(c.words));
        reset_run_state();
        command_words command(c.words);
        std::vector<char*>& argv = command.argv;

        EXPECT_EQ(verify_cmd_line_options(command.argc(), argv.data()), c.result);
        if (!c.rewritten.empty()) {
            std::vector<std::string> seen(argv.begin() + 1, argv.end() - 1);
            EXPECT_EQ(seen, c.rewritten);
        }
        EXPECT_EQ(g_XMLDiscoveryReport, c.report_path);
    }
}

struct parse_case {
    std::vector<std::string> words;  // after the program name
    bool go_on;
    int32_t flags;
    std::string report_path;
};

// The shape check and then the parser, as the entry point runs them: the
// report to apply is -u's own argument in every spelling, and the default
// name is left only where no name can be given.
TEST(OptionParsing, ReportToApplyIsTheArgumentOfU) {
    const std::string longest(max_report_path, 'r');
    const parse_case cases[] = {
        {{"-u", "in.xml"}, true, OPT_USE_REPORT, "in.xml"},
        {{"-uin.xml"}, true, OPT_USE_REPORT, "in.xml"},
        {{"-su", "in.xml"}, true, OPT_SILENT | OPT_USE_REPORT, "in.xml"},
        {{"-suin.xml"}, true, OPT_SILENT | OPT_USE_REPORT, "in.xml"},
        {{"-s", "-uin.xml"}, true, OPT_SILENT | OPT_USE_REPORT, "in.xml"},
        {{"-uin.xml", "-s"}, true, OPT_SILENT | OPT_USE_REPORT, "in.xml"},
        {{"/u", "in.xml"}, true, OPT_USE_REPORT, "in.xml"},
        // Grouped after -u, the rest of the word is its argument.
        {{"-us"}, true, OPT_USE_REPORT, "s"},
        {{"-u", "-s"}, true, OPT_USE_REPORT, "-s"},
        {{"-u" + longest}, true, OPT_USE_REPORT, longest},
        {{"-su" + longest}, true, OPT_SILENT | OPT_USE_REPORT, longest},
        // Attached and too long: refused before the option takes effect.
        {{"-u" + longest + "r"}, false, 0, "nicdiscovery.xml"},
        {{"-su" + longest + "r"}, false, OPT_SILENT, "nicdiscovery.xml"},
        // Without an argument, as before.
        {{"-u"}, false, 0, "nicdiscovery.xml"},
        {{"-su"}, false, OPT_SILENT, "nicdiscovery.xml"},
        // -d takes no argument: the shape check names its report.
        {{"-d"}, true, OPT_DISCOVER, "nicdiscovery.xml"},
        {{"-d", "out.xml"}, true, OPT_DISCOVER, "out.xml"},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(trace_of(c.words));
        reset_run_state();
        command_words command(c.words);

        ASSERT_EQ(verify_cmd_line_options(command.argc(), command.argv.data()), ARGS_GO_ON);
        EXPECT_EQ(parse_options(command.argc(), command.argv.data()), c.go_on);
        EXPECT_EQ(g_iFlag, c.flags);
        EXPECT_EQ(g_XMLDiscoveryReport, c.report_path);
    }
    reset_run_state();
}

}  // namespace
}  // namespace zorbex
