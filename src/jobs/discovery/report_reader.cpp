#include "jobs/discovery/report_reader.h"

#include <fcntl.h>
#include <libxml/parser.h>

#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "console/console.h"
#include "inventory/adapter_query.h"
#include "inventory/repository.h"
#include "inventory/version.h"
#include "jobs/discovery/discovery_texts.h"
#include "jobs/discovery/report_format.h"
#include "jobs/run.h"
#include "jobs/upgrade/flashing.h"
#include "support/c_handles.h"
#include "support/exit_status.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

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

/// Stores the installed version `version` (unless it holds "n/a") when the
/// item type is a "ROM", and marks the record adapter_queried.
void take_installed_version(adapter& record, const std::string& item_type,
                            const std::string& version, const event_log& log) {
    if (contains(version, "n/a")) return;
    if (!contains(item_type, report::rom_item)) {
        log.write(TAG_ERROR, discovery_texts::wrong_image_type_event);
        return;
    }
    record.installed_version = firmware_version::parse(version);
    record.flags |= adapter_queried;
}

/// The `action` element: selects the record when the action asks for a burn,
/// and in any case assembles the bus address the burn names the adapter by.
/// Parts that the report has not given (yet) count as empty.
void apply_action(report_device* record, const std::string& action, report_filling& filling) {
    if (!fits(filling, report::action, action, report::max_reader_value) || record == nullptr)
        return;
    const bool changes_version =
        contains(action, report::action_upgrade) || contains(action, report::action_downgrade);
    if (changes_version || contains(action, report::action_rewrite))
        record->flags |= adapter_selected;
    if (changes_version) record->firmware.changes_version = true;
    std::string address = record->busnumber.value_or("") + ":" + record->devicenumber.value_or("") +
                          "." + record->funcnumber.value_or("");
    if (!fits(filling, "bus address", address, report::max_bus_address)) return;
    record->bus_address = std::move(address);
}

/// Counting pass: adds 1 to `device_count` for a `device` start tag.
void count_device_element(xmlTextReaderPtr reader, int32_t& device_count) {
    const std::string name = owned_text(unique_xml_string(xmlTextReaderName(reader)));
    if (name == report::device && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT)
        ++device_count;
}

/// Applies one attribute value of the element `name` to the record (none
/// for elements past the last device).
void apply_value(const std::string& name, const std::string& value, report_filling& filling,
                 const event_log& log) {
    const std::size_t idx = static_cast<std::size_t>(filling.idx);
    report_device* record = idx < filling.devices.size() ? &filling.devices[idx] : nullptr;

    if (name == report::type) {
        if (fits(filling, report::type, value, report::max_reader_value)) filling.item_type = value;
    } else if (name == report::firmware_id) {
        if (fits(filling, report::firmware_id, value, report::max_psid) && record)
            record->psid = value;
    } else if (name == report::active_version) {
        if (fits(filling, report::active_version, value, report::max_reader_value) && record) {
            take_installed_version(*record, filling.item_type, value, log);
            record->firmware.active_version = value;
        }
    } else if (name == report::version) {
        if (filling.fw_item_depth > 0 &&
            fits(filling, report::version, value, report::max_reader_value) && record)
            record->firmware.version = value;
    } else if (name == report::action) {
        apply_action(record, value, filling);
    } else if (record == nullptr) {
        return;
    } else if (name == report::device_id) {
        record->interface_name = value;
    } else if (name == report::venid) {
        record->vendor_id = hex_prefix_value(value);
    } else if (name == report::devid) {
        record->device_id = hex_prefix_value(value);
    } else if (name == report::subvenid) {
        record->subsystem_vendor_id = hex_prefix_value(value);
    } else if (name == report::subdevid) {
        record->subsystem_device_id = hex_prefix_value(value);
    } else if (name == report::macaddress) {
        record->mac_address = value;
    } else if (name == report::product_id) {
        record->product_name = value;
    } else if (name == report::busnumber) {
        record->busnumber = value;
    } else if (name == report::devicenumber) {
        record->devicenumber = value;
    } else if (name == report::funcnumber) {
        record->funcnumber = value;
    }
    // Other elements, such as slotnumber and nictype, fill nothing.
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
int32_t refuse_report(pass_end end, const std::string& path, const report_filling& filling,
                      const event_log& log) {
    if (end == pass_end::cannot_open)
        log.write(TAG_ERROR, event_text(discovery_texts::cannot_open_event, path.c_str()));
    else if (end == pass_end::malformed)
        log.write(TAG_ERROR, event_text(discovery_texts::cannot_parse_event, path.c_str()));
    else
        log.write(TAG_ERROR,
                  event_text(discovery_texts::value_too_long_event, filling.overlong.c_str(),
                             filling.idx + 1, path.c_str(), filling.overlong_limit));
    return exit_status::failed;
}

bool same_version(const std::string& a, const std::string& b) {
    return firmware_version::parse(a) == firmware_version::parse(b);
}

/// The first of the device's `count` entries, in repository order, that
/// carries the version the report names; -1 when none does. An entry without
/// a version never matches.
int32_t entry_of_version(const std::vector<repository_entry>& entries, const text& version) {
    if (!version) return -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const text& rom = entries[i].version;
        if (rom && same_version(*rom, *version)) return static_cast<int32_t>(i);
    }
    return -1;
}

