#pragma once

// The PCI bus as the inventory and the last look before a burn see it: the
// network and InfiniBand functions it lists and the identity of a function.
// The machine's own bus (system_pci_bus) is read through libpci and sysfs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/adapter.h"
#include "inventory/inventory_events.h"
#include "inventory/repository.h"

namespace zorbex {

/// Where sysfs shows the machine's PCI functions, one folder per address.
inline constexpr const char* sysfs_pci_devices = "/sys/bus/pci/devices";

/// One listed PCI function.
struct pci_function {
    std::string address;      ///< "%04x:%02x:%02x.%d"
    std::string vendor_name;  ///< as libpci's name list gives it, cut to the list's width
    uint16_t vendor_id = 0;
    uint16_t device_id = 0;
};

/// A PCI function's vendor, device, subsystem vendor and subsystem device.
struct pci_identity {
    int32_t vendor = 0;
    int32_t device = 0;
    int32_t subsystem_vendor = 0;
    int32_t subsystem_device = 0;
};

/// Why a PCI identity could not be read: the sysfs file that could not be
/// opened, the error, and the source position that found it.
struct pci_identity_failure {
    std::string path;
    int error = 0;
    std::string where;
};

/// The PCI bus.
class pci_bus {
  public:
    virtual ~pci_bus() = default;

    /// The device (its lowest function) of every network or InfiniBand
    /// function, virtual functions left out, ascending by address; empty when
    /// there is none. A bus that cannot be read any further is told to
    /// `events` (pci_library_failed) and ends the process with the status
    /// that gives, once a reading of `repository` under way has ended.
    virtual std::vector<pci_function> list_network_functions(
        inventory_events& events, firmware_repository& repository) const = 0;

    /// The identity of the function at the address. Nothing when the address
    /// is missing or the function cannot be read, which, when `why` is given,
    /// it describes there.
    virtual std::optional<pci_identity> read_identity(
        const text& bus_address, pci_identity_failure* why = nullptr) const = 0;
};

/// The machine's PCI bus: libpci lists it, sysfs under `devices_folder`
/// tells virtual functions and identities.
class system_pci_bus final : public pci_bus {
  public:
    explicit system_pci_bus(std::string devices_folder = sysfs_pci_devices)
        : devices_folder_(std::move(devices_folder)) {}

    std::vector<pci_function> list_network_functions(
        inventory_events& events, firmware_repository& repository) const override;
    std::optional<pci_identity> read_identity(const text& bus_address,
                                              pci_identity_failure* why = nullptr) const override;

  private:
    std::string devices_folder_;
};

}  // namespace zorbex
