/*
 * Collects the wording of report events, refusals and per-device results as printf-style formats
 * and plain fragments. The report parser fills them by position, so the number, order and type of
 * the placeholders form a contract with each call. Fragments without a final newline, such as the
 * fault descriptions, are built first and then placed inside a complete line such as
 * report_refused_event.
 */
#pragma once

// The discovery report's events, of writing one (-d) and of applying one
// (-u). The fleet role and the people who read the logs match them, so each
// stays exactly as it is, misspellings and the old function names in them
// included.

namespace zorbex::discovery_texts {

// Applying a report.
inline constexpr const char* cannot_open_event = "read_discovery_report: Failed to open %s\n";
// Chosen by report_pass::finish when the reader stops on an error, ahead of any refusal found
// earlier in the document.
inline constexpr const char* cannot_parse_event = "read_discovery_report: Failed to parse %s\n";
// Takes the element, the device's position counted from 1, the path and the limit as a size_t. A
// 500-character PSID in the second device reads "The firmware_id of device 2 in ... is longer than
// 499 characters".
inline constexpr const char* value_too_long_event =
    "read_discovery_report: The %s of device %d in %s is longer than %zu characters\n";
inline constexpr const char* installed_unreadable_event =
    "read_discovery_report: Unable to read the installed firmware of %s; not burnt\n";
inline constexpr const char* already_done_event =
    "read_discovery_report: %s already has firmware %s; nothing to do\n";
// The three strings are the adapter, the version in the report and the version installed now.
// Swapping the last two would still compile and would reverse the message.
inline constexpr const char* stale_report_event =
    "read_discovery_report: The report is stale for %s: it was made with firmware %s installed, "
    "the adapter now has %s; not burnt\n";
inline constexpr const char* no_image_of_version_event =
    "read_discovery_report: %s has no firmware image of version %s for %s\n";
inline constexpr const char* image_name_outside_event =
    "read_discovery_report: getmlnxinfo names the image %s for %s, which leads out of %s; not "
    "burnt\n";
inline constexpr const char* no_image_name_event =
    "read_discovery_report: Error in finding the image for Veskari/Morlun2\n";
inline constexpr const char* nothing_applied_event =
    "read_discovery_report: Error at read_NIC_FW_xml_file\n";
// Takes the path, the number of devices counted and the limit, so 51 devices read "holds 51
// devices, more than 50".
inline constexpr const char* too_many_devices_event =
    "read_discovery_report: %s holds %d devices, more than %d\n";
inline constexpr const char* repeated_device_event =
    "read_discovery_report: %s names device %s more than once\n";
inline constexpr const char* repeated_device =
    "zorbex: %s names device %s more than once; nothing was burnt\n";

// A report that is not laid out as the -d mode writes it: the place (the
// report, and the device by its address or position) and what is wrong.
inline constexpr const char* report_refused_event =
    "read_discovery_report: %s: %s; nothing was burnt\n";
// Receives the same place and fault, in the same order, as report_refused_event. The two formats
// must keep matching placeholders.
inline constexpr const char* report_refused = "zorbex: %s: %s; nothing was burnt\n";
inline constexpr const char* device_address = "device %s";
// Stands in for device_address when the address parts are absent or malformed; the number counts
// from 1.
inline constexpr const char* device_position = "device %d";
inline constexpr const char* element_misplaced = "the element \"%s\" stands outside %s";
// Fills the second placeholder of element_misplaced when no device is open, as in: the element
// "venid" stands outside every device.
inline constexpr const char* every_device = "every device";
inline constexpr const char* device_inside_device = "a device stands inside another device";
// Also covers a leaf that has attributes, none of which is named value.
inline constexpr const char* leaf_without_value = "the element \"%s\" carries no value attribute";
inline constexpr const char* leaf_other_attributes =
    "the element \"%s\" carries other attributes than value";
inline constexpr const char* element_repeated = "the element \"%s\" appears more than once";
inline constexpr const char* more_than_one_item = "the device holds more than one fw_item";
inline constexpr const char* no_item = "the device holds no fw_item";
// The second placeholder is the parent that the parser's leaf table gives, device or fw_item.
inline constexpr const char* element_missing = "the element \"%s\" is missing from its %s";
// Quotes the address as the report spells it, its parts joined by ":" and ".", since no canonical
// form exists in this case.
inline constexpr const char* not_a_pci_address =
    "the address \"%s\" is not a PCI function's, such as 0000:05:00.0";
inline constexpr const char* not_a_rom_item = "the item type \"%s\" is not ROM";
// Spells out the four action constants of report_format.h, so a change there needs one here. The
// comparison is case-sensitive: "nothing" is refused.
inline constexpr const char* unknown_action =
    "the action \"%s\" is none of upgrade, rewrite, downgrade, Nothing";
// Concerns upgrade, rewrite and downgrade; an empty version is accepted with Nothing.
inline constexpr const char* action_without_version = "the action \"%s\" names no version";
inline constexpr const char* not_a_version = "the %s \"%s\" is not a version";
inline constexpr const char* not_a_version_nor_na = "the %s \"%s\" is neither a version nor n/a";

// The adapter at a device's address, checked just before its burn.
inline constexpr const char* not_the_reported_adapter_event =
    "read_discovery_report: %s is not the adapter the report describes: the report says %s, "
    "%s; not burnt\n";
// The parser reads at most four hexadecimal digits per id, so its values fit the four-digit
// fields: 0x2C9 prints as 02C9.
inline constexpr const char* reported_identity = "vendor %04X device %04X subsystem %04X:%04X";
inline constexpr const char* bus_shows_nothing = "the PCI bus has no function there";
inline constexpr const char* bus_shows_identity =
    "the PCI bus shows vendor %04X device %04X subsystem %04X:%04X";
// Begins with a comma because it continues a phrase instead of standing alone.
inline constexpr const char* not_of_the_maker = ", not a Mellanox adapter";
inline constexpr const char* reported_psid = "PSID %s";
inline constexpr const char* adapter_shows_psid = "the adapter shows PSID %s";
inline constexpr const char* unknown_to_repository_event =
    "read_discovery_report: %s has no firmware image for %s (%s); not burnt\n";

// What applying a report did with each device, in the summary the log gets.
inline constexpr const char* burnt_result = "burnt";
inline constexpr const char* current_result = "already at the report's version";
inline constexpr const char* left_alone_result = "left alone (Nothing)";
inline constexpr const char* not_reached_result = "not reached: the run stopped after a signal";
inline constexpr const char* no_image_name_result = "getmlnxinfo knows no image for it";
// The final space belongs to the text, which is left open for a reason to follow.
inline constexpr const char* failed_result = "failed: ";
inline constexpr const char* unknown_result = "the repository does not know it";
inline constexpr const char* no_image_of_version_result = "no image of version ";
inline constexpr const char* image_name_outside_result = "its image name leads out of nic_fw/";
inline constexpr const char* not_the_adapter_result = "not the adapter the report describes";
inline constexpr const char* unreadable_result = "its firmware could not be read";
inline constexpr const char* stale_result = "the report is stale";

// Writing a report.
inline constexpr const char* no_writer_event =
    "write_XML_start_elements: Error creating teh xml writer\n";
inline constexpr const char* value_replaced_event =
    "xml_discovery_report: A value of device %s holds characters the report cannot carry; they are "
    "written as '?'\n";
inline constexpr const char* not_ended_event = "Error at XmlTextWriterEndDocument\n";
inline constexpr const char* not_saved_event = "xml_discovery_report: Failed to save %s\n";

}  // namespace zorbex::discovery_texts
