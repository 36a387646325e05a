#pragma once

#include "jobs/exit_status.h"
#include "jobs/run.h"

namespace zorbex {

/// The -c mode: builds the inventory and prints, per queried adapter, its PCI
/// identity, its installed firmware and the versions the repository offers,
/// lowest version first. Changes nothing. Returns the exit status.
exit_status show_installed_firmware(run& run);

}  // namespace zorbex
