#pragma once

// What the readiness check asks of the machine: SecureBoot's state, the mst
// service tool and the installed firmware tool. The machine's own
// (system_boot_probe) runs mokutil, the mst tool and the installed tool.

#include <chrono>
#include <string>

#include "support/process.h"

namespace zorbex {

/// The programs the machine's probe runs.
inline constexpr const char* mokutil_program = "/usr/bin/mokutil";
inline constexpr const char* mst_program = "/usr/bin/mst";

/// What mokutil said of SecureBoot.
struct secure_boot_reading {
    /// A child could be made (the program may still have been missing: then
    /// it said nothing).
    bool ran = false;
    bool timed_out = false;  ///< it was stopped at the time limit
    std::string first_line;  ///< its first line, at most 499 characters
};

/// How one run of a readiness tool went.
struct tool_run {
    child_outcome outcome;
    int status = 0;  ///< as a shell's (127: not found)
};

/// The machine as the readiness check sees it. Each tool is stopped with its
/// process group at `time_limit`.
class boot_probe {
  public:
    virtual ~boot_probe() = default;
    /// mokutil's SecureBoot state.
    virtual secure_boot_reading secure_boot_state(std::chrono::milliseconds time_limit) const = 0;
    /// The mst service tool with the one word `command` ("status",
    /// "start"), its output where this process's goes.
    virtual tool_run mst_service(const std::string& command,
                                 std::chrono::milliseconds time_limit) const = 0;
    /// The installed firmware tool's --help, its output discarded: whether
    /// it is there.
    virtual tool_run installed_tool_help(std::chrono::milliseconds time_limit) const = 0;
};

/// The machine's own: each tool runs without a shell, and one that cannot be
/// run is reported on standard error as the shell reported it.
class system_boot_probe final : public boot_probe {
  public:
    secure_boot_reading secure_boot_state(std::chrono::milliseconds time_limit) const override;
    tool_run mst_service(const std::string& command,
                         std::chrono::milliseconds time_limit) const override;
    tool_run installed_tool_help(std::chrono::milliseconds time_limit) const override;
};

}  // namespace zorbex
