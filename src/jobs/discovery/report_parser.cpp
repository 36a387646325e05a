#include "jobs/discovery/report_parser.h"

#include <fcntl.h>
#include <libxml/parser.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "console/console.h"
#include "inventory/version.h"
#include "jobs/discovery/discovery_texts.h"
#include "jobs/discovery/report_format.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "support/xml_handles.h"

namespace zorbex {

namespace {

/// Where a leaf element of a device belongs.
enum class container { device, fw_item };

// One row of the layout table. element_start uses the parent and the length limit as a leaf
// arrives; check_values uses `required` once the device is complete. Names must be unique, since
// device_leaf returns the first match.
struct leaf_rule {
    std::string_view name;
    container parent;
    /// The -u mode cannot act on a device without it.
    bool required;
    /// Longest value taken; longer ones refuse the report rather than be cut.
    std::size_t max_length;
};

// The largest size_t, so the comparison size() > max_length cannot succeed for these leaves.
constexpr std::size_t unlimited = SIZE_MAX;

/// The leaves of a device and of its fw_item, in the order the -d mode writes them.
constexpr leaf_rule device_leaves[] = {
    {report::device_id, container::device, false, unlimited},
    {report::venid, container::device, true, unlimited},
    {report::devid, container::device, true, unlimited},
    {report::subvenid, container::device, true, unlimited},
    {report::subdevid, container::device, true, unlimited},
    {report::macaddress, container::device, false, unlimited},
    {report::product_id, container::device, false, unlimited},
    {report::busnumber, container::device, true, unlimited},
    {report::devicenumber, container::device, true, unlimited},
    {report::funcnumber, container::device, true, unlimited},
    {report::slotnumber, container::device, false, unlimited},
    {report::nictype, container::device, false, unlimited},
    {report::type, container::fw_item, true, report::max_reader_value},
    {report::firmware_id, container::fw_item, true, report::max_psid},
    {report::version, container::fw_item, true, report::max_reader_value},
    {report::active_version, container::fw_item, true, report::max_reader_value},
    {report::action, container::fw_item, true, report::max_reader_value},
    {report::duration, container::fw_item, false, unlimited},
    {report::message, container::fw_item, false, unlimited},
    {report::shared, container::fw_item, false, unlimited},
};

/// The leaves of the root, which share `type` and `version` with the fw_item.
constexpr std::string_view root_leaves[] = {report::type, report::alt_name, report::version,
                                            report::takes_effect};

// The result points into the constant table and stays valid; null means that the name is no leaf
// of a device or fw_item.
const leaf_rule* device_leaf(std::string_view name) {
    for (const leaf_rule& rule : device_leaves)
        if (rule.name == name) return &rule;
    return nullptr;
}

bool is_root_leaf(std::string_view name) {
    for (std::string_view leaf : root_leaves)
        if (leaf == name) return true;
    return false;
}

// Returns the XML element name itself, which lets element_start compare it directly with the
// enclosing element.
const char* container_name(container c) {
    return c == container::device ? report::device : report::fw_item;
}

// A null string becomes an empty one. The handle is taken by value, so the text is copied before
// the handle goes away.
std::string owned_text(unique_xml_string s) {
    return s ? std::string(reinterpret_cast<const char*>(s.get())) : std::string();
}

/// What is wrong with a report, as the refusal gives it.
struct fault {
    // Left empty for an overlong value; device_end tells the two kinds apart by whether
    // overlong_element is set.
    std::string what;
    /// A value longer than the reader takes: the element, the limit. Such a
    /// refusal keeps the event it has always had.
    std::string overlong_element{};
    std::size_t overlong_limit = 0;
};

/// A device as the pass meets it: the values of its leaves by element name,
/// and the first thing found wrong with it.
struct device_being_read {
    int ordinal = 0;  ///< 1 for the report's first device
    // The transparent comparator std::less<> lets value() search by string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> values;
    int fw_items = 0;
    std::optional<fault> first_fault;

