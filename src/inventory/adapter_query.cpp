/*
 * Runs the firmware tool on adapters, keeps the text it prints after chosen labels, and reads an
 * adapter's PCI ids from sysfs. Each address gets a firmware_query_run, whose command hands output
 * lines to take; finish then adds how the child ended and gives the filled firmware_query. The
 * functions further down pick values out of that query by index, which must be the label's
 * position in the list the query was run with. A query stopped at its time limit yields no values,
 * whatever lines were read before.
 */
#include "inventory/adapter_query.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "inventory/version.h"
#include "support/process.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace zorbex {

namespace {

constexpr std::size_t tool_line_max_chars = 499;

}  // namespace

// The cut goes by position: the label's length plus one separator. For "PSID" that skips 5
// characters, so "PSID:   AB_01" gives "AB_01". Spaces inside the value are dropped too; tabs
// stay.
firmware_value cut_firmware_value(std::string_view line, std::string_view label) {
    const std::size_t skip = label.size() + 1;
    std::string rest;
    if (line.size() > skip)
        for (char c : line.substr(skip))
            if (c != ' ') rest.push_back(c);
    if (rest.empty()) return {false, std::string()};
    if (rest.back() == '\n') rest.pop_back();
    // Measured after spaces and line end are gone: 49 characters pass, 50 give neither found nor a
    // text.
    if (rest.size() > max_list_text) return {};
    return {true, std::move(rest)};
}

std::optional<int> query_time_limit(const char* setting) {
    const std::optional<unsigned> seconds =
        whole_number_setting(setting, default_query_seconds, longest_query_seconds);
    if (!seconds) return std::nullopt;
    return static_cast<int>(*seconds);
}

// A setting that query_time_limit refuses falls back to the default here, as an unset one does, so
// a limit applies either way.
std::chrono::seconds tool_time_limit() {
    return std::chrono::seconds(
        query_time_limit(std::getenv(query_timeout_variable)).value_or(default_query_seconds));
}

bool waited_for(std::string_view label) {
    return label != running_version_label && label != base_guid_label && label != base_mac_label;
}

firmware_query_run::firmware_query_run(const firmware_tool_program& tool,
                                       const std::string& address,
                                       const std::vector<std::string_view>& labels)
    : labels_(labels),
      unmatched_(
          static_cast<std::size_t>(std::count_if(labels.begin(), labels.end(), waited_for))) {
    // A wedged device, or a tool that never stops writing, must not hold
    // the run up: each query gets a time limit from its own start, after
    // which the tool is stopped. Its standard error goes with its output.
    query_.time_limit_seconds = static_cast<int>(tool_time_limit().count());
    // One slot per label before any output comes: take writes by label index, and a label no line
    // held keeps matched false.
    query_.values.resize(labels.size());
    command_.program = tool.program;
    command_.argv = {tool.program, "-d", address, "q"};
    command_.time_limit = std::chrono::seconds(query_.time_limit_seconds);
    command_.max_line_chars = tool_line_max_chars;
    // Once the tool has said what was wanted (or come to its end), it is
    // waited for with what is left of the time.
    if (unmatched_ > 0) command_.take_line = [this](const std::string& line) { return take(line); };
}

bool firmware_query_run::take(const std::string& line) {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        labelled_value& found = query_.values[i];
        // The first line holding a label wins. "FW Version" is also part of the "FW
        // Version(Running)" line, which, coming later, finds that slot taken and fills only its
        // own.
        if (found.matched || !contains_nocase(line, labels_[i])) continue;
        found.matched = true;
        found.cut = cut_firmware_value(line, labels_[i]);
        // With adapter_labels the count starts at 2, for the firmware version and the PSID.
        // Counting down for the optional labels too could end the reading before the PSID line.
        if (waited_for(labels_[i])) --unmatched_;
    }
    return unmatched_ > 0;
}

// The reference points into this run, so a caller that destroys the run must copy the query first.
const firmware_query& firmware_query_run::finish(const child_outcome& outcome) {
    // A tool that could not be executed counts as one that ran and said
    // nothing, as it did when a shell ran it.
    query_.started = outcome.started || outcome.exec_failed;
    query_.timed_out = outcome.started && outcome.timed_out;
    return query_;
}

firmware_query run_firmware_query(const firmware_tool& tool, const std::string& address) {
    return tool.query({address}).front();
}

std::vector<firmware_query> run_firmware_queries(const firmware_tool_program& tool,
                                                 const std::vector<std::string>& addresses,
                                                 const std::vector<std::string_view>& labels) {
    // Each command's callback holds its run's address. Behind unique_ptr the runs stay put, and
    // they must outlive run_piped, which calls into them.
    std::vector<std::unique_ptr<firmware_query_run>> runs;
    std::vector<piped_command> commands;
    runs.reserve(addresses.size());
    commands.reserve(addresses.size());
    for (const std::string& address : addresses) {
        runs.push_back(std::make_unique<firmware_query_run>(tool, address, labels));
        commands.push_back(runs.back()->command());
    }
    const std::vector<child_outcome> outcomes = run_piped(commands, most_queries_at_once);
    std::vector<firmware_query> results;
    results.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        results.push_back(runs[i]->finish(outcomes[i]));
    return results;
}

text shown_value_of(const firmware_query& query, std::size_t label_index) {
    if (!query.started || query.timed_out || label_index >= query.values.size())
        return std::nullopt;
    const labelled_value& found = query.values[label_index];
    if (!found.matched || !found.cut.found) return std::nullopt;
    return found.cut.value;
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
    // An index past the labels throws std::out_of_range here, while shown_value_of and
    // running_version_of return nothing for it.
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
    // Text that does not read as a version counts as no running version, without an event.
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
    // No address leaves `why` untouched; only a file that cannot be opened fills it.
    if (!bus_address || bus_address->empty()) return std::nullopt;
    int32_t values[4] = {0, 0, 0, 0};
    const char* files[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
    for (int i = 0; i < 4; ++i) {
        std::string path =
            strprintf("%s/%s/%s", devices_folder.c_str(), bus_address->c_str(), files[i]);
        unique_file f(std::fopen(path.c_str(), "r"));
        if (!f) {
            // Saved first, since building the failure record could change errno.
            const int error = errno;
            if (why != nullptr) *why = {path, error, source_position()};
            return std::nullopt;
        }
        unsigned value = 0;
        // %x takes an optional 0x prefix, so "0x15b3" reads as 5555. A file that opens but holds
        // no hex number gives 0, not a failure.
        if (std::fscanf(f.get(), "%x", &value) != 1) value = 0;
        values[i] = static_cast<int32_t>(value);
    }
    return pci_identity{values[0], values[1], values[2], values[3]};
}

}  // namespace zorbex
