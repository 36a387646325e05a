#pragma once

// One zorbex run at a time on a server: every mode holds an exclusive lock on
// one lock file for the whole run. The lock belongs to the open file, so a
// run that dies, however it dies, gives it up.

#include <string>

#include "support/unique_fd.h"

namespace zorbex {

/// The lock file: the one ZORBEX_LOCK_FILE names when it is set and not
/// empty, else "/run/lock/zorbex.lock", or "/tmp/zorbex.lock" on a machine
/// without /run/lock.
std::string run_lock_path();

/// Takes the run's lock and writes this process's id into the lock file. The
/// lock lasts as long as the returned descriptor is open. When another run
/// holds it: one line on standard error naming that run's process id, one
/// error event appended to the event log, and exit_request{exit_status::busy} is
/// thrown; nothing else is touched. A lock file that cannot be opened or
/// locked ends the run with status 1.
unique_fd take_run_lock();

}  // namespace zorbex
