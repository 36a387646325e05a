#include "inventory/pci_scan.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

extern "C" {
#include <pci/pci.h>
}

#include "inventory/adapter_query.h"
#include "inventory/repository.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// The library's access handle, freed by its own cleanup.
struct pci_access_deleter {
    void operator()(pci_access* a) const { pci_cleanup(a); }
};
using unique_pci_access = std::unique_ptr<pci_access, pci_access_deleter>;

constexpr unsigned fill_mask = PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_CLASS;  // 0x25

std::string address_text(const pci_dev& d) {
    return strprintf("%04x:%02x:%02x.%d", static_cast<unsigned>(d.domain), d.bus, d.dev, d.func);
}

/// What the error handler needs of the scan under way. libpci's handler takes
/// no context of its own, so the scan puts it here for its duration; this is
/// the one place the program keeps run state outside the run.
struct scan_context {
    inventory_events* events = nullptr;
    firmware_repository* repository = nullptr;
};
scan_context active_scan;

/// The status the process ends with when no scan is under way to ask.
constexpr int pci_failure_status = 1;

/// libpci's handler of the errors it cannot go on after; it must not return
/// into the library. The scan's events tell of it and give the exit status;
/// the process ends with _exit, after flushing the streams by hand and
/// waiting for a reading of the repository on its thread: exit() would end
/// that thread while its owner is alive (std::terminate), and no destructor
/// or exit handler may run in a process left halfway through the scan.
__attribute__((noreturn, format(printf, 1, 2))) void end_on_pci_error(char* msg, ...) {
    va_list args;
    va_start(args, msg);
    const std::string message = vstrprintf(msg, args);
    va_end(args);

    const int status = active_scan.events != nullptr
                           ? active_scan.events->pci_library_failed(message)
                           : pci_failure_status;
    std::fflush(stdout);
    std::fflush(stderr);
    // The repository file is read to its end first (it takes a moment), so
    // that no thread is cut off in the middle of it.
    if (active_scan.repository != nullptr) active_scan.repository->wait_for_reading();
    _exit(status);
}

}  // namespace

bool is_virtual_function(const std::string& devices_folder, const std::string& address) {
    struct stat link {};
    const std::string path = devices_folder + "/" + address + "/physfn";
    return ::lstat(path.c_str(), &link) == 0;
}

int compare_pci_addresses(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str());
}

std::vector<std::size_t> lowest_functions(const std::vector<std::string>& sorted_addresses) {
    std::vector<std::size_t> kept;
    const std::string* previous = nullptr;
    for (std::size_t i = 0; i < sorted_addresses.size(); ++i) {
        const std::string& address = sorted_addresses[i];
        if (previous != nullptr && ::strncasecmp(address.c_str(), previous->c_str(), 10) == 0)
            continue;
        previous = &address;
        kept.push_back(i);
    }
    return kept;
}

namespace {

/// A network controller the scan found, by address text.
struct found_device {
    std::string address;
    pci_dev* device;
};

/// The scanned devices whose class code is one of `class_codes`, virtual
/// functions left out, ascending by address.
std::vector<found_device> network_devices(pci_access* access, const std::string& devices_folder,
                                          const std::array<int32_t, 4>& class_codes) {
    std::vector<found_device> collected;
    for (pci_dev* d = access->devices; d != nullptr; d = d->next) {
        pci_fill_info(d, fill_mask);
        for (int32_t code : class_codes) {
            if (d->device_class == code) {
                std::string address = address_text(*d);
                // A virtual function has no flash of its own: its firmware
                // is its physical function's, which is listed.
                if (!is_virtual_function(devices_folder, address))
                    collected.push_back({std::move(address), d});
                break;
            }
        }
    }
    std::stable_sort(collected.begin(), collected.end(),
                     [](const found_device& a, const found_device& b) {
                         return compare_pci_addresses(a.address, b.address) < 0;
                     });
    return collected;
}

/// The device's vendor name as libpci's name list gives it, cut to the
/// list's width.
std::string vendor_name_of(pci_access* access, const pci_dev& device) {
    char name[1024] = "";
    const char* looked_up = pci_lookup_name(access, name, sizeof name, PCI_LOOKUP_VENDOR,
                                            device.vendor_id, device.device_id);
    std::string vendor = looked_up ? looked_up : "";
    if (vendor.size() > max_list_text) vendor.resize(max_list_text);
    return vendor;
}

}  // namespace

std::vector<pci_function> list_network_interfaces(const std::string& devices_folder,
                                                  const std::array<int32_t, 4>& class_codes,
                                                  inventory_events& events,
                                                  firmware_repository& repository) {
    active_scan = {&events, &repository};
    std::vector<pci_function> listed;

    unique_pci_access access(pci_alloc());
    access->error = end_on_pci_error;
    pci_init(access.get());
    pci_scan_bus(access.get());

    const std::vector<found_device> collected =
        network_devices(access.get(), devices_folder, class_codes);
    std::vector<std::string> sorted_addresses;
    for (const found_device& found : collected) sorted_addresses.push_back(found.address);

    for (std::size_t position : lowest_functions(sorted_addresses)) {
        const pci_dev* device = collected[position].device;
        // Addresses are handled in the four-digit domain form only.
        if (device->domain > 0xFF) continue;
        listed.push_back({collected[position].address, vendor_name_of(access.get(), *device),
                          device->vendor_id, device->device_id});
    }
    access.reset();
    active_scan = {};
    return listed;
}

}  // namespace zorbex