    // Keeps the earliest fault in document order; later ones are dropped, as they may merely
    // follow from it.
    void note(fault f) {
        if (!first_fault) first_fault = std::move(f);
    }
    // Null means the leaf was absent, which differs from a leaf present with an empty value.
    const std::string* value(std::string_view name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

/// One pass over the document: the open elements, the device being read,
/// the devices read and the first fault, whose device is named once its end
/// is reached (by then its address is known).
class report_pass {
  public:
    explicit report_pass(const std::string& path) : path_(path) {}

    void node(xmlTextReaderPtr reader);
    report_reading finish(int read_status);

  private:
    void element_start(xmlTextReaderPtr reader, const std::string& name);
    void element_end(const std::string& name);
    void device_end();
    std::optional<fault> check_values(const device_being_read& device,
                                      const std::optional<std::string>& address) const;
    report_device record_of(const device_being_read& device, std::string address) const;
    void refuse(const std::string& where, const fault& f);

    // A reference, not a copy: the caller's string must outlive the pass, as it does in
    // read_report.
    const std::string& path_;
    // Names of the elements now open, outermost first. The last one is the parent of the element
    // about to start.
    std::vector<std::string> open_;
    // Set from the start of an outermost device to its end; empty means that the pass is outside
    // every device.
    std::optional<device_being_read> device_;
    // Counts every device start, including nested ones and those after a refusal, so that finish
    // can report the full number.
    int device_count_ = 0;
    std::vector<report_device> devices_;
    // Written once. After that, devices are still counted but no longer checked or stored.
    std::optional<report_refusal> refusal_;
};

// Acts on element starts and ends only; text, comments and other nodes pass without effect.
void report_pass::node(xmlTextReaderPtr reader) {
    unique_xml_string owned_name(xmlTextReaderName(reader));
    const std::string name =
        owned_name ? std::string(reinterpret_cast<const char*>(owned_name.get())) : "--";
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_ELEMENT) {
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        element_start(reader, name);
        // Pushed after element_start, which reads the parent from the top of the stack and would
        // otherwise find the element itself there.
        open_.push_back(name);
        // libxml2 reports no end node for an element such as <venid value="15b3"/>. Without this
        // call its name would stay on the stack and the next leaf would seem to stand inside it.
        if (empty) element_end(name);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
        element_end(name);
    }
}

/// The one attribute "value" of a leaf, or what is wrong with its attributes.
std::optional<std::string> leaf_value(xmlTextReaderPtr reader, const std::string& name,
                                      std::optional<fault>& wrong) {
    std::optional<std::string> value;
    int attributes = 0;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        ++attributes;
        if (owned_text(unique_xml_string(xmlTextReaderName(reader))) == report::value)
            value = owned_text(unique_xml_string(xmlTextReaderValue(reader)));
    }
    // The loop leaves the reader on an attribute; this puts it back on the element, where the
    // caller had it.
    xmlTextReaderMoveToElement(reader);
    // Exactly one attribute, named value, is accepted. With value="x" unit="y" the count is 2 and
    // the other-attributes fault results; with unit="y" alone the value is missing. `wrong` is set
    // whenever nothing is returned, which lets callers dereference it.
    if (attributes == 1 && value) return value;
    wrong = fault{strprintf(
        value ? discovery_texts::leaf_other_attributes : discovery_texts::leaf_without_value,
        name.c_str())};
    return std::nullopt;
}

void report_pass::element_start(xmlTextReaderPtr reader, const std::string& name) {
    const std::string parent = open_.empty() ? std::string() : open_.back();

    if (name == report::device) {
        ++device_count_;
        if (device_) {
            // The outer device stays the one being read and carries the fault, so that the refusal
            // names it when it ends.
            device_->note({discovery_texts::device_inside_device});
            return;
        }
        device_.emplace();
        device_->ordinal = device_count_;
        return;
    }
    if (name == report::fw_item) {
        if (!device_) {
            // An empty place makes the refusal name the report alone, as there is no device to
            // point to.
            refuse("", {strprintf(discovery_texts::element_misplaced, report::fw_item,
                                  discovery_texts::every_device)});
        } else if (parent != report::device) {
            device_->note(
                {strprintf(discovery_texts::element_misplaced, report::fw_item, report::device)});
        } else if (++device_->fw_items > 1) {
            // Only items directly inside the device are counted; a misplaced one took the branch
            // above.
            device_->note({discovery_texts::more_than_one_item});
        }
        return;
    }

    const leaf_rule* rule = device_leaf(name);
    // Outside every device, the root's own leaves; anything else there is a
    // device's element out of its place.
    if (!device_ && (rule == nullptr || (is_root_leaf(name) && parent != report::fw_item))) {
        // The root element and unknown elements also arrive here and are passed over; only the
        // root's leaves have their attribute checked. `type` and `version` under an fw_item
        // outside a device skip this block and are refused as misplaced below.
        if (is_root_leaf(name)) {
            std::optional<fault> wrong;
            if (!leaf_value(reader, name, wrong)) refuse("", *wrong);
        }
        return;
    }
    if (rule == nullptr) return;  // an element the report does not define: not read
    if (!device_) {
        refuse("", {strprintf(discovery_texts::element_misplaced, name.c_str(),
                              discovery_texts::every_device)});
        return;
    }
    // Compares with the immediate parent only. A `version` directly under the device is misplaced,
    // because the table puts it in the fw_item.
    if (parent != container_name(rule->parent)) {
        device_->note({strprintf(discovery_texts::element_misplaced, name.c_str(),
                                 container_name(rule->parent))});
        return;
    }
    std::optional<fault> wrong;
    std::optional<std::string> value = leaf_value(reader, name, wrong);
    if (!value) {
        device_->note(*wrong);
        return;
    }
    // Counts bytes and includes the limit: a firmware_id of 499 bytes is taken, one of 500 is not.
    if (value->size() > rule->max_length) {
        device_->note({"", name, rule->max_length});
        return;
    }
    // emplace does not overwrite: a second element of the same name leaves the first value in
    // place and reports false, which becomes the fault.
    if (!device_->values.emplace(name, std::move(*value)).second)
        device_->note({strprintf(discovery_texts::element_repeated, name.c_str())});
}

void report_pass::element_end(const std::string& name) {
    // Popped first, so that the search below sees only the elements around the one that just
    // ended.
    if (!open_.empty()) open_.pop_back();
    if (name != report::device || !device_) return;
    // The end of a device inside another one closes the inner one; the outer
    // is refused already.
    for (const std::string& open : open_)
        if (open == report::device) return;
    device_end();
}

std::optional<fault> report_pass::check_values(const device_being_read& device,
                                               const std::optional<std::string>& address) const {
    // The order of the checks matters: a device without an fw_item gets this message instead of
    // one about the first leaf missing from it.
    if (device.fw_items == 0) return fault{discovery_texts::no_item};
    // Everything below dereferences required values without a null check, so this loop has to come
    // first.
    for (const leaf_rule& rule : device_leaves)
        if (rule.required && !device.value(rule.name))
            return fault{strprintf(discovery_texts::element_missing, std::string(rule.name).c_str(),
                                   container_name(rule.parent))};

    // Joins the parts as written: "0000:05", "00" and "0" give "0000:05:00.0", 12 characters. The
    // length is tested before the form, so an overlong address gets the value-too-long event.
    const std::string written_address = *device.value(report::busnumber) + ":" +
                                        *device.value(report::devicenumber) + "." +
                                        *device.value(report::funcnumber);
    if (written_address.size() > report::max_bus_address)
        return fault{"", "bus address", report::max_bus_address};
    if (!address)
        return fault{strprintf(discovery_texts::not_a_pci_address, written_address.c_str())};

    // Exact comparison, so "rom" is refused.
    if (const std::string& type = *device.value(report::type); type != report::rom_item)
        return fault{strprintf(discovery_texts::not_a_rom_item, type.c_str())};
    const std::string& action = *device.value(report::action);
    if (action != report::action_upgrade && action != report::action_rewrite &&
        action != report::action_downgrade && action != report::action_nothing)
        return fault{strprintf(discovery_texts::unknown_action, action.c_str())};
    const std::string& version = *device.value(report::version);
    if (version.empty() && action != report::action_nothing)
        return fault{strprintf(discovery_texts::action_without_version, action.c_str())};
    // An empty version gets this far only with Nothing. Any other must have three numeric parts:
    // "2.9" is refused.
    if (!version.empty() && !firmware_version::read(version))
        return fault{strprintf(discovery_texts::not_a_version, report::version, version.c_str())};
    // An empty active_version is refused, unlike an empty version; an unknown one has to be
    // written as n/a.
    const std::string& active = *device.value(report::active_version);
    if (active != report::not_available && !firmware_version::read(active))
        return fault{strprintf(discovery_texts::not_a_version_nor_na, report::active_version,
                               active.c_str())};
    return std::nullopt;
}

report_device report_pass::record_of(const device_being_read& device, std::string address) const {
    report_device record;
    const auto text_of = [&device](std::string_view name) -> text {
        const std::string* value = device.value(name);
        return value ? text(*value) : std::nullopt;
    };
    record.interface_name = text_of(report::device_id);
    record.vendor_id = hex_prefix_value(*device.value(report::venid));
    record.device_id = hex_prefix_value(*device.value(report::devid));
    record.subsystem_vendor_id = hex_prefix_value(*device.value(report::subvenid));
    record.subsystem_device_id = hex_prefix_value(*device.value(report::subdevid));
    record.mac_address = text_of(report::macaddress);
    record.product_name = text_of(report::product_id);
    record.bus_address = std::move(address);
    record.psid = *device.value(report::firmware_id);
    record.firmware.version = *device.value(report::version);
    record.firmware.active_version = *device.value(report::active_version);
    const std::string& action = *device.value(report::action);
    if (action != report::action_nothing) record.selected = true;
    record.firmware.changes_version =
        action == report::action_upgrade || action == report::action_downgrade;
    return record;
}

void report_pass::device_end() {
    // Taken out and reset before any return, so that the next device starts afresh whatever
    // happens to this one.
    device_being_read device = std::move(*device_);
    device_.reset();
    if (refusal_) return;

    std::optional<std::string> address;
    const std::string *bus = device.value(report::busnumber),
                      *number = device.value(report::devicenumber),
                      *function = device.value(report::funcnumber);
    // Tried even when a fault is already noted, so that the refusal can name the device by its
    // address instead of its position.
    if (bus && number && function) address = canonical_pci_address(*bus, *number, *function);
    const std::string where = address ? strprintf(discovery_texts::device_address, address->c_str())
                                      : strprintf(discovery_texts::device_position, device.ordinal);

    // A fault noted while reading takes precedence, and check_values then does not run on values
    // that may be incomplete.
    if (!device.first_fault) device.first_fault = check_values(device, address);
    if (device.first_fault) {
        if (!device.first_fault->overlong_element.empty()) {
            const fault& f = *device.first_fault;
            // Bypasses refuse: this event names the device by position and leaves the standard
            // error line empty.
            refusal_ = report_refusal{
                event_text(discovery_texts::value_too_long_event, f.overlong_element.c_str(),
                           device.ordinal, path_.c_str(), f.overlong_limit),
                ""};
            return;
        }
        refuse(where, *device.first_fault);
        return;
    }
    // Devices past the limit are checked but not stored, since finish refuses such a report
    // anyway. The address is set here, because check_values faults a device without one.
    if (device.ordinal <= report::max_devices)
        devices_.push_back(record_of(device, std::move(*address)));
}

void report_pass::refuse(const std::string& where, const fault& f) {
    // Keeps the first refusal; later calls have no effect.
    if (refusal_) return;
    // Gives the path alone, or for example "report.xml, device 0000:05:00.0".
    const std::string place = where.empty() ? path_ : path_ + ", " + where;
    // The fault quotes the report's own values: each refusal stays one line.
    refusal_ = report_refusal{event_text(discovery_texts::report_refused_event, place, f.what),
                              event_text(discovery_texts::report_refused, place, f.what)};
}

report_reading report_pass::finish(int read_status) {
    // libxml2 returns 0 at a proper end of document and a negative status on error. Devices read
    // before the error are discarded.
    if (read_status != 0)
        return {{}, report_refusal{event_text(discovery_texts::cannot_parse_event, path_), ""}};
    if (device_count_ > report::max_devices)
        return {{},
                report_refusal{event_text(discovery_texts::too_many_devices_event, path_,
                                          device_count_, report::max_devices),
                               ""}};
    if (refusal_) return {{}, refusal_};
    return {std::move(devices_), std::nullopt};
}

/// Exactly `count` hexadecimal digits of either case.
bool hex_digits(std::string_view text, std::size_t count) {
    if (text.size() != count) return false;
    for (char c : text)
        if (hex_digit_value(c) < 0) return false;
    return true;
}

// Expects text that hex_digits has accepted, as a non-digit would add a negative value. "0a" gives
// 0 * 16 + 10 = 10.
unsigned hex_value(std::string_view text) {
    unsigned value = 0;
    for (char c : text) value = value * 16 + static_cast<unsigned>(hex_digit_value(c));
    return value;
}

}  // namespace

// The caller keeps ownership of the reader, which is read through to its end or its first error.
report_reading read_report(xmlTextReaderPtr reader, const std::string& path) {
    report_pass pass(path);
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) pass.node(reader);
    return pass.finish(status);
}

