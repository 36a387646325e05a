#include "front_end/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/run.h"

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

// --json is taken out wherever it stands, every time it is given, so that
// the shape check counts the other words only; the vector stays terminated.
TEST(TakeWord, TakesEveryCopyOutAndKeepsTheOrderOfTheRest) {
    const struct {
        std::vector<std::string> words;
        bool found;
        std::vector<std::string> left;
    } cases[] = {
        {{}, false, {}},
        {{"-c"}, false, {"-c"}},
        {{"--json"}, true, {}},
        {{"-u", "r.xml", "--json"}, true, {"-u", "r.xml"}},
        {{"--json", "-s", "-F"}, true, {"-s", "-F"}},
        {{"-d", "--json", "out.xml", "--json"}, true, {"-d", "out.xml"}},
        {{"--jsonx", "-json"}, false, {"--jsonx", "-json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of(c.words));
        command_words words(c.words);
        int argc = words.argc();
        EXPECT_EQ(take_word(argc, words.argv.data(), "--json"), c.found);
        std::vector<std::string> left;
        for (int i = 1; i < argc; ++i) left.emplace_back(words.argv[static_cast<std::size_t>(i)]);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(words.argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

struct shape_case {
    std::vector<std::string> words;  // after the program name
    argument_shape result;
    std::vector<std::string> rewritten;  // the words as the option parser sees them
    std::string report_path;
};

TEST(ArgumentShape, ChecksWordsRewritesSlashFormsAndSetsReportPath) {
    const std::string long_path(max_report_path, 'r');
    const shape_case cases[] = {
        {{}, argument_shape::go_on, {}, ""},
        {{"-c"}, argument_shape::go_on, {"-c"}, "nicdiscovery.xml"},
        {{"/d"}, argument_shape::go_on, {"-d"}, "nicdiscovery.xml"},
        {{"/u"}, argument_shape::go_on, {"-u"}, "nicdiscovery.xml"},
        {{"/s"}, argument_shape::go_on, {"-s"}, "nicdiscovery.xml"},
        {{"/F"}, argument_shape::go_on, {"-F"}, "nicdiscovery.xml"},
        {{"/c"}, argument_shape::refused, {"/c"}, ""},
        {{"x"}, argument_shape::refused, {"x"}, ""},
        {{"-"}, argument_shape::refused, {"-"}, ""},
        {{"a-b"}, argument_shape::go_on, {"a-b"}, "nicdiscovery.xml"},
        {{"-uin.xml"}, argument_shape::go_on, {"-uin.xml"}, "nicdiscovery.xml"},
        {{"-d", "out.xml"}, argument_shape::go_on, {"-d", "out.xml"}, "out.xml"},
        {{"/d", "out.xml"}, argument_shape::go_on, {"-d", "out.xml"}, "out.xml"},
        {{"/s", "/F"}, argument_shape::go_on, {"-s", "-F"}, "-F"},
        {{"-s", "-F"}, argument_shape::go_on, {"-s", "-F"}, "-F"},
        {{"/F", "-s"}, argument_shape::refused, {"/F", "-s"}, ""},
        {{"-s", "/d"}, argument_shape::go_on, {"-s", "/d"}, "/d"},
        {{"x", "-s"}, argument_shape::refused, {"x", "-s"}, ""},
        {{"-u", long_path}, argument_shape::go_on, {"-u", long_path}, long_path},
        {{"-u", long_path + "r"}, argument_shape::refused, {"-u", long_path + "r"}, ""},
        {{"-s", "-F", "-y"}, argument_shape::refused, {"-s", "-F", "-y"}, ""},
        {{"eth0", "-bootenable", "rom"},
         argument_shape::boot_setting,
         {"eth0", "-bootenable", "rom"},
         ""},
        {{"myeth1", "-bootenable", "iscsi"}, argument_shape::boot_setting, {}, ""},
        {{"eth0", "-bootenable", "disabled"}, argument_shape::boot_setting, {}, ""},
        {{"eth0", "-bootenable", "ROM"}, argument_shape::refused, {}, ""},
        {{"ETH0", "-bootenable", "rom"}, argument_shape::refused, {}, ""},
        {{"eth0", "-bootEnable", "rom"}, argument_shape::refused, {}, ""},
        {{"a", "b", "c", "d"}, argument_shape::refused, {}, ""},
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(trace_of(c.words));
        options opts;
        command_words command(c.words);
        std::vector<char*>& argv = command.argv;

        EXPECT_EQ(check_argument_shape(command.argc(), argv.data(), opts), c.result);
        if (!c.rewritten.empty()) {
            std::vector<std::string> seen(argv.begin() + 1, argv.end() - 1);
            EXPECT_EQ(seen, c.rewritten);
        }
        EXPECT_EQ(opts.report_path, c.report_path);
    }
}

struct parse_case {
    std::vector<std::string> words;  // after the program name
    bool go_on;
    options parsed;  // the options as the parser leaves them
};

// The shape check and then the parser, as the entry point runs them: the
// report to apply is -u's own argument in every spelling, and the default
// name is left only where no name can be given.
TEST(OptionParsing, ReportToApplyIsTheArgumentOfU) {
    const std::string longest(max_report_path, 'r');
    const parse_case cases[] = {
        {{"-u", "in.xml"}, true, {.apply_report = true, .report_path = "in.xml"}},
        {{"-uin.xml"}, true, {.apply_report = true, .report_path = "in.xml"}},
        {{"-su", "in.xml"}, true, {.silent = true, .apply_report = true, .report_path = "in.xml"}},
        {{"-suin.xml"}, true, {.silent = true, .apply_report = true, .report_path = "in.xml"}},
        {{"-s", "-uin.xml"}, true, {.silent = true, .apply_report = true, .report_path = "in.xml"}},
        {{"-uin.xml", "-s"}, true, {.silent = true, .apply_report = true, .report_path = "in.xml"}},
        {{"/u", "in.xml"}, true, {.apply_report = true, .report_path = "in.xml"}},
        // Grouped after -u, the rest of the word is its argument.
        {{"-us"}, true, {.apply_report = true, .report_path = "s"}},
        {{"-u", "-s"}, true, {.apply_report = true, .report_path = "-s"}},
        {{"-u" + longest}, true, {.apply_report = true, .report_path = longest}},
        {{"-su" + longest}, true, {.silent = true, .apply_report = true, .report_path = longest}},
        // Attached and too long: refused before the option takes effect.
        {{"-u" + longest + "r"}, false, {.report_path = "nicdiscovery.xml"}},
        {{"-su" + longest + "r"}, false, {.silent = true, .report_path = "nicdiscovery.xml"}},
        // Without an argument, as before.
        {{"-u"}, false, {.report_path = "nicdiscovery.xml"}},
        {{"-su"}, false, {.silent = true, .report_path = "nicdiscovery.xml"}},
        // -d takes no argument: the shape check names its report.
        {{"-d"}, true, {.discover = true, .report_path = "nicdiscovery.xml"}},
        {{"-d", "out.xml"}, true, {.discover = true, .report_path = "out.xml"}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(trace_of(c.words));
        options opts;
        command_words command(c.words);

        ASSERT_EQ(check_argument_shape(command.argc(), command.argv.data(), opts),
                  argument_shape::go_on);
        EXPECT_EQ(parse_options(command.argc(), command.argv.data(), opts), c.go_on);
        EXPECT_EQ(opts, c.parsed);
    }
}

// The combinations the run refuses (usage text, status 1) before any job:
// -s takes -F and -u, -y and -p take nothing but the upgrade's own, each mode
// option stands alone but for -u's -s.
/// The options of these letters, as the parser sets them from one grouped
/// word (-u last, with its report).
options with(std::string_view letters) {
    std::string word = "-";
    for (char letter : letters)
        if (letter != 'u') word += letter;
    std::vector<std::string> words;
    if (letters.find('u') != std::string_view::npos)
        words = {word + "u", "r.xml"};
    else if (!letters.empty())
        words = {word};
    options opts;
    command_words command(words);
    EXPECT_TRUE(parse_options(command.argc(), command.argv.data(), opts)) << letters;
    return opts;
}

TEST(OptionCombinations, RefusesWhatDoesNotGoTogether) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},  {"s", false}, {"sF", false}, {"F", false},  {"y", false}, {"p", false},
        {"c", false}, {"d", false}, {"u", false},  {"su", false}, {"sy", true}, {"sp", true},
        {"sc", true}, {"sd", true}, {"Fy", true},  {"Fp", true},  {"Fu", true}, {"yp", true},
        {"yu", true}, {"cd", true}, {"cu", true},  {"du", true},  {"cy", true}, {"cF", true},
        {"dF", true}, {"dy", true}, {"up", true},
    };
    for (const auto& [letters, refused] : cases) {
        SCOPED_TRACE(letters);
        EXPECT_EQ(options_refused(with(letters)), refused);
    }
}

}  // namespace
}  // namespace zorbex
