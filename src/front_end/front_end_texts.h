#pragma once

// The texts of the command line and the dispatch. Installers, scripts and the
// fleet role match them, so each stays exactly as it is, misspellings
// included.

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
/// The answer to --help: every form of the command line, the statuses and
/// where the events go. -h keeps the usage text above.
inline constexpr const char* help_text =
    "Usage: zorbex [-s [-F]] [-y] [-c] [-d [FILE]] [-u FILE]\n"
    "Upgrades the firmware of the Mellanox network and InfiniBand adapters of this server\n"
    "from the firmware repository nic_fw/ in the current folder. Run it there, as root.\n"
    "\n"
    "  (no option)   ask, adapter by adapter, whether to flash the newest image\n"
    "  -s            flash the newest images without asking; adapters already up to\n"
    "                date are skipped\n"
    "  -s -F, -s -f  the same, and flash the adapters that are up to date too\n"
    "  -y            answer every question with yes\n"
    "  -c            show the installed and the available firmware; change nothing\n"
    "  -d [FILE]     write the discovery report FILE (nicdiscovery.xml when not given)\n"
    "  -u FILE       apply the discovery report FILE without asking; also written\n"
    "                -uFILE, -su FILE or -suFILE\n"
    "  -h            show the short usage text\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "  --history     show the burn history, one burn a row; with --json, its JSON lines\n"
    "\n"
    "Exit status: 0 done; 1 nothing to do (no adapter of the maker, every adapter up to\n"
    "date with -s) or a usage error; 2 errors (a flash failed, an adapter could not be\n"
    "read, a report was refused, the repository is damaged); 3 cancelled; 4 another\n"
    "zorbex run is working on this server.\n"
    "\n"
    "Every run appends its events to mstflint.log in the current folder. See zorbex(1).\n";
/// A run by another user than root, on standard error before anything else.
inline constexpr const char* not_root =
    "zorbex: running as a user other than root: the firmware tool needs root, and the "
    "adapters may not be readable\n";
/// The answer to --version: the program's name and the version it was built as.
inline constexpr const char* version_line = "zorbex %s\n";

inline constexpr const char* secure_boot_off = "SecureBoot is disabled.\n";
inline constexpr const char* secure_boot_on = "SecureBoot is enabled.\n";
inline constexpr const char* secure_boot_tools_missing =
    "SecureBoot is enabled. mst and flint tools are not available/installed for "
    "firmware flash.\n";
inline constexpr const char* boot_mode_unknown = "Unable to determine the boot mode\n";
// The repository's firmware tool, checked while SecureBoot is off, on
// standard error.
inline constexpr const char* repository_tool_unusable =
    "zorbex: cannot run the firmware tool %s: %s\n";
inline constexpr const char* no_repository_folder =
    "zorbex: cannot run the firmware tool %s: there is no nic_fw/ in %s; run zorbex in the "
    "folder that holds the firmware repository\n";

// The SecureBoot check's own errors, on standard output in every mode.
inline constexpr const char* mokutil_failed = "\nERROR: In popen for mokutil, call failed \n\n";
inline constexpr const char* command_failed = "\nERROR: Failed to execute \"%s\"\n";
inline constexpr const char* command_not_found = "\nERROR: \"%s\" command not found.\n";
inline constexpr const char* mst_start_failed = "\nERROR: Unable to start mst service\n";
/// A readiness tool that did not end within the time limit.
inline constexpr const char* tool_timed_out =
    "\nERROR: \"%s\" did not end within %d seconds and was stopped\n";
/// A part of the repository that others may change, on standard error and
/// as a warning event.
inline constexpr const char* open_repository_warning =
    "zorbex: warning: %s can be written by group or others; whoever can write it can run code "
    "as root\n";
inline constexpr const char* open_repository_event =
    "%s can be written by group or others; whoever can write it can run code as root\n";
/// An unusable ZORBEX_QUERY_TIMEOUT, on standard error.
inline constexpr const char* query_timeout_refused =
    "zorbex: ZORBEX_QUERY_TIMEOUT must be a whole number of seconds from 1 to 3600, not \"%s\"\n";
/// An unusable ZORBEX_BURNS_AT_ONCE, on standard error.
inline constexpr const char* burns_at_once_refused =
    "zorbex: ZORBEX_BURNS_AT_ONCE must be a whole number from 1 to 64, not \"%s\"\n";

// The run lock's, on standard error and in the event log.
inline constexpr const char* lock_unusable = "zorbex: cannot use the lock file %s: %s\n";
inline constexpr const char* lock_held =
    "zorbex: another zorbex run (process %s) is working on this server; try again when it has "
    "ended\n";
inline constexpr const char* lock_held_event =
    "Run refused: another zorbex run (process %s) is working on this server\n";
inline constexpr const char* lock_holder_unknown = "unknown";
inline constexpr const char* lock_path_not_absolute =
    "zorbex: ZORBEX_LOCK_FILE must be an absolute path, not %s\n";
/// A lock file or its folder that someone other than root (or the running
/// user) could replace, hold or have meant for something else.
inline constexpr const char* lock_file_refused = "zorbex: refusing the lock file %s: %s\n";
inline constexpr const char* lock_folder_refused = "zorbex: refusing the lock folder %s: %s\n";
/// The reasons of support/file_safety (unfitness_text), and the lock's own.
inline constexpr const char* refused_others_access = "group or others may open it";
inline constexpr const char* refused_content =
    "it holds something other than the process id a zorbex run leaves";

}  // namespace zorbex::front_end_texts
