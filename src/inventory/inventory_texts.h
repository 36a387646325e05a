#pragma once

// The lines of the inventory's error file, the file in /tmp that takes what
// the firmware tool's queries could not give. Scripts and the people who read
// the file match them, so each stays exactly as it is, misspellings included.
// What the inventory tells on the console, standard error and in the event
// log is its printer's (jobs/inventory_printer_texts.h).

namespace zorbex::inventory_texts {

inline constexpr const char* query_failed_error =
    "\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s\n\n";
inline constexpr const char* not_queried_error =
    "\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n";

}  // namespace zorbex::inventory_texts
