#include "inventory/inventory_builder.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/adapter_query.h"
#include "inventory/inventory_texts.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "inventory/version.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace zorbex {

namespace {

bool is_mellanox(const std::string& vendor_names) {
    return contains_nocase(vendor_names, "Mellanox") || contains_nocase(vendor_names, "15B3");
}

// The error file: lines are dropped when it could not be created.
class error_file {
  public:
    error_file() {
        if (auto created = make_temp_file(name_)) {
            name_ = created->name;
            int fd = created->fd.release();
            stream_.reset(::fdopen(fd, "w"));
            if (!stream_) ::close(fd);
        }
    }
    const std::string& name() const { return name_; }
    bool is_open() const { return stream_ != nullptr; }
    void write(const std::string& line) {
        if (stream_) std::fputs(line.c_str(), stream_.get());
    }
    void close() { stream_.reset(); }

  private:
    std::string name_ = "/tmp/dataXXXXXX";
    unique_file stream_;
};

/// A query that gave no value, in the error file; its status as the file has
/// always shown it: 1.
std::string query_failure_line(const std::string& position) {
    return strprintf(inventory_texts::query_failed_error, 1, position.c_str());
}

/// Lists the network interfaces and tells them.
std::vector<pci_function> list_interfaces(inventory_events& events, const pci_bus& bus,
                                          firmware_repository& repository) {
    std::vector<pci_function> listed = bus.list_network_functions(events, repository);
    if (listed.empty()) events.no_interface_found(source_position());
    events.interfaces_listed(listed);
    return listed;
}

/// The installed version the query gave, when it is three numbers of digits;
/// one that is not tells nothing that can be compared, and is told.
std::optional<firmware_version> installed_version_of(const text& version,
                                                     const std::string& address,
                                                     inventory_events& events) {
    if (!version) return std::nullopt;
    std::optional<firmware_version> installed = firmware_version::read(*version);
    if (!installed) events.installed_version_unreadable(address, *version);
    return installed;
}

/// Reads the adapter's PCI identity into its record; false when it cannot
/// be read, which ends the run.
bool read_identity(adapter& record, const std::string& address, const pci_bus& bus,
                   inventory_events& events) {
    record.interface_name = address;
    record.bus_address = address;

    pci_identity_failure why;
    const std::optional<pci_identity> identity = bus.read_identity(record.bus_address, &why);
    if (!identity) {
        events.pci_identity_unreadable(why, source_position());
        return false;
    }
    record.vendor_id = identity->vendor;
    record.device_id = identity->device;
    record.subsystem_vendor_id = identity->subsystem_vendor;
    record.subsystem_device_id = identity->subsystem_device;
    events.adapter_identified(record);
    return true;
}

/// The repository's images for the adapter become its offered images; false
/// when the repository file cannot be opened, which ends the run.
bool offer_repository_images(adapter& record, const std::string& address,
                             firmware_repository& repository, inventory_events& events) {
    const std::optional<std::vector<repository_entry>> entries =
        repository.entries_for(record, events);
    if (!entries) return false;
    for (const repository_entry& entry : *entries) {
        if (!entry.version) events.image_without_version(entry);
        record.images.push_back(offered_image_of(entry));
    }
    if (!entries->empty()) record.product_name = entries->front().name;
    // A board the repository has nothing for is no failure of the run.
    if (entries->empty()) events.no_image_for(address);
    return true;
}

/// How the reading of one adapter of the maker went.
enum class adapter_reading { read, not_queried, run_ended };

/// Fills the record of a maker's adapter from what its query said. Not
/// queried when the query gave no usable version or PSID; the run ends when
/// the adapter's PCI identity or the repository file cannot be read, and
/// `ended` tells which.
adapter_reading record_queried_adapter(adapter& record, const std::string& address,
                                       const firmware_query& query, const pci_bus& bus,
                                       error_file& errors, inventory_events& events,
                                       firmware_repository& repository,
                                       inventory_outcome& ended) {
    // A query stopped at the time limit is one query: one warning.
    const firmware_value version = take_firmware_value(query, 0, address, events, true);
    if (!version.found) errors.write(query_failure_line(source_position()));
    const firmware_value psid = take_firmware_value(query, 1, address, events, false);
    if (!psid.found) errors.write(query_failure_line(source_position()));
    record.psid = psid.value;

    const std::optional<firmware_version> installed =
        installed_version_of(version.value, address, events);
    if (!installed || !psid.value) {
        errors.write(strprintf(inventory_texts::not_queried_error, address.c_str()));
        // The upgrade run names it and counts it as a failure.
        record.query = query_state::unreadable;
        record.bus_address = address;
        return adapter_reading::not_queried;
    }

    events.adapter_found(address, *version.value, *psid.value);
    if (!read_identity(record, address, bus, events)) {
        ended = inventory_outcome::pci_identity_unreadable;
        return adapter_reading::run_ended;
    }
    if (!offer_repository_images(record, address, repository, events)) {
        ended = inventory_outcome::repository_unopenable;
        return adapter_reading::run_ended;
    }

    record.installed_version = *installed;
    record.running_version = running_version_of(query, 2);
    record.base_guid = shown_value_of(query, 3);
    record.base_mac = shown_value_of(query, 4);
    record.query = query_state::read;
    return adapter_reading::read;
}

}  // namespace

inventory build_inventory(inventory_events& events, const firmware_tool& tool, const pci_bus& bus,
                          firmware_repository& repository) {
    // The repository is read while the interfaces are listed and queried.
    repository_prefetch prefetch(repository);
    inventory found;
    const std::vector<pci_function> listed = list_interfaces(events, bus, repository);

    error_file errors;
    events.error_file_named(errors.name(), errors.is_open());

    // Both values come from one query of each adapter, and the adapters are
    // queried side by side; what the queries said is then handled adapter by
    // adapter, in the order of the list, as if they had been queried so.
    std::vector<std::string> queried_addresses;
    for (const pci_function& function : listed)
        if (is_mellanox(function.vendor_name)) queried_addresses.push_back(function.address);
    const std::vector<firmware_query> queries = tool.query(queried_addresses);
    std::size_t next_query = 0;

    // Only the maker's adapters get a record; the others are named as passed over.
    int32_t failed = 0;
    for (const pci_function& function : listed) {
        if (!is_mellanox(function.vendor_name)) {
            events.not_maker_adapter(function.address);
            continue;
        }
        ++found.maker_adapter_count;
        const adapter_reading reading = record_queried_adapter(
            found.adapters.emplace_back(), function.address, queries[next_query++], bus, errors,
            events, repository, found.outcome);
        if (reading == adapter_reading::run_ended) return found;
        if (reading == adapter_reading::not_queried) ++failed;
    }
    errors.close();

    if (failed == found.maker_adapter_count) found.outcome = inventory_outcome::none_queried;
    if (found.maker_adapter_count == 0) found.outcome = inventory_outcome::no_maker_adapter;
    return found;
}

}  // namespace zorbex
