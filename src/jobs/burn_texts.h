#pragma once

// The burn's own texts, on the console and in the event log, in every mode
// that burns. Scripts and the people who read the logs match them, so each
// stays exactly as it is, misspellings included. A "%s" is the adapter's
// address unless said otherwise.

namespace zorbex::burn_texts {

inline constexpr const char* psid_mismatch_event =
    "Fimware upgrade on this device is not supported\n %s\n";
inline constexpr const char* burn_failed_event = "Upgrade failed\n %s\n";
inline constexpr const char* no_inhibitor_event =
    "No shutdown inhibitor: %s; the machine may shut down or sleep during a burn\n";
inline constexpr const char* burn_goes_on =
    "zorbex: a firmware burn is in progress on %s and will not be interrupted; the run stops when "
    "it ends\n";
inline constexpr const char* burn_goes_on_event =
    "A firmware burn is in progress on %s; signal %d received, the run stops when the burn ends\n";
inline constexpr const char* image_name_too_long_event =
    "Upgrade failed\n firmware image file name for %s is longer than %zu characters\n";
inline constexpr const char* no_data_file_event = "Upgrade failed\n unable to create file %s\n";
inline constexpr const char* interrupted_before_burn =
    "zorbex: interrupted before the firmware burn on %s started; nothing was burnt\n";
inline constexpr const char* interrupted_before_burn_event =
    "Signal %d received before the burn on %s started; nothing was burnt\n";
inline constexpr const char* burning_event = "Burning %s into %s (version %s)\n";
inline constexpr const char* burn_ended_event = "Burn of %s into %s ended: %s\n";
inline constexpr const char* flashed = "Firmware Flashed:\tSUCCESS  for interface %s\n\n";
/// Where the success line would be, for a burn that failed: how it ended
/// and the file that keeps the tool's own words.
inline constexpr const char* flash_failed =
    "Firmware Flashed:\tFAILED   for interface %s: %s; the firmware tool's output is in %s\n\n";
inline constexpr const char* psid_mismatch_outcome =
    "the image is not for this board (PSID mismatch)";
inline constexpr const char* flashed_event = "MAC %-12s Upgrade SUCCESS\n";
/// The query after a burn that the tool called successful, when the adapter
/// does not show what was burnt.
inline constexpr const char* shows_other_version_event =
    "%s shows firmware %s after the burn of %s; expected %s\n";
inline constexpr const char* shows_other_psid_event =
    "%s shows PSID %s after the burn of %s; expected %s\n";
inline constexpr const char* unreadable_after_burn_event =
    "%s could not be read after the burn of %s; expected firmware %s\n";
inline constexpr const char* not_verified_outcome =
    "the adapter does not show the burnt image afterwards";
/// A function that shares its card with one burnt before it, and so its
/// flash, and already shows the version it was to get.
inline constexpr const char* already_has_firmware_event =
    "%s already has firmware %s; nothing to do\n";
/// Why shutdown is held off, as logind shows it.
inline constexpr const char* inhibitor_reason = "a firmware burn in progress on %s";
inline constexpr const char* inhibitor_reason_for_several = "firmware burns in progress on %s";
inline constexpr const char* run_stopped_event =
    "Run stopped %s the burn on %s because of signal %d\n";

}  // namespace zorbex::burn_texts
