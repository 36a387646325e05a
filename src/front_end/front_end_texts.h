#pragma once

// The texts of the command line and the dispatch. Installers, scripts and the
// fleet role match them, so each stays exactly as it is, misspellings
// included. (The lock's and the SecureBoot check's own texts are in
// run_lock.cpp and readiness_check.cpp.)

namespace zorbex::front_end_texts {

inline constexpr const char* banner_title = "Tolvane\n";
inline constexpr const char* banner_subtitle =
    "Firmware update utility for network and InfiniBand adapters\n";

inline constexpr const char* usage_lines[] = {
    "USAGE: zorbex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n",
    "\t With no option, interactively upgrade firmware. \n",
    "\t -s  Silently upgrade firmware.\n",
    "\t -y  Assume default repsonse for all prompts.\n",
    "\t -d  Generates NIC Discovery xml file for currently installed version.\n",
    "\t -c  Display currently installed firmware information.\n",
    "\t -h  Display this help menu.\n",
};
inline constexpr const char* unknown_option = "Unknown command line option: %c\n";

inline constexpr const char* secure_boot_off = "SecureBoot is disabled.\n";
inline constexpr const char* secure_boot_on = "SecureBoot is enabled.\n";
inline constexpr const char* secure_boot_tools_missing =
    "SecureBoot is enabled. mst and flint tools are not available/installed for "
    "firmware flash.\n";
inline constexpr const char* boot_mode_unknown = "Unable to determine the boot mode\n";

}  // namespace zorbex::front_end_texts