enum class installed_check { burn, nothing_to_do, refused };

/// Reads the adapter's installed firmware and compares it with the report:
/// the report is burnt only on the firmware it was made with, so that a
/// report applied again, or after the adapter changed, burns nothing it did
/// not show. A report made without the installed version ("n/a") is burnt
/// as it is, unread.
installed_check check_installed_firmware(const run& run, const report_device& record) {
    const event_log& log = run.log;
    const report_firmware& firmware = record.firmware;
    const std::string reviewed = firmware.active_version.value_or("");
    if (contains(reviewed, "n/a")) return installed_check::burn;

    const std::string address = record.bus_address.value_or("");
    text installed;
    if (query_firmware_value(run.tool, address, installed, "FW Version", log) != 0 || !installed) {
        log.write(TAG_ERROR,
                  event_text(discovery_texts::installed_unreadable_event, address.c_str()));
        return installed_check::refused;
    }
    if (same_version(*installed, reviewed)) return installed_check::burn;

    const std::string version = firmware.version.value_or("");
    if (firmware.changes_version && same_version(*installed, version)) {
        log.write(TAG_INFO, event_text(discovery_texts::already_done_event, address.c_str(),
                                       version.c_str()));
        return installed_check::nothing_to_do;
    }
    log.write(TAG_ERROR, event_text(discovery_texts::stale_report_event, address.c_str(),
                                    reviewed.c_str(), installed->c_str()));
    return installed_check::refused;
}

/// The address of the first device that an earlier device of the report
/// names too, letter case aside; devices without an address do not count.
std::optional<std::string> repeated_address(const std::vector<report_device>& devices) {
    std::set<std::string> seen;
    for (const report_device& record : devices) {
        if (!record.bus_address) continue;
        std::string key = *record.bus_address;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!seen.insert(std::move(key)).second) return record.bus_address;
    }
    return std::nullopt;
}

/// Looks every device up in the repository and burns those selected with the
/// image of the version the report names, on the firmware the report was
/// made with. A device counts as failed when the repository does not know it
/// or lacks that version, when its firmware cannot be read or is not what the
/// report shows, or when its own burn fails; an adapter already at the
/// version counts as done. Returns 2 when a device whose action asks for a
/// burn was not brought to the report's version, or when every device failed;
/// otherwise 0.
int32_t apply_report(run& run, std::vector<report_device>& devices) {
    const event_log& log = run.log;
    const int32_t device_count = static_cast<int32_t>(devices.size());
    int32_t failed_devices = 0;
    // A device whose action asks for a burn and that was not brought to the
    // report's version fails the run, whatever the other devices did.
    bool asked_burn_not_done = false;

    for (report_device& record : devices) {
        const std::vector<repository_entry> entries = run.repository.entries_for(record, log);
        if (entries.empty()) {
            ++failed_devices;
            continue;
        }

        // A device left alone keeps its first entry; one to burn takes the
        // entry of the version the report names, if the adapter still has
        // the firmware the report shows.
        int32_t entry = 0;
        if (record.flags & adapter_selected) {
            entry = entry_of_version(entries, record.firmware.version);
            if (entry < 0) {
                log.write(TAG_ERROR, event_text(discovery_texts::no_image_of_version_event,
                                                repository_description_file,
                                                record.firmware.version.value_or("").c_str(),
                                                record.bus_address.value_or("").c_str()));
                ++failed_devices;
                asked_burn_not_done = true;
                continue;
            }
            const installed_check check = check_installed_firmware(run, record);
            if (check == installed_check::nothing_to_do) continue;
            if (check == installed_check::refused) {
                ++failed_devices;
                asked_burn_not_done = true;
                continue;
            }
        }
        // The one image the burn takes; its version is the one the burn's events name.
        const repository_entry& chosen = entries[static_cast<std::size_t>(entry)];
        record.images = {offered_image_of(chosen)};
        text& image_file = record.images.front().file;

        if (contains(image_file.value_or(""), per_adapter_image_family) &&
            look_up_image_name(record.bus_address.value_or(""), image_file, nullptr, log) != 0) {
            log.write(TAG_ERROR, discovery_texts::no_image_name_event);
            return exit_status::failed;
        }

        if (burn_selected_image(run, record) != 0) {
            ++failed_devices;
            asked_burn_not_done = true;
        }
        if (std::optional<int> stopped = stop_after_interrupted_burn(run)) return *stopped;
    }

    if (failed_devices >= device_count) {
        log.write(TAG_ERROR, discovery_texts::nothing_applied_event);
        return exit_status::failed;
    }
    return asked_burn_not_done ? exit_status::failed : exit_status::success;
}

}  // namespace

