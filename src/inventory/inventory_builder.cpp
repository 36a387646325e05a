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
#include "support/exit_request.h"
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

std::string query_failure_line(int32_t rc, const std::string& position) {
    return strprintf(inventory_texts::query_failed_error, rc, position.c_str());
}

/// Lists the network interfaces and shows them, one row each.
std::vector<pci_function> list_and_show_interfaces(const console& out, const event_log& log,
                                                   firmware_repository& repository) {
    std::vector<pci_function> listed =
        list_network_interfaces(network_class_codes, log, repository);
    // The scan's status as the error has always shown it: 1, none listed.
    if (listed.empty())
        log.show_error(strprintf(inventory_texts::scan_failed_error, 1, source_position().c_str()));

    out.print(inventory_texts::adapters_heading);
    for (std::size_t i = 0; i < listed.size(); ++i)
        out.print(strprintf(inventory_texts::adapter_row, static_cast<int32_t>(i),
                            listed[i].address.c_str(), listed[i].vendor_name.c_str()));
    return listed;
}

/// Says where the errors of the queries go, and when that file could not be
/// created.
void tell_error_file(const error_file& errors, const console& out, const event_log& log) {
    if (!errors.is_open()) {
        // On standard output in every mode, and among the run's errors.
        const std::string told = strprintf(inventory_texts::no_error_file, errors.name().c_str());
        std::fputs(told.c_str(), stdout);
        if (log.errors() != nullptr) log.errors()->add_lines(told);
    }
    out.print(strprintf(inventory_texts::error_file_hint, errors.name().c_str()));
}

/// The installed version the query gave, when it is three numbers of digits;
/// one that is not tells nothing that can be compared, and is logged.
std::optional<firmware_version> installed_version_of(const text& version,
                                                     const std::string& address,
                                                     const event_log& log) {
    if (!version) return std::nullopt;
    std::optional<firmware_version> installed = firmware_version::read(*version);
    if (!installed)
        log.error(strprintf(inventory_texts::installed_version_unreadable_event, address.c_str(),
                            printable_text(*version, 200).c_str()));
    return installed;
}

/// Shows the adapter found and its address's parts, and reads and shows its
/// PCI identity; a PCI identity that cannot be read ends the run.
void show_adapter_and_read_pci_identity(adapter& record, const std::string& address,
                                        const text& version, const text& psid, const console& out,
                                        const event_log& log) {
    out.print(strprintf(inventory_texts::adapter_found, address.c_str(), version->c_str(),
                        address.c_str(), psid->c_str()));
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    std::sscanf(address.c_str(), "%04x:%02x:%02x.%x", &domain, &bus, &dev, &func);
    out.print(strprintf(inventory_texts::adapter_address, domain, bus, dev, func));

    record.interface_name = address;
    record.bus_address = address;

    std::string why;
    const std::optional<pci_identity> identity = read_pci_identity(record.bus_address, &why);
    if (!identity) {
        // The identity's reading has always been reported with its status, 1.
        log.show_error(
            why + strprintf(inventory_texts::pci_identity_error, 1, source_position().c_str()));
        throw exit_request{exit_status::not_done};
    }
    record.vendor_id = identity->vendor;
    record.device_id = identity->device;
    record.subsystem_vendor_id = identity->subsystem_vendor;
    record.subsystem_device_id = identity->subsystem_device;
    out.print(strprintf(inventory_texts::pci_identity, record.vendor_id, record.device_id,
                        record.subsystem_vendor_id, record.subsystem_device_id));
}

