#pragma once

// The discovery report document: element and attribute names, the fixed
// values, and the limits of the values its reader takes. The writer and the
// reader share these names, so that what one writes the other recognises.

#include <cstddef>

namespace zorbex::report {

// The root and its leaf elements, in document order.
inline constexpr const char* root = "qv_rom_discovery";
inline constexpr const char* root_attribute = "version";
inline constexpr const char* root_version = "2.0.0.0";
inline constexpr const char* type = "type";
inline constexpr const char* report_type = "MELLANOX_NIC";
inline constexpr const char* alt_name = "alt_name";
inline constexpr const char* product_title = "Tolvane";
inline constexpr const char* version = "version";
inline constexpr const char* report_version = "1.0.0";
inline constexpr const char* takes_effect = "takes_effect";
inline constexpr const char* takes_effect_when = "reboot";

// Containers.
inline constexpr const char* devices = "devices";
inline constexpr const char* device = "device";
inline constexpr const char* fw_item = "fw_item";

// The children of a device, in document order (fw_item last).
inline constexpr const char* device_id = "device_id";
inline constexpr const char* venid = "venid";
inline constexpr const char* devid = "devid";
inline constexpr const char* subvenid = "subvenid";
inline constexpr const char* subdevid = "subdevid";
inline constexpr const char* macaddress = "macaddress";
inline constexpr const char* product_id = "product_id";
inline constexpr const char* busnumber = "busnumber";
inline constexpr const char* devicenumber = "devicenumber";
inline constexpr const char* funcnumber = "funcnumber";
inline constexpr const char* slotnumber = "slotnumber";
inline constexpr const char* nictype = "nictype";
inline constexpr const char* nic_type = "MELLANOX";

// The children of an fw_item, in document order; its first child is `type`.
inline constexpr const char* firmware_id = "firmware_id";
inline constexpr const char* active_version = "active_version";
inline constexpr const char* action = "action";
inline constexpr const char* duration = "duration";
inline constexpr const char* duration_seconds = "210";
inline constexpr const char* message = "message";
inline constexpr const char* shared = "shared";
inline constexpr const char* not_shared = "no";

/// The one attribute of every leaf element.
inline constexpr const char* value = "value";

/// An installed version the -d mode could not read.
inline constexpr const char* not_available = "n/a";

/// The one firmware item type.
inline constexpr const char* rom_item = "ROM";

// The recommended actions, the only ones a report may hold; the first
// three ask for a burn.
inline constexpr const char* action_upgrade = "upgrade";
inline constexpr const char* action_rewrite = "rewrite";
inline constexpr const char* action_downgrade = "downgrade";
inline constexpr const char* action_nothing = "Nothing";

/// Longest value the writer writes.
inline constexpr std::size_t max_value = 4095;

// What the reader takes: devices, and characters of a PSID, of an item type,
// action or installed version value, and of an assembled bus address.
inline constexpr int max_devices = 50;
inline constexpr std::size_t max_psid = 499;
inline constexpr std::size_t max_reader_value = 4095;
inline constexpr std::size_t max_bus_address = 19;

}  // namespace zorbex::report
