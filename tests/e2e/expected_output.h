#pragma once

// Texts the program shows in every run, as the tests expect them.

#include <string>

namespace zorbex_e2e {

/// The banner every run that gets past the argument check starts with.
inline std::string banner_text() {
    const std::string rule(98, '#');
    return "\n" + rule +
           "\nTolvane\nFirmware update utility for network and InfiniBand adapters\n" + rule +
           "\n\n";
}

/// The usage text.
inline std::string usage_text() {
    return "USAGE: zorbex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"
           "\t With no option, interactively upgrade firmware. \n"
           "\t -s  Silently upgrade firmware.\n"
           "\t -y  Assume default repsonse for all prompts.\n"
           "\t -d  Generates NIC Discovery xml file for currently installed version.\n"
           "\t -c  Display currently installed firmware information.\n"
           "\t -h  Display this help menu.\n";
}

inline const std::string secure_boot_off_line = "SecureBoot is disabled.\n";

}  // namespace zorbex_e2e