report_reading read_report_file(const std::string& path) {
    // Opened here, so that the path is a plain file name (the library would
    // take it for a URI) and a pipe is read once, as it comes.
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Saved at once, before a later call can change errno.
    const int open_error = fd.valid() ? 0 : errno;
    // Declared after fd and so destroyed before it, while the descriptor it reads from is still
    // open.
    unique_xml_reader reader;
    if (fd.valid()) reader.reset(xmlReaderForFd(fd.get(), path.c_str(), nullptr, XML_PARSE_NONET));
    // Covers both a failed open and a reader that could not be created; in the second case
    // open_error is 0 and no system reason is added.
    if (!reader) {
        // Standard error gets the system's reason too.
        std::string event = event_text(discovery_texts::cannot_open_event, path);
        std::string line = error_line(event);
        if (open_error != 0)
            line.insert(line.size() - 1, std::string(": ") + std::strerror(open_error));
        return {{}, report_refusal{std::move(event), std::move(line)}};
    }
    return read_report(reader.get(), path);
}

std::optional<std::string> canonical_pci_address(std::string_view busnumber,
                                                 std::string_view devicenumber,
                                                 std::string_view funcnumber) {
    // The length tests come first and short-circuit, so that busnumber[4] and funcnumber[0] are
    // read only when they exist.
    if (busnumber.size() != 7 || busnumber[4] != ':' || !hex_digits(busnumber.substr(0, 4), 4) ||
        !hex_digits(busnumber.substr(5), 2) || !hex_digits(devicenumber, 2) ||
        funcnumber.size() != 1 || funcnumber[0] < '0' || funcnumber[0] > '7')
        return std::nullopt;
    // Lower-cases the digits: "0000:0A", "1F" and "0" become "0000:0a:1f.0", so both spellings of
    // an address compare equal.
    return strprintf("%04x:%02x:%02x.%c", hex_value(busnumber.substr(0, 4)),
                     hex_value(busnumber.substr(5)), hex_value(devicenumber), funcnumber[0]);
}

int32_t hex_prefix_value(std::string_view text) {
    int32_t value = 0;
    // Four digits at most keep the result within 65535. "15b3" gives 5555, "15b3ff" gives the
    // same, and "0x15" gives 0 because the x ends the scan.
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace zorbex
