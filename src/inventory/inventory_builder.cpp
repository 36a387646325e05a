#include "inventory/inventory_builder.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inventory/adapter_query.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "inventory/version.h"
#include "support/c_handles.h"
#include "support/exit_request.h"
#include "support/temp_file.h"
#include "support/text_format.h"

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
    return strprintf("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s\n\n", rc,
                     position.c_str());
}

}  // namespace

inventory build_inventory(const console& out, const event_log& log, const firmware_tool& tool,
                          firmware_repository& repository) {
    // The repository is read while the interfaces are listed and queried.
    repository_prefetch prefetch(repository);
    inventory found;
    int32_t interface_count = 0;

    std::vector<std::string> addresses, vendors;
    int32_t rc = list_network_interfaces(addresses, vendors, network_class_codes, interface_count,
                                         log, repository);
    if (rc != 0)
        std::fprintf(stderr, "\n\nFWUPG_ERROR: get_interface_list filed RC = %d\n%s\n\n", rc,
                     source_position().c_str());

    out.print("List of Network Adapters detected on the Server.................\n");
    for (int32_t i = 0; i < interface_count; ++i)
        out.print(strprintf("[%d] %s %s\n", i, addresses[i].c_str(), vendors[i].c_str()));

    found.adapters.assign(static_cast<std::size_t>(interface_count), adapter{});

    error_file errors;
    if (!errors.is_open()) {
        std::printf("Not able to open this %s file\n", errors.name().c_str());
    }
    out.print(
        strprintf("\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n",
                  errors.name().c_str()));

    int32_t failed = 0;
    for (int32_t i = 0; i < interface_count; ++i) {
        adapter& record = found.adapters[static_cast<std::size_t>(i)];
        const std::string& address = addresses[i];
        text version, psid;

        if (!is_mellanox(vendors[i])) {
            out.print(strprintf("Interface %s is not Mellanox one.\n", address.c_str()));
            continue;
        }
        ++found.maker_adapter_count;

        if (int32_t q = query_firmware_value(tool, address, version, "FW Version", log); q != 0)
            errors.write(query_failure_line(q, source_position()));
        if (int32_t q = query_firmware_value(tool, address, psid, "PSID", log); q != 0)
            errors.write(query_failure_line(q, source_position()));
        record.psid = psid;

        if (!version || !psid) {
            errors.write(
                strprintf("\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n",
                          address.c_str()));
            ++failed;
            // The upgrade run names it and counts it as a failure.
            record.flags |= adapter_query_failed;
            record.bus_address = address;
            continue;
        }

        out.print(strprintf("\nMellanox card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n",
                            address.c_str(), version->c_str(), address.c_str(), psid->c_str()));
        unsigned domain = 0, bus = 0, dev = 0, func = 0;
        std::sscanf(address.c_str(), "%04x:%02x:%02x.%x", &domain, &bus, &dev, &func);
        out.print(strprintf("%04x:%02x:%02x.%x\n", domain, bus, dev, func));

        record.interface_name = address;
        record.bus_address = address;

        int32_t pci_rc = read_pci_identity(record.bus_address, record.vendor_id, record.device_id,
                                           record.subsystem_vendor_id, record.subsystem_device_id);
        if (pci_rc != 0) {
            std::fprintf(stderr, "\n\nFWUPG_ERROR: RC = %d\n%s\n\n", pci_rc,
                         source_position().c_str());
            throw exit_request{exit_status::not_done};
        }
        out.print(strprintf("DEVICE INFO---------->%x %x %x %x\n", record.vendor_id,
                            record.device_id, record.subsystem_vendor_id,
                            record.subsystem_device_id));

        std::string key =
            strprintf("%04X-%04X-%04X-%04X-%s", record.vendor_id, record.device_id,
                      record.subsystem_vendor_id, record.subsystem_device_id, psid->c_str());
        out.print(strprintf("pciIdString-------------->%s\n\n", key.c_str()));

        const std::vector<repository_entry> entries =
            repository.entries_for(key, strprintf("%04X", record.subsystem_vendor_id),
                                   strprintf("%04X", record.subsystem_device_id), log);
        for (const repository_entry& entry : entries) {
            if (!entry.version)
                log.write(
                    TAG_WARNING,
                    strprintf("Firmware image %s in %s has no version; it counts as "
                              "0.0.0\n",
                              entry.image_file.value_or("").c_str(), repository_description_file));
            record.images.push_back({entry.name,
                                     firmware_version::parse(entry.version.value_or("")),
                                     entry.image_file});
        }
        if (!entries.empty()) record.product_name = entries.front().name;
        if (entries.empty()) {
            log.write(TAG_ERROR,
                      strprintf("For %s no matching firmware file in XML\n", address.c_str()));
        }

        record.installed_version = firmware_version::parse(*version);
        record.flags |= adapter_queried;
    }
    errors.close();

    if (failed == found.maker_adapter_count) found.outcome = inventory_outcome::none_queried;
    if (found.maker_adapter_count == 0) found.outcome = inventory_outcome::no_maker_adapter;
    return found;
}

}  // namespace zorbex
