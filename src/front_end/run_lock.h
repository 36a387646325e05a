#pragma once

// One zorbex run at a time on a server: every mode holds an exclusive lock on
// one lock file for the whole run. The lock belongs to the open file, so a
// run that dies, however it dies, gives it up.

#include <utility>

#include "support/unique_fd.h"

namespace zorbex {

class error_record;

/// The run's lock, held while this object lives. When it ends, the lock file
/// is emptied of this run's process id and the lock given up.
class held_run_lock {
  public:
    explicit held_run_lock(unique_fd fd) : fd_(std::move(fd)) {}
    held_run_lock(held_run_lock&&) noexcept = default;
    held_run_lock& operator=(held_run_lock&&) = delete;
    ~held_run_lock();

    /// The descriptor that holds the lock; a child that inherits it holds
    /// the lock too, as long as the child runs.
    int fd() const { return fd_.get(); }

  private:
    unique_fd fd_;
};

/// Takes the run's lock and writes this process's id into the lock file:
/// the one ZORBEX_LOCK_FILE names when it is set and not empty (an absolute
/// path; a relative one ends the run with status 1), else
/// "/run/zorbex/zorbex.lock", whose folder is made (mode 0755) when missing.
/// The lock file's folder must be a folder (not a symbolic link) owned by
/// root or the running user that neither group nor others may write; the
/// file, when it exists, a regular file (not a symbolic link) of root or the
/// running user, with one name, no access for group or others, and empty or
/// holding nothing but a process id. Anything else is refused with one line
/// on standard error and status 1, before the file is changed in any way. A
/// new lock file is made with mode 0600. After locking, the run checks that
/// the name still leads to the file it locked, and starts over otherwise.
/// When another run holds it: one line on standard error naming that run's
/// process id ("unknown" when the file does not name one within two
/// seconds), one error event appended to the event log, and
/// exit_request{exit_status::busy} is thrown; nothing else is touched. A lock
/// file that cannot be opened or locked ends the run with status 1. The line
/// on standard error is added to `errors` when that is not null.
held_run_lock take_run_lock(error_record* errors = nullptr);

}  // namespace zorbex
