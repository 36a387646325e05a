#pragma once

// Discovery reports for the -u mode, in the layout the -d mode writes: the
// devices are the default board of the fake server unless a value is given.

#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"

namespace zorbex_e2e {

/// One device of a report, the default board of the fake server by default.
struct report_device {
    std::string bus = "0000:05";
    std::string device = "00";
    std::string function = "0";
    std::string devid = "1017";
    std::string subdevid = "0006";
    std::string psid = default_psid;
    std::string type = "ROM";
    std::string version = "16.35.2000";
    std::string active_version = "16.35.1012";
    std::optional<std::string> action = "upgrade";  ///< none: no action element
};

/// An element with a value attribute, indented to `depth`.
inline std::string leaf(int depth, const std::string& name, const std::string& value) {
    return std::string(4 * depth, ' ') + "<" + name + " value=\"" + value + "\"/>\n";
}

/// A device element.
inline std::string device_element(const report_device& d) {
    return "        <device>\n" + leaf(3, "device_id", d.bus + ":" + d.device + "." + d.function) +
           leaf(3, "venid", "15B3") + leaf(3, "devid", d.devid) + leaf(3, "subvenid", "15B3") +
           leaf(3, "subdevid", d.subdevid) + leaf(3, "macaddress", "") +
           leaf(3, "product_id", "Dual-port adapter") + leaf(3, "busnumber", d.bus) +
           leaf(3, "devicenumber", d.device) + leaf(3, "funcnumber", d.function) +
           leaf(3, "slotnumber", "") + leaf(3, "nictype", "MELLANOX") + "            <fw_item>\n" +
           leaf(4, "type", d.type) + leaf(4, "firmware_id", d.psid) +
           leaf(4, "version", d.version) + leaf(4, "active_version", d.active_version) +
           (d.action ? leaf(4, "action", *d.action) : "") + leaf(4, "duration", "210") +
           leaf(4, "message", "") + leaf(4, "shared", "no") +
           "            </fw_item>\n        </device>\n";
}

/// A report holding these device elements, with `doctype` after the XML
/// declaration.
inline std::string report_with(const std::string& devices, const std::string& doctype = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
           "<qv_rom_discovery version=\"2.0.0.0\">\n" + leaf(1, "type", "MELLANOX_NIC") +
           leaf(1, "alt_name", "Tolvane") + leaf(1, "version", "1.0.0") +
           leaf(1, "takes_effect", "reboot") + "    <devices>\n" + devices +
           "    </devices>\n</qv_rom_discovery>\n";
}

/// A report of these devices.
inline std::string report_of(const std::vector<report_device>& devices) {
    std::string elements;
    for (const report_device& d : devices) elements += device_element(d);
    return report_with(elements);
}

}  // namespace zorbex_e2e
