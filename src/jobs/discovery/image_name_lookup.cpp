#include "jobs/discovery/image_name_lookup.h"

#include <cstdio>
#include <string_view>

#include "inventory/adapter_query.h"
#include "support/fd_io.h"
#include "support/file_text.h"
#include "support/process.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace zorbex {

namespace {

constexpr const char* image_name_data_pattern = "dataXXXXXX";
constexpr std::size_t mlnx_info_size = 4096;

// Its events, as the log has always had them.
constexpr const char* command_failed_event = "command failed: %s\n";
constexpr const char* cannot_open_event = "unable to open file %s\n";

/// Removes one line end ("\n" or "\r\n") from the end of the text.
void strip_line_end(std::string& s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
}

}  // namespace

command_answer read_command_answer(const std::string& command, const std::vector<std::string>& argv,
                                   int output_fd, std::size_t size,
                                   const std::string& data_file_name, char delimiter,
                                   const event_log& log) {
    command_answer answer;
    answer.status = do_command_within(command, argv.at(0), argv, output_fd, tool_time_limit());
    if (answer.status != 0) {
        log.error(event_text(command_failed_event, command.c_str()));
        return answer;
    }
    unique_file in(std::fopen(data_file_name.c_str(), "r"));
    if (!in) {
        log.error(event_text(cannot_open_event, data_file_name.c_str()));
        answer.status = 2;
        return answer;
    }
    read_line_limited(in.get(), size > 0 ? size - 1 : 0, answer.line);
    cut_at_delimiter(answer.line, delimiter);
    return answer;
}

void cut_at_delimiter(std::string& data, char delimiter) {
    // Leading delimiters stay.
    for (std::size_t i = 1; i < data.size(); ++i) {
        if (data[i] == delimiter && data[i - 1] != delimiter) {
            data.resize(i);
            return;
        }
    }
}

image_name_answer image_name_of_answer(const std::string& answer_line) {
    image_name_answer named;
    if (!answer_line.empty() && answer_line[0] == '0') return named;  // no image known

    // "server#image": the image field runs to the next '#' or the line end.
    std::string_view answer = answer_line;
    std::size_t hash = answer.find('#');
    if (hash != std::string_view::npos) {
        std::string_view rest = answer.substr(hash + 1);
        std::string image(rest.substr(0, rest.find('#')));
        strip_line_end(image);
        // Without an image field the record keeps its name.
        if (!image.empty()) named.image = std::move(image);
    }
    std::string server(answer.substr(0, hash));
    strip_line_end(server);
    named.server = std::move(server);
    return named;
}

image_name_lookup look_up_image_name(const std::string& bus_address, const event_log& log) {
    image_name_lookup found;
    std::optional<temp_file> data_file = make_temp_file(image_name_data_pattern);
    if (!data_file) {
        log.error(event_text(cannot_open_event, image_name_data_pattern));
        found.status = 2;
        return found;
    }
    // Shown in a shell's form; the program writes into the file it was given.
    const std::string cmd =
        "./getmlnxinfo imgfile " + shell_quote(bus_address) + " > " + shell_quote(data_file->name);
    const command_answer answer =
        read_command_answer(cmd, {"./getmlnxinfo", "imgfile", bus_address}, data_file->fd.get(),
                            mlnx_info_size, data_file->name, ' ', log);
    found.status = answer.status;
    if (answer.status == 0) {
        image_name_answer named = image_name_of_answer(answer.line);
        found.status = named.image ? 0 : 1;
        found.image = std::move(named.image);
        found.server = std::move(named.server);
    }
    std::remove(data_file->name.c_str());
    return found;
}

}  // namespace zorbex