void fill_from_node(xmlTextReaderPtr reader, report_filling& filling, const event_log& log) {
    unique_xml_string owned_name(xmlTextReaderName(reader));
    const std::string name =
        owned_name ? std::string(reinterpret_cast<const char*>(owned_name.get())) : "--";
    const int type = xmlTextReaderNodeType(reader);

    if (name == report::device && type == XML_READER_TYPE_END_ELEMENT) ++filling.idx;
    if (name == report::fw_item) {
        if (type == XML_READER_TYPE_ELEMENT && !xmlTextReaderIsEmptyElement(reader))
            ++filling.fw_item_depth;
        else if (type == XML_READER_TYPE_END_ELEMENT && filling.fw_item_depth > 0)
            --filling.fw_item_depth;
    }
    if (type != XML_READER_TYPE_ELEMENT) return;
    // Every attribute's value is the element's value, whatever it is called.
    while (filling.overlong.empty() && xmlTextReaderMoveToNextAttribute(reader) == 1)
        apply_value(name, owned_text(unique_xml_string(xmlTextReaderValue(reader))), filling, log);
}

int32_t hex_prefix_value(std::string_view text) {
    int32_t value = 0;
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

int32_t load_discovery_report(const std::string& path, std::vector<report_device>& devices,
                              const event_log& log) {
    // Counting pass: a report that is not whole XML is refused before
    // anything is burnt.
    int32_t device_count = 0;
    pass_end end = read_report_nodes(path, [&device_count](xmlTextReaderPtr reader) {
        count_device_element(reader, device_count);
        return true;
    });
    if (end != pass_end::complete) return refuse_report(end, path, {}, log);
    if (device_count > report::max_devices) {
        log.write(TAG_ERROR, event_text(discovery_texts::too_many_devices_event, path.c_str(),
                                        device_count, report::max_devices));
        return exit_status::failed;
    }

    // Filling pass: one zeroed record per device. A value longer than the
    // reader takes refuses the report, rather than burning from a cut value.
    report_filling filling;
    filling.devices.assign(static_cast<std::size_t>(device_count), report_device{});
    end = read_report_nodes(path, [&filling, &log](xmlTextReaderPtr reader) {
        fill_from_node(reader, filling, log);
        return filling.overlong.empty();
    });
    if (end != pass_end::complete) return refuse_report(end, path, filling, log);
    devices = std::move(filling.devices);
    return exit_status::success;
}

int apply_discovery_report(run& run) {
    run.log = event_log::open_for_run();
    const event_log& log = run.log;
    const std::string& path = run.opts.report_path;
    std::vector<report_device> devices;
    if (int32_t refused = load_discovery_report(path, devices, log);
        refused != exit_status::success)
        return refused;
    // One adapter burnt twice in a run would be burnt again on what the
    // first burn left, which nobody reviewed.
    if (std::optional<std::string> repeated = repeated_address(devices)) {
        log.write(TAG_ERROR, event_text(discovery_texts::repeated_device_event, path.c_str(),
                                        repeated->c_str()));
        return exit_status::failed;
    }
    return apply_report(run, devices);
}

}  // namespace zorbex
