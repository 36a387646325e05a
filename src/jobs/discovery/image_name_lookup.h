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

/// What a command answered in its data file.
struct command_answer {
    /// 0, the command's non-zero status as a shell's, or 2 when the data file
    /// cannot be opened.
    int32_t status = 0;
    /// The data file's first line as read; empty unless the status is 0.
    std::string line;
};

/// Runs the program of the argument vector `argv` (argv[0] is its path)
/// without a shell, its standard output into `output_fd` (inherit_stream for
/// this process's), echoing and logging it as `command`, its shell form (see
/// do_command_within), then reads the first line of `data_file_name` (at
/// most size - 1 characters) and cuts it at the first `delimiter` that
/// follows another character.
command_answer read_command_answer(const std::string& command, const std::vector<std::string>& argv,
                                   int output_fd, std::size_t size,
                                   const std::string& data_file_name, char delimiter,
                                   const event_log& log);

/// Cuts the text at the first `delimiter` that follows another character;
/// delimiters at the very start stay.
void cut_at_delimiter(std::string& data, char delimiter);

/// What getmlnxinfo's answer line says.
struct image_name_answer {
    /// The field after the first '#', up to the next '#' or the line end;
    /// nothing when the answer begins with '0' (no image known) or has no
    /// image field, or an empty one.
    text image;
    /// The first field; nothing when the answer begins with '0'.
    text server;
};

/// The image name and server of getmlnxinfo's answer line (as
/// read_command_answer gives it).
image_name_answer image_name_of_answer(const std::string& answer_line);

/// What asking getmlnxinfo for an adapter's image name gave.
struct image_name_lookup {
    /// 0 with an image name, 1 when getmlnxinfo knows no image (its answer
    /// begins with '0') or its answer has no image field, otherwise the
    /// non-zero status of read_command_answer.
    int32_t status = 0;
    /// The image name, when the status is 0.
    text image;
    /// The answer's first field, when the answer was read and does not begin
    /// with '0'.
    text server;
};

/// Asks getmlnxinfo for the image name of the adapter at `bus_address`.
image_name_lookup look_up_image_name(const std::string& bus_address, const event_log& log);

}  // namespace zorbex
