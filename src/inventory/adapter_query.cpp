#include "inventory/adapter_query.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "inventory/version.h"
#include "support/process.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace zorbex {

namespace {

constexpr std::size_t tool_line_max_chars = 499;

}  // namespace

firmware_value cut_firmware_value(std::string_view line, std::string_view label) {
    const std::size_t skip = label.size() + 1;
    std::string rest;
    if (line.size() > skip)
        for (char c : line.substr(skip))
            if (c != ' ') rest.push_back(c);
    if (rest.empty()) return {false, std::string()};
    if (rest.back() == '\n') rest.pop_back();
    if (rest.size() > max_list_text) return {};
    return {true, std::move(rest)};
}

std::optional<int> query_time_limit(const char* setting) {
    if (setting == nullptr || *setting == '\0') return default_query_seconds;
    int seconds = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        seconds = seconds * 10 + (*c - '0');
        if (seconds > longest_query_seconds) return std::nullopt;
    }
    if (seconds < 1) return std::nullopt;
    return seconds;
}

std::chrono::seconds tool_time_limit() {
    return std::chrono::seconds(
        query_time_limit(std::getenv(query_timeout_variable)).value_or(default_query_seconds));
}

namespace {

/// The reading of one query's output: each line is looked at for the labels
/// that have not matched yet.
struct query_reading {
    firmware_query& query;
    const std::vector<std::string_view>& labels;
    /// The labels still waited for. The running version's line comes only
    /// while it differs from the installed one, before the PSID's: the
    /// reading does not wait for it.
    std::size_t unmatched;

    /// Takes one line; returns whether more is wanted.
    bool take(const std::string& line) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            labelled_value& found = query.values[i];
            if (found.matched || !contains_nocase(line, labels[i])) continue;
            found.matched = true;
            found.cut = cut_firmware_value(line, labels[i]);
            if (labels[i] != running_version_label) --unmatched;
        }
        return unmatched > 0;
    }
};

}  // namespace

firmware_query run_firmware_query(const firmware_tool& tool, const std::string& address) {
    return tool.query({address}).front();
}

std::vector<firmware_query> run_firmware_queries(const firmware_tool_program& tool,
                                                 const std::vector<std::string>& addresses,
                                                 const std::vector<std::string_view>& labels) {
    const std::size_t waited_for = static_cast<std::size_t>(
        std::count_if(labels.begin(), labels.end(),
                      [](std::string_view l) { return l != running_version_label; }));
    std::vector<firmware_query> results(addresses.size());
    std::vector<query_reading> readings;
    std::vector<piped_command> commands;
    readings.reserve(addresses.size());
    commands.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // A wedged device, or a tool that never stops writing, must not hold
        // the run up: each query gets a time limit from its own start, after
        // which the tool is stopped. Its standard error goes with its output.
        firmware_query& query = results[i];
        query.time_limit_seconds = static_cast<int>(tool_time_limit().count());
        query.values.resize(labels.size());
        query_reading& reading = readings.emplace_back(query_reading{query, labels, waited_for});
        piped_command& command = commands.emplace_back();
        command.program = tool.program;
        command.argv = {tool.program, "-d", addresses[i], "q"};
        command.time_limit = std::chrono::seconds(query.time_limit_seconds);
        command.max_line_chars = tool_line_max_chars;
        // Once the tool has said what was wanted (or come to its end), it is
        // waited for with what is left of the time.
        if (waited_for > 0)
            command.take_line = [&reading](const std::string& line) { return reading.take(line); };
    }
    const std::vector<child_outcome> outcomes = run_piped(commands, most_queries_at_once);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // A tool that could not be executed counts as one that ran and said
        // nothing, as it did when a shell ran it.
        results[i].started = outcomes[i].started || outcomes[i].exec_failed;
        results[i].timed_out = outcomes[i].started && outcomes[i].timed_out;
    }
    return results;
}

firmware_value take_firmware_value(const firmware_query& query, std::size_t label_index,
                                   const std::string& address, inventory_events& events,
                                   bool warn_if_stopped) {
    if (!query.started) {
        events.query_not_started();
        return {};
    }
    if (query.timed_out) {
        if (warn_if_stopped) events.query_timed_out(address, query.time_limit_seconds);
        return {};
    }
    const labelled_value& found = query.values.at(label_index);
    if (!found.matched) return {};
    return found.cut;
}

text running_version_of(const firmware_query& query, std::size_t label_index) {
    // Read straight from the query: a query that failed has said so already.
    if (!query.started || query.timed_out || label_index >= query.values.size())
        return std::nullopt;
    const labelled_value& found = query.values[label_index];
    if (!found.matched || !found.cut.found || !found.cut.value) return std::nullopt;
    const std::optional<firmware_version> version = firmware_version::read(*found.cut.value);
    if (!version) return std::nullopt;
    return version->text();
}

firmware_value query_firmware_value(const firmware_tool_program& tool, const std::string& address,
                                    std::string_view label, inventory_events& events) {
    return take_firmware_value(run_firmware_queries(tool, {address}, {label}).front(), 0, address,
                               events, true);
}

std::optional<pci_identity> read_pci_identity(const std::string& devices_folder,
                                              const text& bus_address, pci_identity_failure* why) {
    if (!bus_address || bus_address->empty()) return std::nullopt;
    int32_t values[4] = {0, 0, 0, 0};
    const char* files[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
    for (int i = 0; i < 4; ++i) {
        std::string path =
            strprintf("%s/%s/%s", devices_folder.c_str(), bus_address->c_str(), files[i]);
        unique_file f(std::fopen(path.c_str(), "r"));
        if (!f) {
            const int error = errno;
            if (why != nullptr) *why = {path, error, source_position()};
            return std::nullopt;
        }
        unsigned value = 0;
        if (std::fscanf(f.get(), "%x", &value) != 1) value = 0;
        values[i] = static_cast<int32_t>(value);
    }
    return pci_identity{values[0], values[1], values[2], values[3]};
}

}  // namespace zorbex
