// The argument vector: the shape check, its rewriting of slash words, and
// the option parser. Words are the input's parts between zero bytes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "front_end/command_line.h"
#include "fuzz_support.h"
#include "jobs/run.h"

namespace {

using zorbex_fuzz::check;

bool is_slash_form(const std::string& word) {
    for (const char* form : {"/d", "/u", "/s", "/F"})
        if (word == form) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The usage text and messages go nowhere.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string_view> parts =
        zorbex_fuzz::split(zorbex_fuzz::as_text(data, size), '\0');
    if (parts.size() > 5) parts.resize(5);  // five or more words are all refused alike

    std::vector<std::string> words{"zorbex"};
    for (std::string_view part : parts) words.emplace_back(part);
    // Each word in a buffer of its own, as the system hands them over.
    std::vector<std::vector<char>> buffers;
    for (const std::string& w : words) {
        buffers.emplace_back(w.begin(), w.end());
        buffers.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (std::vector<char>& b : buffers) argv.push_back(b.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    zorbex::options opts;
    const zorbex::argument_shape shape = zorbex::check_argument_shape(argc, argv.data(), opts);
    check(shape == zorbex::argument_shape::go_on || shape == zorbex::argument_shape::refused ||
              shape == zorbex::argument_shape::boot_setting,
          "the argument check returned an unknown result");
    std::map<const char*, std::string> after_check;
    for (int i = 0; i < argc; ++i) {
        const std::string now = argv[i];
        check(now.size() == std::strlen(words[i].c_str()), "a word changed its length");
        check(now == words[i] ||
                  (is_slash_form(words[i]) && now[0] == '-' && now.substr(1) == words[i].substr(1)),
              "a word was rewritten that is not a slash form");
        after_check[argv[i]] = now;
    }
    check(opts.report_path.size() <= zorbex::max_report_path,
          "a report path longer than it may be");
    if (shape != zorbex::argument_shape::go_on) return 0;

    const bool go_on = zorbex::parse_options(argc, argv.data(), opts);
    check(opts.report_path.size() <= zorbex::max_report_path,
          "the parser took a report path longer than it may be");
    // The report to apply is -u's argument: a whole word, or the end of the
    // word it is attached to.
    if (go_on && opts.apply_report) {
        bool named = false;
        for (int i = 1; i < argc && !named; ++i)
            named = std::string_view(argv[i]).ends_with(opts.report_path);
        check(named, "the report to apply is not the end of any word");
    }
    // The parser may reorder the words, but changes none of them.
    for (int i = 0; i < argc; ++i) {
        auto known = after_check.find(argv[i]);
        check(known != after_check.end() && known->second == argv[i],
              "the parser changed or replaced a word");
    }
    return 0;
}
