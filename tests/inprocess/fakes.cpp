#include "fakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <utility>

#include "inventory/adapter_query.h"
#include "support/fd_io.h"

namespace zorbex::inprocess {

namespace {

labelled_value shown(const std::string& value) {
    if (value.empty()) return {};
    return {.matched = true, .cut = {.found = true, .value = value}};
}

/// A burn that has ended by the time it is started.
class ended_burn final : public running_burn {
  public:
    ended_burn(child_outcome outcome, std::function<void()> on_wake)
        : outcome_(outcome), on_wake_(std::move(on_wake)) {}
    int end_fd() override { return -1; }
    bool step() override { return true; }
    child_outcome wait() override {
        if (on_wake_) on_wake_();
        return outcome_;
    }

  private:
    child_outcome outcome_;
    std::function<void()> on_wake_;
};

}  // namespace

firmware_query answered(const std::string& version, const std::string& psid,
                        const std::string& running) {
    firmware_query query = unanswered();
    query.values = {shown(version), shown(psid), shown(running)};
    return query;
}

firmware_query unanswered() {
    firmware_query query;
    query.started = true;
    query.time_limit_seconds = 60;
    query.values.resize(adapter_labels.size());
    return query;
}

firmware_query stopped_after(int seconds) {
    firmware_query query = unanswered();
    query.timed_out = true;
    query.time_limit_seconds = seconds;
    return query;
}

child_outcome exited_with(int status) {
    child_outcome outcome;
    outcome.started = true;
    outcome.exited = true;
    outcome.exit_status = status;
    return outcome;
}

std::vector<firmware_query> fake_firmware_tool::query(
    const std::vector<std::string>& addresses) const {
    queries.push_back(addresses);
    std::vector<firmware_query> results;
    for (const std::string& address : addresses) {
        const auto found = answers.find(address);
        results.push_back(found == answers.end() ? unanswered() : found->second);
    }
    return results;
}

namespace {

/// The fake tool's queries in a set: each answered as it starts.
class answered_query_set final : public query_set {
  public:
    explicit answered_query_set(const fake_firmware_tool& tool) : tool_(tool) {}
    void start(std::size_t key, const std::string& address) override {
        done_.emplace_back(key, tool_.query({address}).front());
    }
    std::size_t pending() const override { return done_.size(); }
    void wait(const std::vector<int>&, std::chrono::steady_clock::time_point) override {}
    std::vector<std::pair<std::size_t, firmware_query>> take_done() override {
        return std::exchange(done_, {});
    }

  private:
    const fake_firmware_tool& tool_;
    std::vector<std::pair<std::size_t, firmware_query>> done_;
};

}  // namespace

std::unique_ptr<query_set> fake_firmware_tool::make_query_set() const {
    return std::make_unique<answered_query_set>(*this);
}

std::unique_ptr<running_burn> fake_firmware_tool::start_burn(const burn_request& request) const {
    burn_requests.push_back(request);
    char path[4096] = "";
    const std::string link = "/proc/self/fd/" + std::to_string(request.output_fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length > 0) output_files.emplace_back(path, static_cast<std::size_t>(length));
    const auto found = burns.find(request.address);
    const burn_effect effect = found == burns.end() ? burn_effect{} : found->second;
    write_all(request.output_fd, effect.says);
    if (effect.leaves) answers[request.address] = *effect.leaves;
    return std::make_unique<ended_burn>(effect.outcome, request.on_wake);
}

void fake_pci_bus::add_maker_function(const std::string& address, pci_identity identity) {
    functions.push_back({{address, "Mellanox Technologies", static_cast<uint16_t>(identity.vendor),
                          static_cast<uint16_t>(identity.device)},
                         identity});
}

void fake_pci_bus::add_other_function(const std::string& address, const std::string& vendor_name) {
    functions.push_back(
        {{address, vendor_name, 0x8086, 0x1572}, pci_identity{0x8086, 0x1572, 0, 0}});
}

std::vector<pci_function> fake_pci_bus::list_network_functions(inventory_events&,
                                                               firmware_repository&) const {
    std::vector<pci_function> listed;
    for (const function& f : functions) listed.push_back(f.listed);
    return listed;
}

std::optional<pci_identity> fake_pci_bus::read_identity(const text& bus_address,
                                                        pci_identity_failure* why) const {
    for (const function& f : functions)
        if (bus_address && f.listed.address == *bus_address && f.identity) return f.identity;
    if (why != nullptr)
        *why = {"/fake/bus/" + bus_address.value_or("") + "/vendor", ENOENT, "fake_pci_bus"};
    return std::nullopt;
}

secure_boot_reading fake_boot_probe::secure_boot_state(std::chrono::milliseconds) const {
    asked.push_back("sb-state");
    return secure_boot;
}

tool_run fake_boot_probe::mst_service(const std::string& command, std::chrono::milliseconds) const {
    asked.push_back("mst " + command);
    return command == "status" ? mst_status : mst_start;
}

tool_run fake_boot_probe::installed_tool_help(std::chrono::milliseconds) const {
    asked.push_back("help");
    return installed_tool;
}

job_outcome run_job_captured(run& r, error_record& errors, const fake_firmware_tool& tool,
                             exit_status (*job)(run&)) {
    r.errors = &errors;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    job_outcome ran;
    ran.status = job(r);
    ran.out = testing::internal::GetCapturedStdout();
    ran.err = testing::internal::GetCapturedStderr();
    std::smatch error_file;
    if (std::regex_search(ran.out, error_file, std::regex("please check (/tmp/data[^\\n]+)")))
        std::filesystem::remove(error_file[1].str());
    for (const std::string& file : tool.output_files) std::filesystem::remove(file);
    return ran;
}

}  // namespace zorbex::inprocess
