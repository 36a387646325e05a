#pragma once

namespace zorbex {

class boot_probe;
class error_record;

/// What the SecureBoot check found.
enum class boot_check {
    /// SecureBoot is not reported enabled.
    secure_boot_off,
    /// SecureBoot is enabled and the installed tools are ready.
    secure_boot_on,
    /// SecureBoot is enabled and a tool is missing.
    tool_missing,
    /// The check could not be carried out.
    check_failed,
};

/// Asks `probe` whether SecureBoot is on; if it is, makes sure the mst
/// service tool exists, starts the service and makes sure the installed
/// firmware tool is there. The check's own errors (on standard output) are
/// added to `errors` when that is not null.
boot_check check_boot_mode(const boot_probe& probe, error_record* errors = nullptr);

/// Warns, on standard error and in the event log, of each of the working
/// folder, nic_fw/ and nic_fw/mstflint that group or others may write: whoever
/// can write it can run code as root (the firmware tool, or one put in its
/// place). The run goes on.
void warn_of_repository_open_to_others();

}  // namespace zorbex
