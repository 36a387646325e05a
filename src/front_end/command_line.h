#pragma once

#include <cstdint>

namespace zorbex {

/// Results of verify_cmd_line_options.
inline constexpr int32_t ARGS_GO_ON = 0;
inline constexpr int32_t ARGS_REFUSED = 2;
inline constexpr int32_t ARGS_BOOT_SETTING = 256;

/// Longest discovery report path the command line may name.
inline constexpr std::size_t max_report_path = 4095;

/// Checks the shape of the argument vector before the options are parsed:
/// rewrites the "/d"-style words to "-d" in place and sets the discovery
/// report path. Returns ARGS_GO_ON, ARGS_REFUSED (the caller shows the usage
/// text) or ARGS_BOOT_SETTING (the "ethN -bootenable rom" form).
int32_t verify_cmd_line_options(int32_t argc, char** pargv);

/// Parses the options with getopt into g_iFlag (and `silent` for -s), each
/// taking effect as the parser returns it; -u's argument becomes the
/// discovery report path. Returns false when the run ends there with status
/// 1: -h, an unknown option, -u without its argument (the message and the
/// usage text shown) or with one longer than max_report_path (the usage text).
bool parse_options(int argc, char** argv);

/// Prints the usage text (quiet under -s, -d and -u).
void usage();

/// The whole run: argument check, options, banner, readiness check,
/// combination rules and one mode. Returns the exit status.
int zorbex_main(int argc, char** argv);

}  // namespace zorbex
