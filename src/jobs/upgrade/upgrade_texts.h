#pragma once

// The upgrade run's own texts, on the console and in the event log. Scripts
// and the people who read the logs match them, so each stays exactly as it
// is, misspellings and odd spacing included. A "%s" is the adapter's address.

namespace zorbex::upgrade_texts {

// Offering an adapter its images.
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

}  // namespace zorbex::upgrade_texts
