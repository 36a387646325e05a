#pragma once

// The whole run, after the words are read: the banner, the lock, the
// readiness check, the combination rules, and the one job the options name.

namespace zorbex {

/// The whole run: argument check, options, banner, lock, readiness check,
/// combination rules and one job; with --json, the run's document at the
/// end. Returns the exit status.
int zorbex_main(int argc, char** argv);

}  // namespace zorbex
