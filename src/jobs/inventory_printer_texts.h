#pragma once

// The inventory's texts on the console, standard error and in the event log
// (the PCI scan's, the firmware tool queries' and the repository file's), as
// its printer writes them. Scripts and the people who read the logs match
// them, so each stays exactly as it is, misspellings included.

namespace zorbex::inventory_texts {

// The PCI scan's.
/// libpci's own words for an error it cannot go on after, with its message.
inline constexpr const char* pci_library_error = "pcilib: %s\n";
inline constexpr const char* no_interface_found = "NO Interface Found\n";
inline constexpr const char* scan_failed_error =
    "\n\nFWUPG_ERROR: get_interface_list filed RC = %d\n%s\n\n";
inline constexpr const char* adapters_heading =
    "List of Network Adapters detected on the Server.................\n";
inline constexpr const char* adapter_row = "[%d] %s %s\n";

// The queries' and the adapters'.
inline constexpr const char* no_error_file = "Not able to open this %s file\n";
inline constexpr const char* error_file_hint =
    "\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n";
inline constexpr const char* not_maker_adapter = "Interface %s is not Mellanox one.\n";
inline constexpr const char* query_not_started_error =
    "\n In popen for mstflint fork(2) or pipe(2) calls fail, \t\t\t\t or cannot allocate "
    "memory. \n\n";
inline constexpr const char* query_timed_out_event =
    "The firmware tool's query of %s did not end within %d seconds and was stopped\n";
inline constexpr const char* adapter_found =
    "\nMellanox card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n";
inline constexpr const char* adapter_address = "%04x:%02x:%02x.%x\n";
/// A sysfs file of the PCI identity that could not be opened: its path, the
/// error number and the source position; pci_identity_error follows it.
inline constexpr const char* pci_identity_file_error = "ERROR: could not open %s (errno=%d), %s";
inline constexpr const char* pci_identity_error = "\n\nFWUPG_ERROR: RC = %d\n%s\n\n";
inline constexpr const char* pci_identity = "DEVICE INFO---------->%x %x %x %x\n";
inline constexpr const char* repository_key = "pciIdString-------------->%s\n\n";
inline constexpr const char* image_without_version_event =
    "Firmware image %s in %s has no version; it counts as 0.0.0\n";
inline constexpr const char* no_image_event = "For %s no matching firmware file in XML\n";
/// The firmware tool's version text, shown as printable_text makes it.
inline constexpr const char* installed_version_unreadable_event =
    "The firmware tool gave %s the version \"%s\", which is not three numbers of digits; "
    "the adapter counts as not queried\n";

/// An adapter of the maker that -c or -d could not read, on standard error and
/// in the log.
inline constexpr const char* unread_adapter = "Firmware version or PSID of %s could not be read\n";

// The repository file's.
inline constexpr const char* too_many_images =
    "More than %d firmware images in %s match %s; only the first %d are used\n";
inline constexpr const char* repository_unopenable_error = "ERROR: Unable to open %s\n";
inline constexpr const char* repository_unopenable_event = "Unable to open %s\n";
inline constexpr const char* repository_damaged = "ERROR: %s is damaged at line %d: %s\n";
/// An entry that is not offered: the file, the line of its element, its
/// "fwFile" and "rom" as unusable_image_attributes shows them, and one of the
/// reasons below. On standard error and in the log, once per run.
inline constexpr const char* unusable_image =
    "ERROR: %s line %d: the image %s is not offered: %s\n";
inline constexpr const char* unusable_image_attributes = "fwFile=%s rom=%s";
inline constexpr const char* no_image_file_reason = "it names no image file";
inline constexpr const char* image_outside_folder_reason =
    "its file name leads out of nic_fw/ (an absolute path or a \"..\" part)";
inline constexpr const char* image_unreadable_reason =
    "its file is missing from nic_fw/ or is not a readable file";
inline constexpr const char* version_not_digits_reason =
    "its version is not three numbers of digits";
/// After repository_damaged, in the modes that burn: a file cut short may
/// have lost its newest images, so nothing is burnt from it.
inline constexpr const char* damaged_repository_nothing_burnt =
    "zorbex: %s is damaged; nothing was burnt\n";

}  // namespace zorbex::inventory_texts