/// The repository's images for the adapter become its offered images.
void offer_repository_images(adapter& record, const std::string& address,
                             firmware_repository& repository, const event_log& log) {
    const std::vector<repository_entry> entries = repository.entries_for(record, log);
    for (const repository_entry& entry : entries) {
        if (!entry.version)
            log.write(TAG_WARNING, event_text(inventory_texts::image_without_version_event,
                                              entry.image_file.value_or("").c_str(),
                                              repository_description_file));
        record.images.push_back(offered_image_of(entry));
    }
    if (!entries.empty()) record.product_name = entries.front().name;
    // A board the repository has nothing for is no failure of the run:
    // the log says so, and the run's status and standard error do not.
    if (entries.empty())
        log.write(TAG_ERROR, event_text(inventory_texts::no_image_event, address.c_str()));
}

/// Fills the record of a maker's adapter from what its query said. False
/// when the query gave no usable version or PSID: the adapter counts as not
/// queried.
bool record_queried_adapter(adapter& record, const std::string& address,
                            const firmware_query& query, error_file& errors, const console& out,
                            const event_log& log, firmware_repository& repository) {
    text version, psid;
    // A query stopped at the time limit is one query: one warning.
    if (int32_t q = take_firmware_value(query, 0, address, version, log, true); q != 0)
        errors.write(query_failure_line(q, source_position()));
    if (int32_t q = take_firmware_value(query, 1, address, psid, log, false); q != 0)
        errors.write(query_failure_line(q, source_position()));
    record.psid = psid;

    const std::optional<firmware_version> installed = installed_version_of(version, address, log);
    if (!installed || !psid) {
        errors.write(strprintf(inventory_texts::not_queried_error, address.c_str()));
        // The upgrade run names it and counts it as a failure.
        record.query = query_state::unreadable;
        record.bus_address = address;
        return false;
    }

    show_adapter_and_read_pci_identity(record, address, version, psid, out, log);
    out.print(strprintf(inventory_texts::repository_key, repository_key(record).c_str()));
    offer_repository_images(record, address, repository, log);

    record.installed_version = *installed;
    record.running_version = running_version_of(query, 2);
    record.base_guid = shown_value_of(query, 3);
    record.base_mac = shown_value_of(query, 4);
    record.query = query_state::read;
    return true;
}

}  // namespace

inventory build_inventory(const console& out, const event_log& log, const firmware_tool& tool,
                          firmware_repository& repository) {
    // The repository is read while the interfaces are listed and queried.
    repository_prefetch prefetch(repository);
    inventory found;
    const std::vector<pci_function> listed = list_and_show_interfaces(out, log, repository);

    error_file errors;
    tell_error_file(errors, out, log);

    // Both values come from one query of each adapter, and the adapters are
    // queried side by side; what the queries said is then handled adapter by
    // adapter, in the order of the list, as if they had been queried so.
    std::vector<std::string> queried_addresses;
    for (const pci_function& function : listed)
        if (is_mellanox(function.vendor_name)) queried_addresses.push_back(function.address);
    const std::vector<firmware_query> queries =
        run_firmware_queries(tool, queried_addresses, adapter_labels);
    std::size_t next_query = 0;

    // Only the maker's adapters get a record; the others are named as passed over.
    int32_t failed = 0;
    for (const pci_function& function : listed) {
        if (!is_mellanox(function.vendor_name)) {
            out.print(strprintf(inventory_texts::not_maker_adapter, function.address.c_str()));
            continue;
        }
        ++found.maker_adapter_count;
        if (!record_queried_adapter(found.adapters.emplace_back(), function.address,
                                    queries[next_query++], errors, out, log, repository))
            ++failed;
    }
    errors.close();

    if (failed == found.maker_adapter_count) found.outcome = inventory_outcome::none_queried;
    if (found.maker_adapter_count == 0) found.outcome = inventory_outcome::no_maker_adapter;
    return found;
}

bool name_unread_adapters(const std::vector<adapter>& adapters, const event_log& log,
                          const char* named_as) {
    bool any = false;
    for (const adapter& adapter : adapters) {
        if (adapter.query != query_state::unreadable) continue;
        log.error(event_text(named_as, adapter.bus_address.value_or("")));
        any = true;
    }
    return any;
}

}  // namespace zorbex
