#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "jobs/run.h"

namespace zorbex {

/// What the shape check makes of the argument vector.
enum class argument_shape {
    /// Go on to the options.
    go_on,
    /// Refused: the caller shows the usage text.
    refused,
    /// The "ethN -bootenable rom" form: nothing to do.
    boot_setting,
};

/// Longest discovery report path the command line may name.
inline constexpr std::size_t max_report_path = 4095;

/// Checks the shape of the argument vector before the options are parsed:
/// rewrites the "/d"-style words to "-d" in place and sets the discovery
/// report path in `opts`.
argument_shape check_argument_shape(int argc, char** argv, options& opts);

/// Parses the options with getopt into `opts`, each taking effect as the
/// parser returns it; -u's argument becomes the discovery report path.
/// Returns false when the run ends there with status 1: -h, an unknown
/// option, -u without its argument (the message and the usage text shown) or
/// with one longer than max_report_path (the usage text).
bool parse_options(int argc, char** argv, options& opts);

/// Prints the usage text (quiet under -s, -d and -u).
void usage(const options& opts);

/// Whether the options may not be used together (the usage text is shown
/// and the run ends with status 1).
bool options_refused(const options& opts);

/// Takes every argument (after argv[0]) equal to `word` out of the argument
/// vector, moving the others up and ending it with a null pointer again.
/// Returns whether there was one.
bool take_word(int& argc, char** argv, std::string_view word);

/// Whether the words ask for the burn history: "--history" alone (false),
/// or with "--json" before or after it (true); nothing otherwise.
std::optional<bool> history_request(int argc, char** argv);

}  // namespace zorbex
