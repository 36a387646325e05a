#pragma once

// The -u mode: reads a discovery report, looks each device up in the
// repository again and burns every adapter whose action asks for it, once it
// has checked that the adapter at the address is the one the report
// describes and still has the firmware the report shows.

#include "jobs/exit_status.h"
#include "jobs/run.h"

namespace zorbex {

/// The -u mode: applies the discovery report at run.opts.report_path.
/// Returns the exit status.
exit_status apply_discovery_report(run& run);

}  // namespace zorbex
