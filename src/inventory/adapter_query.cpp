#include "inventory/adapter_query.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/c_handles.h"
#include "support/process.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr std::size_t tool_line_max_chars = 499;

}  // namespace

int32_t cut_firmware_value(std::string_view line, std::string_view label, text& value) {
    const std::size_t skip = label.size() + 1;
    std::string rest;
    if (line.size() > skip)
        for (char c : line.substr(skip))
            if (c != ' ') rest.push_back(c);
    if (rest.empty()) {
        value = std::string();
        return 1;
    }
    if (rest.back() == '\n') rest.pop_back();
    if (rest.size() > max_list_text) return 1;
    value = std::move(rest);
    return 0;
}

int query_time_limit(const char* setting) {
    if (setting == nullptr || *setting == '\0') return default_query_seconds;
    int seconds = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return default_query_seconds;
        seconds = seconds * 10 + (*c - '0');
        if (seconds > longest_query_seconds) return default_query_seconds;
    }
    return seconds >= 1 ? seconds : default_query_seconds;
}

int32_t query_firmware_value(const firmware_tool& firmware_tool, const std::string& address,
                             text& value, std::string_view label, const event_log& log) {
    std::string command = firmware_tool.program + " -d ";
    command += shell_quote(address);
    command += " q 2>&1";

    // A wedged device, or a tool that never stops writing, must not hold the
    // run up: the query gets a time limit, after which the tool is stopped.
    const int seconds = query_time_limit(std::getenv(query_timeout_variable));
    bounded_shell_pipe tool(command, std::chrono::seconds(seconds));
    if (!tool.is_open()) {
        std::fputs(
            "\n In popen for mstflint fork(2) or pipe(2) calls fail, \t\t\t\t or cannot allocate "
            "memory. \n\n",
            stderr);
        return 1;
    }
    std::string line;
    bool matched = false;
    text found = value;
    int32_t result = 1;
    while (!matched && tool.read_line(tool_line_max_chars, line)) {
        if (contains_nocase(line, label)) {
            matched = true;
            result = cut_firmware_value(line, label, found);
        }
    }
    // Like closing the tool's pipe: it is waited for, with what is left of
    // the time, once it has said what was wanted or come to its end.
    if (!tool.finish()) {
        log.write(TAG_WARNING, strprintf("The firmware tool's query of %s did not end within %d "
                                         "seconds and was stopped\n",
                                         address.c_str(), seconds));
        return 1;
    }
    if (matched) value = std::move(found);
    return result;
}

int32_t read_pci_identity(const text& bus_address, int32_t& vendor, int32_t& device,
                          int32_t& subsystem_vendor, int32_t& subsystem_device) {
    if (!bus_address || bus_address->empty()) return 1;
    int32_t values[4] = {0, 0, 0, 0};
    const char* files[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
    for (int i = 0; i < 4; ++i) {
        std::string path = strprintf("%s/%s/%s", sysfs_pci_devices, bus_address->c_str(), files[i]);
        unique_file f(std::fopen(path.c_str(), "r"));
        if (!f) {
            int error = errno;
            std::fprintf(stderr, "ERROR: could not open %s (errno=%d), %s\n", path.c_str(), error,
                         source_position().c_str());
            return 1;
        }
        unsigned value = 0;
        if (std::fscanf(f.get(), "%x", &value) != 1) value = 0;
        values[i] = static_cast<int32_t>(value);
    }
    vendor = values[0];
    device = values[1];
    subsystem_vendor = values[2];
    subsystem_device = values[3];
    return 0;
}

}  // namespace zorbex
