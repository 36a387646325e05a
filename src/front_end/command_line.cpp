#include "front_end/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "discovery/report_reader.h"
#include "discovery/report_writer.h"
#include "front_end/console.h"
#include "front_end/readiness_check.h"
#include "front_end/run_lock.h"
#include "inventory/repository.h"
#include "inventory/run_state.h"
#include "support/exit_request.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "upgrade/installed_report.h"
#include "upgrade/upgrade_run.h"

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

void print_banner() {
    const std::string rule(98, '#');
    std::string banner = "\n" + rule + "\n";
    banner += "Tolvane\n";
    banner += "Firmware update utility for network and InfiniBand adapters\n";
    banner += rule + "\n\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
}

// Conflict rules: an option bit refused together with any bit of its mask.
struct conflict_rule {
    int32_t option;
    int32_t refused_with;
};
constexpr conflict_rule conflict_rules[] = {
    {OPT_SILENT, 0x39},
    {OPT_FORCE, 0x79},
    {OPT_YES, 0x6d},
    {OPT_P, 0x67},
};

bool combination_refused(int32_t flags) {
    for (const conflict_rule& rule : conflict_rules)
        if ((flags & rule.option) && (flags & rule.refused_with)) return true;
    return false;
}

}  // namespace

bool parse_options(int argc, char** argv) {
    optind = 0;  // full reset, so that a second parse in one process starts afresh
    opterr = 1;
    int option;
    while ((option = ::getopt(argc, argv, option_string)) != -1) {
        switch (option) {
            case 'c':
                g_iFlag |= OPT_SHOW_CURRENT;
                break;
            case 's':
                g_iFlag |= OPT_SILENT;
                silent = 2;
                break;
            case 'F':
            case 'f':
                g_iFlag |= OPT_FORCE;
                break;
            case 'p':
                g_iFlag |= OPT_P;
                break;
            case 'y':
                g_iFlag |= OPT_YES;
                break;
            case 'd':
                g_iFlag |= OPT_DISCOVER;
                break;
            case 'u':
                // The report to apply is the option's own argument, attached
                // (-uFILE, -suFILE) or the next word; the argument check has
                // already refused a next word that is too long.
                if (std::strlen(optarg) > max_report_path) {
                    usage();
                    return false;
                }
                g_XMLDiscoveryReport = optarg;
                g_iFlag |= OPT_USE_REPORT;
                break;
            case 'i':
                break;  // accepted and ignored
            case 'h':
                usage();
                return false;
            default:
                print_message(strprintf("Unknown command line option: %c\n", option));
                usage();
                return false;
        }
    }
    return true;
}

namespace {

int run_mode() {
    if (g_iFlag & OPT_SHOW_CURRENT) {
        if (g_iFlag & 0x7e) {
            usage();
            return exit_status::not_done;
        }
        return show_current();
    }
    if (g_iFlag & OPT_DISCOVER) {
        if (g_iFlag & 0x5f) {
            usage();
            return exit_status::not_done;
        }
        return discover_HW();
    }
    if (g_iFlag & OPT_USE_REPORT) {
        if (g_iFlag & 0x3d) {
            usage();
            return exit_status::not_done;
        }
        return read_discovery_report();
    }
    return fwupg();
}

}  // namespace

int32_t verify_cmd_line_options(int32_t argc, char** pargv) {
    switch (argc) {
        case 1:
            return ARGS_GO_ON;
        case 2:
            rewrite_slash_form(pargv[1], {"/d", "/u", "/s", "/F"});
            if (!passes_dash_test(pargv[1])) return ARGS_REFUSED;
            g_XMLDiscoveryReport = g_XMLDiscoveryReportDefault;
            return ARGS_GO_ON;
        case 3:
            rewrite_slash_form(pargv[1], {"/d", "/u", "/s"});
            rewrite_slash_form(pargv[2], {"/F"});
            if (!passes_dash_test(pargv[1])) return ARGS_REFUSED;
            if (std::strlen(pargv[2]) > max_report_path) return ARGS_REFUSED;
            g_XMLDiscoveryReport = pargv[2];
            return ARGS_GO_ON;
        case 4: {
            std::string_view setting = pargv[3];
            if (std::strstr(pargv[1], "eth") != nullptr &&
                std::string_view(pargv[2]) == "-bootenable" &&
                (setting == "rom" || setting == "iscsi" || setting == "disabled"))
                return ARGS_BOOT_SETTING;
            return ARGS_REFUSED;
        }
        default:
            return ARGS_REFUSED;
    }
}

void usage() {
    const char* lines[] = {
        "USAGE: zorbex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n",
        "\t With no option, interactively upgrade firmware. \n",
        "\t -s  Silently upgrade firmware.\n",
        "\t -y  Assume default repsonse for all prompts.\n",
        "\t -d  Generates NIC Discovery xml file for currently installed version.\n",
        "\t -c  Display currently installed firmware information.\n",
        "\t -h  Display this help menu.\n",
    };
    for (const char* line : lines) print_message(line);
}

int zorbex_main(int argc, char** argv) {
    try {
        int32_t shape = verify_cmd_line_options(argc, argv);
        if (shape == ARGS_BOOT_SETTING) return exit_status::success;
        if (shape != ARGS_GO_ON) {
            usage();
            return exit_status::not_done;
        }
        if (!parse_options(argc, argv)) return exit_status::not_done;

        print_banner();
        // Held until the run ends; a second run is refused before any tool runs.
        const unique_fd run_lock = take_run_lock();
        switch (get_boot_mode()) {
            case 0:
                print_message("SecureBoot is disabled.\n");
                break;
            case 1:
                print_message("SecureBoot is enabled.\n");
                boot_mode_value = 1;
                break;
            case 2:
                print_message(
                    "SecureBoot is enabled. mst and flint tools are not available/installed for "
                    "firmware flash.\n");
                return exit_status::not_done;
            default:
                print_message("Unable to determine the boot mode\n");
                return exit_status::not_done;
        }

        if (combination_refused(g_iFlag)) {
            usage();
            return exit_status::not_done;
        }
        const int status = run_mode();
        // A run that found its repository file damaged does not end as a
        // success; its own errors and a cancel keep their status.
        if (repository_found_damaged() &&
            (status == exit_status::success || status == exit_status::not_done))
            return exit_status::failed;
        return status;
    } catch (const exit_request& request) {
        return request.status;
    }
}

}  // namespace zorbex
