#pragma once

// The discovery report's events, of writing one (-d) and of applying one
// (-u). The fleet role and the people who read the logs match them, so each
// stays exactly as it is, misspellings and the old function names in them
// included.

namespace zorbex::discovery_texts {

// Applying a report.
inline constexpr const char* cannot_open_event = "read_discovery_report: Failed to open %s\n";
inline constexpr const char* cannot_parse_event = "read_discovery_report: Failed to parse %s\n";
inline constexpr const char* value_too_long_event =
    "read_discovery_report: The %s of device %d in %s is longer than %zu characters\n";
inline constexpr const char* installed_unreadable_event =
    "read_discovery_report: Unable to read the installed firmware of %s; not burnt\n";
inline constexpr const char* already_done_event =
    "read_discovery_report: %s already has firmware %s; nothing to do\n";
inline constexpr const char* stale_report_event =
    "read_discovery_report: The report is stale for %s: it was made with firmware %s installed, "
    "the adapter now has %s; not burnt\n";
inline constexpr const char* no_image_of_version_event =
    "read_discovery_report: %s has no firmware image of version %s for %s\n";
inline constexpr const char* no_image_name_event =
    "read_discovery_report: Error in finding the image for Veskari/Morlun2\n";
inline constexpr const char* nothing_applied_event =
    "read_discovery_report: Error at read_NIC_FW_xml_file\n";
inline constexpr const char* wrong_image_type_event =
    "read_FW_cur_version: Error Wrong image type\n";
inline constexpr const char* too_many_devices_event =
    "read_discovery_report: %s holds %d devices, more than %d\n";
inline constexpr const char* repeated_device_event =
    "read_discovery_report: %s names device %s more than once\n";

// Writing a report.
inline constexpr const char* no_writer_event =
    "write_XML_start_elements: Error creating teh xml writer\n";
inline constexpr const char* value_replaced_event =
    "xml_discovery_report: A value of device %s holds characters the report cannot carry; they are "
    "written as '?'\n";
inline constexpr const char* not_ended_event = "Error at XmlTextWriterEndDocument\n";
inline constexpr const char* not_saved_event = "xml_discovery_report: Failed to save %s\n";

}  // namespace zorbex::discovery_texts
