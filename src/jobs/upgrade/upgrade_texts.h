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

// Choosing the image to burn.
inline constexpr const char* be_patient_event =
    "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n";
inline constexpr const char* selecting_event = "\nSelecting %s MAC: %-12s \n";

}  // namespace zorbex::upgrade_texts
