#pragma once

// Asking getmlnxinfo for the image name of one adapter, for the images whose
// names are per adapter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"

namespace zorbex {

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
