#pragma once

// The process exit statuses. Installers and the fleet role act on them, so
// each keeps its number; the README lists them per mode.

namespace zorbex::exit_status {

/// The mode did what it was asked (or found nothing to do).
inline constexpr int success = 0;
/// Nothing was done: a usage error, -h, no adapter of the maker, every adapter
/// already up to date in a silent run, or a fatal error before any burn.
inline constexpr int not_done = 1;
/// The run had errors: an adapter could not be queried, a burn failed, a
/// report was refused or could not be written, the repository is damaged.
inline constexpr int failed = 2;
/// The user cancelled, or a signal stopped the run after a burn.
inline constexpr int cancelled = 3;
/// Another run holds the server's lock.
inline constexpr int busy = 4;

}  // namespace zorbex::exit_status
