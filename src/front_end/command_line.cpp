#include "front_end/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "front_end/front_end_texts.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr const char* option_string = "hcsFfipydu:";

// Rewrites a word in place when it is one of the listed slash forms.
void rewrite_slash_form(char* word, std::initializer_list<const char*> forms) {
    for (const char* form : forms) {
        if (std::strcmp(word, form) == 0) {
            word[0] = '-';
            return;
        }
    }
}

bool passes_dash_test(const char* word) {
    return std::strchr(word, '-') != nullptr && std::strlen(word) > 1;
}

}  // namespace

std::optional<bool> history_request(int argc, char** argv) {
    const auto is = [argv](int i, std::string_view word) { return word == argv[i]; };
    if (argc == 2 && is(1, "--history")) return false;
    if (argc == 3 &&
        ((is(1, "--history") && is(2, "--json")) || (is(1, "--json") && is(2, "--history"))))
        return true;
    return std::nullopt;
}

// At most one option may be given, except -s together with -F or with -u.
bool options_refused(const options& opts) {
    const bool given[] = {opts.show_installed, opts.silent, opts.force,
                          opts.plain_upgrade,  opts.yes,    opts.discover,
                          opts.apply_report};
    const auto count = std::count(std::begin(given), std::end(given), true);
    if (count <= 1) return false;
    return !(count == 2 && opts.silent && (opts.force || opts.apply_report));
}

bool parse_options(int argc, char** argv, options& opts) {
    optind = 0;  // full reset, so that a second parse in one process starts afresh
    opterr = 1;
    int option;
    while ((option = ::getopt(argc, argv, option_string)) != -1) {
        switch (option) {
            case 'c':
                opts.show_installed = true;
                break;
            case 's':
                opts.silent = true;
                break;
            case 'F':
            case 'f':
                opts.force = true;
                break;
            case 'p':
                opts.plain_upgrade = true;
                break;
            case 'y':
                opts.yes = true;
                break;
            case 'd':
                opts.discover = true;
                break;
            case 'u':
                // The report to apply is the option's own argument, attached
                // (-uFILE, -suFILE) or the next word; the argument check has
                // already refused a next word that is too long.
                if (std::strlen(optarg) > max_report_path) {
                    usage(opts);
                    return false;
                }
                opts.report_path = optarg;
                opts.apply_report = true;
                break;
            case 'i':
                break;  // accepted and ignored
            case 'h':
                usage(opts);
                return false;
            default:
                console(opts.quiet()).print(strprintf(front_end_texts::unknown_option, option));
                usage(opts);
                return false;
        }
    }
    return true;
}

argument_shape check_argument_shape(int argc, char** words, options& opts) {
    switch (argc) {
        case 1:
            return argument_shape::go_on;
        case 2:
            rewrite_slash_form(words[1], {"/d", "/u", "/s", "/F"});
            if (!passes_dash_test(words[1])) return argument_shape::refused;
            opts.report_path = default_report_path;
            return argument_shape::go_on;
        case 3:
            rewrite_slash_form(words[1], {"/d", "/u", "/s"});
            rewrite_slash_form(words[2], {"/F"});
            if (!passes_dash_test(words[1])) return argument_shape::refused;
            if (std::strlen(words[2]) > max_report_path) return argument_shape::refused;
            opts.report_path = words[2];
            return argument_shape::go_on;
        case 4: {
            std::string_view setting = words[3];
            if (std::strstr(words[1], "eth") != nullptr &&
                std::string_view(words[2]) == "-bootenable" &&
                (setting == "rom" || setting == "iscsi" || setting == "disabled"))
                return argument_shape::boot_setting;
            return argument_shape::refused;
        }
        default:
            return argument_shape::refused;
    }
}

bool take_word(int& argc, char** argv, std::string_view word) {
    if (argc < 1) return false;  // started without even argv[0]
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == word) {
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

void usage(const options& opts) {
    const console out(opts.quiet());
    for (const char* line : front_end_texts::usage_lines) out.print(line);
}

}  // namespace zorbex
