#include "inventory/pci_scan.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "inventory/repository.h"
#include "support/exit_status.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr unsigned fill_mask = PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_CLASS;  // 0x25

std::string address_text(const pci_dev& d) {
    return strprintf("%04x:%02x:%02x.%d", static_cast<unsigned>(d.domain), d.bus, d.dev, d.func);
}

// The hexadecimal value of a part, read up to its first non-hex character.
// An empty part or "*" yields nothing.
std::optional<long> hex_part(std::string_view part) {
    if (part.empty() || part == "*") return std::nullopt;
    long value = 0;
    for (char c : part) {
        int digit = hex_digit_value(c);
        if (digit < 0) break;
        value = value * 16 + digit;
        if (value > 0xFFFFFFF) break;  // far out of every range already
    }
    return value;
}

/// libpci's handler of the errors it cannot go on after; it must not return
/// into the library. Says what the library's own handler says, "pcilib: " and
/// the message on standard error, logs it too, and ends the process with
/// status 1. It ends it with _exit, after flushing the streams by hand and
/// waiting for a reading of the repository on its thread: exit() would end
/// that thread while its owner is alive (std::terminate), and no destructor
/// or exit handler may run in a process left halfway through the scan.
/// What the error handler needs of the scan under way. libpci's handler takes
/// no context of its own, so the scan puts it here for its duration; this is
/// the one place the program keeps run state outside the run.
struct scan_context {
    const event_log* log = nullptr;
    firmware_repository* repository = nullptr;
};
scan_context active_scan;

__attribute__((noreturn, format(printf, 1, 2))) void end_on_pci_error(char* msg, ...) {
    va_list args;
    va_start(args, msg);
    const std::string message = vstrprintf(msg, args);
    va_end(args);

    const std::string line = "pcilib: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    if (active_scan.log != nullptr) {
        active_scan.log->write(TAG_ERROR, line);
        active_scan.log->flush();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The repository file is read to its end first (it takes a moment), so
    // that no thread is cut off in the middle of it.
    if (active_scan.repository != nullptr) active_scan.repository->wait_for_reading();
    _exit(exit_status::not_done);
}

}  // namespace

int compare_pci_addresses(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str());
}

std::optional<std::string> parse_pci_address(pci_filter& f, std::string_view str) {
    const std::string missing = "Invalid input. Either colon or dot missing!";

    if (auto domain = hex_part(str.substr(0, std::min<std::size_t>(4, str.size())))) {
        if (*domain < 0 || *domain > 0xFF) return "Invalid domain number";
        f.domain = static_cast<int>(*domain);
    }
    std::size_t first_colon = str.find(':');
    if (first_colon == std::string_view::npos) return missing;
    if (auto bus = hex_part(str.substr(first_colon + 1, 2))) {
        if (*bus < 0 || *bus > 0xFF) return "Invalid bus number";
        f.bus = static_cast<int>(*bus);
    }
    std::size_t first_dot = str.find('.');
    if (first_dot == std::string_view::npos) return missing;
    std::size_t last_colon = str.rfind(':');
    std::string_view slot_part;
    if (last_colon < first_dot) slot_part = str.substr(last_colon + 1, first_dot - last_colon - 1);
    if (slot_part.size() > 2) slot_part = slot_part.substr(0, 2);
    if (auto slot = hex_part(slot_part)) {
        if (*slot < 0 || *slot > 0x1F) return "Invalid slot number";
        f.slot = static_cast<int>(*slot);
    }
    if (auto func = hex_part(str.substr(first_dot + 1))) {
        if (*func < 0 || *func > 7) return "Invalid function number";
        f.func = static_cast<int>(*func);
    }
    return std::nullopt;
}

std::vector<std::string> lowest_functions(const std::vector<std::string>& sorted_addresses) {
    std::vector<std::string> kept;
    std::string previous;
    for (const std::string& address : sorted_addresses) {
        if (::strncasecmp(address.c_str(), previous.c_str(), 10) == 0) continue;
        previous = address;
        kept.push_back(address);
    }
    return kept;
}

int32_t list_network_interfaces(std::vector<std::string>& addresses,
                                std::vector<std::string>& vendor_names,
                                const std::array<int32_t, 4>& class_codes, int32_t& count,
                                const event_log& log, firmware_repository& repository) {
    active_scan = {&log, &repository};
    addresses.clear();
    vendor_names.clear();
    count = 0;

    unique_pci_access access(pci_alloc());
    access->error = end_on_pci_error;
    pci_init(access.get());
    pci_filter filter;
    pci_filter_init(nullptr, &filter);
    pci_scan_bus(access.get());

    std::vector<std::string> collected;
    for (pci_dev* d = access->devices; d != nullptr; d = d->next) {
        pci_fill_info(d, fill_mask);
        for (int32_t code : class_codes) {
            if (d->device_class == code) {
                collected.push_back(address_text(*d));
                break;
            }
        }
    }
    std::sort(collected.begin(), collected.end(), [](const std::string& a, const std::string& b) {
        return compare_pci_addresses(a, b) < 0;
    });

    bool over_limit = false;
    for (const std::string& address : lowest_functions(collected)) {
        if (auto error = parse_pci_address(filter, address)) continue;
        if (static_cast<int>(addresses.size()) == max_interfaces) {
            over_limit = true;
            break;
        }
        unique_pci_dev device(
            pci_get_dev(access.get(), filter.domain, filter.bus, filter.slot, filter.func));
        if (!device) continue;
        pci_fill_info(device.get(), fill_mask);
        addresses.push_back(address_text(*device));

        char name[1024] = "";
        const char* looked_up = pci_lookup_name(access.get(), name, sizeof name, PCI_LOOKUP_VENDOR,
                                                device->vendor_id, device->device_id);
        std::string vendor = looked_up ? looked_up : "";
        if (vendor.size() > max_list_text) vendor.resize(max_list_text);
        vendor_names.push_back(vendor);
    }
    access.reset();
    active_scan = {};
    count = static_cast<int32_t>(addresses.size());

    if (over_limit)
        log.write(
            TAG_WARNING,
            strprintf("More than %d network interfaces found; only the first %d are handled\n",
                      max_interfaces, max_interfaces));
    if (count == 0) {
        std::fputs("NO Interface Found\n", stdout);
        return 1;
    }
    return 0;
}

}  // namespace zorbex
