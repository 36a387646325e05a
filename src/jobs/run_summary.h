#pragma once

// The summary at the end of a run that burns: one line per adapter of the
// maker, saying what the run did with it.

#include "jobs/run.h"

namespace zorbex {

/// Logs one info event per result of the run, and shows the results on the
/// console too when `on_console` (the console still stays quiet in the quiet
/// modes).
void summarize_run(const run& run, bool on_console);

}  // namespace zorbex
