#pragma once

// Servers whose adapters the adapter simulator plays, and what the tests read
// back from its files: an adapter's state file, and the simulator's records of
// when each burn or query started and ended.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_server.h"

#ifndef ADAPTER_SIMULATOR_BINARY
#error "ADAPTER_SIMULATOR_BINARY must name the adapter simulator"
#endif

namespace zorbex_e2e {

/// The simulator's state directory, relative to the working directory, so
/// that the results show the adapters' state files among the work files.
inline const std::string simulator_state_dir = "simulator";

/// What the simulator reads as firmware of this version for this PSID: an
/// image file, or the first lines of an adapter's state file.
inline std::string simulated_firmware(const std::string& version, const std::string& psid) {
    return "fw_version=" + version + "\npsid=" + psid + "\n";
}

/// A server with SecureBoot off whose tools are the simulator, with the fake
/// getmlnxinfo; no adapters and no repository yet.
inline scenario simulator_server() {
    scenario s;
    s.tools_program = ADAPTER_SIMULATOR_BINARY;
    s.environment["ZORBEX_SIMULATOR_STATE"] = simulator_state_dir;
    s.mokutil = tool_answer{};  // present: the simulator says SecureBoot is disabled
    s.getmlnxinfo = fake_getmlnxinfo{};
    return s;
}

/// A default PCI device at `bus` and its state file: this firmware, then the
/// further lines `settings` ("burn_ms=0\n", ...).
inline void add_simulated_adapter(scenario& s, const std::string& bus, const std::string& version,
                                  const std::string& psid, const std::string& settings) {
    s.devices.push_back({.address = bus});
    s.work_files[simulator_state_dir + "/" + bus] = simulated_firmware(version, psid) + settings;
}

/// Runs -d on the scenario's server and puts the report it wrote into the
/// scenario's working folder, for a -u run of it. False, with the run's
/// failure added to the test, when -d did not write one.
inline bool add_discovery_report(scenario& s) {
    scenario discover = s;
    discover.args = {"-d"};
    const run_result report = run_zorbex(discover);
    if (report.exit_status != 0 || report.work_files.count("nicdiscovery.xml") == 0) {
        ADD_FAILURE() << "-d wrote no report:\n" << report;
        return false;
    }
    s.work_files["nicdiscovery.xml"] = report.work_files.at("nicdiscovery.xml");
    return true;
}

/// The adapter's state file after the run, when there is one.
inline std::optional<std::string> state_file(const run_result& r, const std::string& bus) {
    auto file = r.work_files.find(simulator_state_dir + "/" + bus);
    if (file == r.work_files.end()) return std::nullopt;
    return file->second;
}

/// The adapter's state file after the run.
inline std::string state_of(const run_result& r, const std::string& bus) {
    return state_file(r, bus).value_or("(no state file)");
}

/// The firmware version the adapter holds after the run.
inline std::string installed_version(const run_result& r, const std::string& bus) {
    const std::optional<std::string> text = state_file(r, bus);
    if (!text) return "(no state file)";
    const std::size_t at = text->find("fw_version=");
    if (at == std::string::npos) return "(no version)";
    return text->substr(at + 11, text->find('\n', at) - at - 11);
}

/// One line of a file of the simulator's time records: "start BUS USEC" or
/// "end BUS USEC", in CLOCK_MONOTONIC microseconds.
struct time_record {
    std::string event;
    std::string bus;
    long long usec = 0;
};

/// The records of the working directory's file `name`, in order; none when
/// the run left no such file.
inline std::vector<time_record> time_records(const run_result& r, const std::string& name) {
    std::vector<time_record> records;
    auto file = r.work_files.find(name);
    if (file == r.work_files.end()) return records;
    std::istringstream lines(file->second);
    for (time_record t; lines >> t.event >> t.bus >> t.usec;) records.push_back(t);
    return records;
}

}  // namespace zorbex_e2e
