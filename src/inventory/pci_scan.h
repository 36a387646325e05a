#pragma once

// Lists the machine's network and InfiniBand controllers through libpci: one
// entry per device (its lowest function), ascending by address.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory_events.h"
#include "inventory/pci_bus.h"
#include "inventory/repository.h"

namespace zorbex {

/// The device (its lowest function) of every function whose class code is
/// one of `class_codes`, virtual functions (as `devices_folder`, sysfs's
/// folder of PCI functions, shows them) left out, ascending by address. An
/// error that libpci cannot go on after is told to `events`
/// (pci_library_failed), and ends the process with the status that gives,
/// once a reading of `repository` under way has ended.
std::vector<pci_function> list_network_interfaces(const std::string& devices_folder,
                                                  const std::array<int32_t, 4>& class_codes,
                                                  inventory_events& events,
                                                  firmware_repository& repository);

/// Whether the PCI function at `address` is a virtual function (SR-IOV): its
/// folder in `devices_folder` links to its physical function.
bool is_virtual_function(const std::string& devices_folder, const std::string& address);

/// PCI class codes (base class, subclass) of the interfaces to enumerate.
inline constexpr std::array<int32_t, 4> network_class_codes{0x0C06, 0x0200, 0x0280, 0x0207};

/// Case-insensitive order of two address texts.
int compare_pci_addresses(const std::string& a, const std::string& b);

/// Of address texts in ascending order, the positions of those whose domain,
/// bus and device differ from the text before (the lowest function of each
/// device).
std::vector<std::size_t> lowest_functions(const std::vector<std::string>& sorted_addresses);

}  // namespace zorbex
