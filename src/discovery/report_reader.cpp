#include "discovery/report_reader.h"

#include <fcntl.h>
#include <libxml/parser.h>

#include <vector>

#include "discovery/report_format.h"
#include "front_end/console.h"
#include "inventory/repository.h"
#include "inventory/version.h"
#include "support/c_handles.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "upgrade/flashing.h"

namespace zorbex {

namespace {

/// Images of this family carry a per-adapter name that getmlnxinfo knows.
constexpr std::string_view per_adapter_image_family = "Veskari";

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string owned_text(unique_xml_string s) {
    return s ? std::string(reinterpret_cast<const char*>(s.get())) : std::string();
}

/// Records the first value longer than `limit`; true when it fits.
bool fits(report_filling& filling, const char* what, const std::string& value, std::size_t limit) {
    if (value.size() <= limit) return true;
    filling.overlong = what;
    filling.overlong_limit = limit;
    return false;
}

/// The `action` element: selects the record when the action asks for a burn,
/// and in any case assembles the bus address the burn names the adapter by.
/// Parts that the report has not given (yet) count as empty.
void apply_action(nic_info* record, const std::string& action, report_filling& filling) {
    if (!fits(filling, report::action, action, report::max_reader_value) || record == nullptr)
        return;
    if (contains(action, report::action_upgrade) || contains(action, report::action_rewrite) ||
        contains(action, report::action_downgrade))
        record->flags |= NIC_SELECTED;
    std::string address = record->busnumber.value_or("") + ":" + record->devicenumber.value_or("") +
                          "." + record->funcnumber.value_or("");
    if (!fits(filling, "bus address", address, report::max_bus_address)) return;
    bus_info = address;
    record->pbus_info = bus_info;
}

/// Applies one attribute value of the element `name` to the record (none
/// for elements past the last device).
void apply_value(const std::string& name, const std::string& value, report_filling& filling) {
    const std::size_t idx = static_cast<std::size_t>(filling.idx);
    nic_info* record = idx < g_ninfo.size() ? &g_ninfo[idx] : nullptr;

    if (name == report::type) {
        if (fits(filling, report::type, value, report::max_reader_value)) filling.item_type = value;
    } else if (name == report::firmware_id) {
        if (fits(filling, report::firmware_id, value, report::max_psid) && idx < firmware_id.size())
            firmware_id[idx] = value;
    } else if (name == report::active_version) {
        if (fits(filling, report::active_version, value, report::max_reader_value) && record)
            read_FW_cur_version(*record, filling.item_type, value);
    } else if (name == report::action) {
        apply_action(record, value, filling);
    } else if (record == nullptr) {
        return;
    } else if (name == report::device_id) {
        record->pinterfacename = value;
    } else if (name == report::venid) {
        record->ven_id = axtoi(value);
    } else if (name == report::devid) {
        record->dev_id = axtoi(value);
    } else if (name == report::subvenid) {
        record->sub_ven_id = axtoi(value);
    } else if (name == report::subdevid) {
        record->sub_dev_id = axtoi(value);
    } else if (name == report::macaddress) {
        record->pcurrent_mac = value;
    } else if (name == report::product_id) {
        record->pxmlName[0] = value;
    } else if (name == report::busnumber) {
        record->busnumber = value;
    } else if (name == report::devicenumber) {
        record->devicenumber = value;
    } else if (name == report::funcnumber) {
        record->funcnumber = value;
    } else if (name == report::slotnumber) {
        record->pPort = value;
    }
}

enum class pass_end { complete, cannot_open, malformed, stopped };

/// Reads the report node by node, calling `handle` for each until it returns
/// false. The report may come from another machine: the parser fetches
/// nothing from the network and loads no external DTD or entity. The file is
/// opened here so that its path is used as a plain file name.
template <typename Handler>
pass_end read_report_nodes(const std::string& path, Handler&& handle) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return pass_end::cannot_open;
    unique_xml_reader reader(xmlReaderForFd(fd.get(), path.c_str(), nullptr, XML_PARSE_NONET));
    if (!reader) return pass_end::cannot_open;
    int status;
    while ((status = xmlTextReaderRead(reader.get())) == 1)
        if (!handle(reader.get())) return pass_end::stopped;
    return status == 0 ? pass_end::complete : pass_end::malformed;
}

/// Logs why a pass did not read the whole report; the result is the mode's 2.
int32_t refuse_report(pass_end end, const std::string& path, const report_filling& filling) {
    if (end == pass_end::cannot_open)
        log_event(TAG_ERROR, strprintf("read_discovery_report: Failed to open %s\n", path.c_str()));
    else if (end == pass_end::malformed)
        log_event(TAG_ERROR,
                  strprintf("read_discovery_report: Failed to parse %s\n", path.c_str()));
    else
        log_event(TAG_ERROR,
                  strprintf("read_discovery_report: The %s of device %d in %s is longer than %zu "
                            "characters\n",
                            filling.overlong.c_str(), filling.idx + 1, path.c_str(),
                            filling.overlong_limit));
    return 2;
}

/// Looks every device up in the repository and burns those selected. A
/// device counts as failed when the repository does not know it or when its
/// own burn fails. Returns the mode's result.
int32_t apply_report(int32_t deviceCnt) {
    std::vector<XMLFW_INFO> pXmlFwinfo(max_fw_entries);
    int32_t read_discovery_error = 0;
    bool burn_failed = false;

    for (int32_t i = 0; i < deviceCnt; ++i) {
        nic_count = i;
        nic_info& record = g_ninfo[static_cast<std::size_t>(i)];
        const std::string pciIdString =
            strprintf("%04X-%04X-%04X-%04X-%s", record.ven_id, record.dev_id, record.sub_ven_id,
                      record.sub_dev_id, firmware_id[static_cast<std::size_t>(i)].c_str());
        sub_dev_id_new = strprintf("%04X", record.sub_dev_id);
        sub_ven_id_new = strprintf("%04X", record.sub_ven_id);

        if (read_NIC_FW_xml_file(pciIdString, pXmlFwinfo) != 1) {
            ++read_discovery_error;
            continue;
        }
        record.pxmlFwImage[0] = pXmlFwinfo[0].pxmlFwImage;
        // The version that the burn's events name.
        parseversions(pXmlFwinfo[0].pxmlRom.value_or(""), record.uFwROMmaj[0],
                      record.uFwROMmin[0], record.uFwROMrel[0]);

        if (contains(record.pxmlFwImage[0].value_or(""), per_adapter_image_family) &&
            modify_imagename(record, nullptr) != 0) {
            log_event(TAG_ERROR,
                      "read_discovery_report: Error in finding the image for Veskari/Morlun2\n");
            return 2;
        }

        // ST_FAILED stays set for the run once any burn failed, so this
        // device's outcome is the flashing step's result, or ST_FAILED
        // appearing during its call.
        const bool failed_before = (g_iFlag & ST_FAILED) != 0;
        const int32_t burn = do_update_firmware(static_cast<uint32_t>(i));
        if (burn != 0 || (!failed_before && (g_iFlag & ST_FAILED))) {
            ++read_discovery_error;
            burn_failed = true;
        }
        if (std::optional<int32_t> stopped = stop_after_interrupted_burn()) return *stopped;
    }

    if (read_discovery_error >= deviceCnt) {
        log_event(TAG_ERROR, "read_discovery_report: Error at read_NIC_FW_xml_file\n");
        return 2;
    }
    return burn_failed ? 2 : 0;
}

}  // namespace

