#pragma once

// The upgrade run's own texts, on the console and in the event log. Scripts
// and the people who read the logs match them, so each stays exactly as it
// is, misspellings and odd spacing included. A "%s" is the adapter's address.

namespace zorbex::upgrade_texts {

// Offering an adapter its images.
/// The question both image-choice prompts ask.
inline constexpr const char* flash_question = "Would you like to flash the firmware?\n";
inline constexpr const char* newer_offered =
    "Repository has New firmware version for interface "
    "%s.................Please flash the newer version\n";
inline constexpr const char* installed_version = "\nCurrent Firmware Version is %s on %s \n";
inline constexpr const char* offered_versions_heading =
    "Repository has these firmware versions............";
inline constexpr const char* offered_version_row = "[%d] Image Version  %s\n";
inline constexpr const char* latest_installed_event =
    "*** WARNING *** - Installed firmware is the latest firmware\n";
inline constexpr const char* nothing_newer =
    "Repository doesn't have newer firmware version, Installed firmware version is the "
    "latest one..........Please Quit the updation.\n";
inline constexpr const char* no_image_file_event =
    "Failed to get firmware image filename from %s\n";

// The walk over the adapters and its end.
inline constexpr const char* not_queried_event =
    "Firmware version or PSID of %s could not be read; it was not upgraded\n";
inline constexpr const char* cancelled = "\nFirmware upgrade cancelled by User \n";
inline constexpr const char* completed_with_errors =
    "\nNIC firmware update completed with errors. \n";
inline constexpr const char* reboot_needed =
    "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
inline constexpr const char* inventory_failed =
    "\nNIC firmware update did not complete.  Check log for errors. \n";

// What the walk did with each adapter, in the summary at its end.
inline constexpr const char* not_read_result = "not read";
inline constexpr const char* damaged_repository_result = "not offered from a damaged repository";
inline constexpr const char* no_image_result = "no image for it in the repository";
inline constexpr const char* cancelled_result = "not burnt: cancelled at its question";
inline constexpr const char* not_reached_cancelled_result = "not reached: the run was cancelled";
inline constexpr const char* not_reached_stopped_result =
    "not reached: the run stopped after a signal";
inline constexpr const char* not_offered_after_c_result = "not offered after the c answer";
inline constexpr const char* up_to_date_result = "up to date";
inline constexpr const char* declined_result = "not burnt: answered no";
inline constexpr const char* burnt_result = "burnt";
inline constexpr const char* failed_result = "failed: ";

// The burn, and the image name lookup of a report's burn.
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
inline constexpr const char* be_patient_event =
    "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n";
inline constexpr const char* selecting_event = "\nSelecting %s MAC: %-12s \n";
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
inline constexpr const char* run_stopped_event =
    "Run stopped %s the burn on %s because of signal %d\n";
inline constexpr const char* command_failed_event = "command failed: %s\n";
inline constexpr const char* cannot_open_event = "unable to open file %s\n";

}  // namespace zorbex::upgrade_texts
