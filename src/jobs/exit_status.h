#pragma once

// The process exit statuses. Installers and the fleet role act on them, so
// each keeps its number; the README lists them per mode. Only the jobs and
// the front end know them: the layers below return what happened, and the
// job makes a status of it. The number is taken (exit_code) only where the
// process ends.

namespace zorbex {

enum class exit_status {
    /// The mode did what it was asked (or found nothing to do).
    success = 0,
    /// Nothing was done: a usage error, -h, no adapter of the maker, every
    /// adapter already up to date in a silent run, or a fatal error before any
    /// burn.
    not_done = 1,
    /// The run had errors: an adapter could not be queried, a burn failed, a
    /// report was refused or could not be written, the repository is damaged.
    failed = 2,
    /// The user cancelled, or a signal stopped the run after a burn.
    cancelled = 3,
    /// Another run holds the server's lock.
    busy = 4,
};

/// The status's number, as the process ends with it.
constexpr int exit_code(exit_status status) {
    return static_cast<int>(status);
}

}  // namespace zorbex
