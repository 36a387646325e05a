#pragma once

// Small stand-ins for the outside world, for tests that run the inventory,
// the burn and the readiness check in this process: a firmware tool that
// answers from a table and burns by changing it, a PCI bus that lists what
// it is given, and a boot probe that says what it is told to.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front_end/boot_probe.h"
#include "inventory/firmware_tool.h"
#include "inventory/pci_bus.h"
#include "jobs/exit_status.h"
#include "jobs/run.h"

namespace zorbex::inprocess {

/// A query that showed the version and PSID lines (and the running version's
/// line when `running` is not empty).
firmware_query answered(const std::string& version, const std::string& psid,
                        const std::string& running = "");
/// A query whose tool ran and showed neither line.
firmware_query unanswered();
/// A query stopped at its time limit of `seconds`.
firmware_query stopped_after(int seconds);

/// A tool that exited with `status`.
child_outcome exited_with(int status);

class fake_firmware_tool final : public firmware_tool {
  public:
    /// What a burn of an address does.
    struct burn_effect {
        child_outcome outcome = exited_with(0);
        /// Written into the burn's output file.
        std::string says;
        /// What the address answers afterwards; nothing: as before.
        std::optional<firmware_query> leaves;
    };

    /// What each address answers; an address not here answers unanswered().
    mutable std::map<std::string, firmware_query> answers;
    std::map<std::string, burn_effect> burns;
    /// Every query's addresses and every burn asked for, in order.
    mutable std::vector<std::vector<std::string>> queries;
    mutable std::vector<burn_request> burn_requests;
    /// The file each burn's output went into (the burn step leaves it).
    mutable std::vector<std::string> output_files;

    std::vector<firmware_query> query(const std::vector<std::string>& addresses) const override;
    /// Its queries answer at once, as query() does (each one query of its own).
    std::unique_ptr<query_set> make_query_set() const override;
    std::unique_ptr<running_burn> start_burn(const burn_request& request) const override;
};

class fake_pci_bus final : public pci_bus {
  public:
    struct function {
        pci_function listed;
        /// Nothing: the function's identity cannot be read.
        std::optional<pci_identity> identity;
    };
    /// Listed in this order.
    std::vector<function> functions;

    /// A function of the maker with the given ids.
    void add_maker_function(const std::string& address, pci_identity identity);
    /// A function of another maker.
    void add_other_function(const std::string& address, const std::string& vendor_name);

    std::vector<pci_function> list_network_functions(
        inventory_events& events, firmware_repository& repository) const override;
    /// A function without an identity gives a failure as a missing sysfs
    /// file would: its "vendor" file, ENOENT.
    std::optional<pci_identity> read_identity(const text& bus_address,
                                              pci_identity_failure* why = nullptr) const override;
};

class fake_boot_probe final : public boot_probe {
  public:
    secure_boot_reading secure_boot{.ran = true, .first_line = "SecureBoot disabled\n"};
    tool_run mst_status{exited_with(0), 0};
    tool_run mst_start{exited_with(0), 0};
    tool_run installed_tool{exited_with(0), 0};
    /// What was asked, in order: "sb-state", "mst status", "mst start", "help".
    mutable std::vector<std::string> asked;

    secure_boot_reading secure_boot_state(std::chrono::milliseconds time_limit) const override;
    tool_run mst_service(const std::string& command,
                         std::chrono::milliseconds time_limit) const override;
    tool_run installed_tool_help(std::chrono::milliseconds time_limit) const override;
};

/// What a job gave when run on the fakes: its status, and what it wrote on
/// standard output and error.
struct job_outcome {
    exit_status status = exit_status::success;
    std::string out;
    std::string err;
};

/// Runs `job` on `r` (made with `tool`) with its errors recorded in `errors`
/// and the standard streams captured. The files the run leaves in /tmp (the
/// queries' error file that `out` names, the burns' data files) are removed.
job_outcome run_job_captured(run& r, error_record& errors, const fake_firmware_tool& tool,
                             exit_status (*job)(run&));

}  // namespace zorbex::inprocess
