#include "inventory/pci_bus.h"

#include "inventory/adapter_query.h"
#include "inventory/pci_scan.h"

namespace zorbex {

std::vector<pci_function> system_pci_bus::list_network_functions(
    inventory_events& events, firmware_repository& repository) const {
    return list_network_interfaces(devices_folder_, network_class_codes, events, repository);
}

std::optional<pci_identity> system_pci_bus::read_identity(const text& bus_address,
                                                          pci_identity_failure* why) const {
    return read_pci_identity(devices_folder_, bus_address, why);
}

}  // namespace zorbex
