#pragma once

#include "jobs/run.h"

namespace zorbex {

/// The -c mode: builds the inventory and prints, per queried adapter, its PCI
/// identity, its installed firmware and the versions the repository offers,
/// lowest version first. Changes nothing. Returns the exit status.
int show_installed_firmware(run& run);

}  // namespace zorbex