void read_num_device_elements(xmlTextReaderPtr reader, int32_t& deviceCnt) {
    const std::string name = owned_text(unique_xml_string(xmlTextReaderName(reader)));
    if (name == report::device && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT)
        ++deviceCnt;
}

void process_node(xmlTextReaderPtr reader, report_filling& filling) {
    unique_xml_string owned_name(xmlTextReaderName(reader));
    const std::string name =
        owned_name ? std::string(reinterpret_cast<const char*>(owned_name.get())) : "--";
    const int type = xmlTextReaderNodeType(reader);

    if (name == report::device && type == XML_READER_TYPE_END_ELEMENT) ++filling.idx;
    if (type != XML_READER_TYPE_ELEMENT) return;
    // Every attribute's value is the element's value, whatever it is called.
    while (filling.overlong.empty() && xmlTextReaderMoveToNextAttribute(reader) == 1)
        apply_value(name, owned_text(unique_xml_string(xmlTextReaderValue(reader))), filling);
}

void read_FW_cur_version(nic_info& record, const std::string& item_type,
                         const std::string& version) {
    if (contains(version, "n/a")) return;
    uint32_t maj = 0, min = 0, rel = 0;
    parseversions(version, maj, min, rel);
    if (!contains(item_type, report::rom_item)) {
        log_event(TAG_ERROR, "read_FW_cur_version: Error Wrong image type\n");
        return;
    }
    record.uCurROMmaj = maj;
    record.uCurROMmin = min;
    record.uCurROMrel = rel;
    record.flags |= NIC_QUERIED;
}

int32_t axtoi(std::string_view text) {
    int32_t value = 0;
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

int32_t load_discovery_report(const std::string& path, int32_t& deviceCnt) {
    // Counting pass: a report that is not whole XML is refused before
    // anything is burnt.
    deviceCnt = 0;
    pass_end end = read_report_nodes(path, [&deviceCnt](xmlTextReaderPtr reader) {
        read_num_device_elements(reader, deviceCnt);
        return true;
    });
    if (end != pass_end::complete) return refuse_report(end, path, {});
    if (deviceCnt > report::max_devices) {
        log_event(TAG_ERROR, strprintf("read_discovery_report: %s holds %d devices, more than %d\n",
                                       path.c_str(), deviceCnt, report::max_devices));
        return 2;
    }

    // Filling pass: one zeroed record per device. A value longer than the
    // reader takes refuses the report, rather than burning from a cut value.
    g_ninfo.assign(static_cast<std::size_t>(deviceCnt), nic_info{});
    firmware_id.assign(static_cast<std::size_t>(deviceCnt), std::string());
    report_filling filling;
    end = read_report_nodes(path, [&filling](xmlTextReaderPtr reader) {
        process_node(reader, filling);
        return filling.overlong.empty();
    });
    if (end != pass_end::complete) return refuse_report(end, path, filling);
    return 0;
}

int32_t read_discovery_report() {
    silent = 2;
    open_event_log();
    xmlInitParser();
    int32_t deviceCnt = 0;
    if (int32_t refused = load_discovery_report(g_XMLDiscoveryReport, deviceCnt); refused != 0)
        return refused;
    read_discovery = 1;
    return apply_report(deviceCnt);
}

}  // namespace zorbex
