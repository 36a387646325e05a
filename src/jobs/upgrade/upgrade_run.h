#pragma once

#include "jobs/exit_status.h"
#include "jobs/run.h"

namespace zorbex {

/// The default mode: offers each adapter its newest repository image and
/// burns the chosen ones. Returns the exit status.
exit_status upgrade_adapters(run& run);

}  // namespace zorbex
