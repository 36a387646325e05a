#pragma once

// Burning one firmware image into one adapter, and the image-name lookup that
// applying a discovery report uses.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/run.h"

namespace zorbex {

/// Burns the chosen image into the adapter when it is marked adapter_selected: in
/// the upgrade run the first image of the highest version, when a report is
/// applied its one image. The adapter has at least one image: the upgrade
/// walk passes over those without any and a report's device gets one. The tool
/// runs in a child process without a shell. Records the outcome in
/// run.burns and logs it. Returns 0 when the image was burnt or nothing was to
/// be burnt, 1 otherwise.
///
/// While the tool runs, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end the
/// run: the first of them is reported on standard error and in the log, and
/// the run is to stop after this burn (stop_after_interrupted_burn). A logind
/// shutdown inhibitor is held while the tool runs, when there is one to be had.
///
/// `last_look`, when given, is taken once shutdown is held off and just
/// before the tool starts: when it does not say burn, nothing is burnt, and
/// the result is 0 for nothing_to_do and 1 for refused (the look logs why).
enum class burn_verdict { burn, nothing_to_do, refused };
int32_t burn_selected_image(run& run, adapter& adapter,
                            const std::function<burn_verdict()>& last_look = {});

/// After a burn during which such a signal arrived: logs that the run stops
/// and gives its exit status, 3, or 2 when that burn failed. A signal that
/// came while logind was asked, before the tool started, leaves the adapter
/// unburnt and stops the run with 3. Nothing when no burn was interrupted.
/// The callers stop at once: no further adapter is asked, queried or burnt.
std::optional<int> stop_after_interrupted_burn(const run& run);

/// The MAC text without its separators: the characters at positions 0, 1,
/// 3, 4, ... 15, 16 of "aa:bb:cc:dd:ee:ff"; a shorter text gives what is there.
std::string format_mac(const std::string& mac);

/// Runs the program of the argument vector `argv` (argv[0] is its path)
/// without a shell, its standard output into `output_fd` (inherit_stream for
/// this process's), echoing and logging it as `command`, its shell form (see
/// do_command_within), then reads the first line of `data_file_name` into
/// `data` (at most size - 1 characters) and cuts it at the first `delimiter`
/// that follows another character. Returns 0, the command's non-zero status
/// as a shell's, or 2 when the data file cannot be opened.
int32_t read_command_answer(const std::string& command, const std::vector<std::string>& argv,
                            int output_fd, std::string& data, std::size_t size,
                            const std::string& data_file_name, char delimiter,
                            const event_log& log);

/// Cuts the text at the first `delimiter` that follows another character;
/// delimiters at the very start stay.
void cut_at_delimiter(std::string& data, char delimiter);

/// The image name in getmlnxinfo's answer line (as read_command_answer gives it):
/// the field after the first '#', up to the next '#' or the line end, into
/// `image`. Returns 0 with a name, 1 when the answer begins with '0' (no image
/// known) or has no image field (`image` then empty). `server_name`, when
/// given and the answer does not begin with '0', receives the first field.
int32_t image_name_of_answer(const std::string& answer_line, std::string& image,
                             std::string* server_name);

/// Asks getmlnxinfo for the image name of the adapter at `bus_address` and
/// makes it `image_file`. Returns 0 when replaced, 1 when getmlnxinfo knows no image
/// (its answer begins with '0') or its answer has no image field, otherwise
/// the non-zero result of read_command_answer. `server_name`, when given, receives
/// the answer's first field.
int32_t look_up_image_name(const std::string& bus_address, text& image_file,
                           std::string* server_name, const event_log& log);

}  // namespace zorbex
