#pragma once

// What happens while the inventory is taken: the PCI scan, the firmware
// tool's queries, the repository file. The inventory, the scan and the
// repository call these and know no text of their own that a person reads;
// the one implementation that shows them (jobs/inventory_printer.h) holds the
// texts and says where each goes: the console, standard error, the event log.

#include <string>
#include <string_view>
#include <vector>

namespace zorbex {

struct adapter;
struct pci_function;
struct pci_identity_failure;
struct repository_damage;
struct repository_entry;
enum class entry_fault;

class inventory_events {
  public:
    virtual ~inventory_events() = default;

    // ---- the PCI scan ----

    /// libpci met an error it cannot go on after, with its message. The scan
    /// ends the process then (it cannot return into the library), with the
    /// exit status returned.
    virtual int pci_library_failed(std::string_view message) = 0;
    /// The scan listed no interface; `where` is the source position that
    /// found it.
    virtual void no_interface_found(const std::string& where) = 0;
    /// The interfaces the scan listed, in their order (none too).
    virtual void interfaces_listed(const std::vector<pci_function>& listed) = 0;

    // ---- the queries and the adapters ----

    /// The file in /tmp that takes the queries' errors, and whether it could
    /// be created.
    virtual void error_file_named(const std::string& name, bool opened) = 0;
    /// An interface that is not one of the maker's, passed over.
    virtual void not_maker_adapter(const std::string& address) = 0;
    /// A query's child process could not be made.
    virtual void query_not_started() = 0;
    /// A query that did not end within its time limit was stopped.
    virtual void query_timed_out(const std::string& address, int time_limit_seconds) = 0;
    /// The installed version a query gave is not three numbers of digits.
    virtual void installed_version_unreadable(const std::string& address,
                                              const std::string& version) = 0;
    /// An adapter of the maker gave its installed version and PSID.
    virtual void adapter_found(const std::string& address, const std::string& version,
                               const std::string& psid) = 0;
    /// The adapter's PCI identity could not be read from sysfs; the
    /// inventory ends there, and so does the run. `where` is the source
    /// position that found it.
    virtual void pci_identity_unreadable(const pci_identity_failure& why,
                                         const std::string& where) = 0;
    /// The adapter's PCI identity was read; its repository key follows from it.
    virtual void adapter_identified(const adapter& record) = 0;
    /// A repository entry for the adapter has no version: it counts as 0.0.0.
    virtual void image_without_version(const repository_entry& entry) = 0;
    /// The repository has no image for the adapter at `address`.
    virtual void no_image_for(const std::string& address) = 0;

    // ---- the repository file ----

    /// What the XML library said about the file while reading it.
    virtual void repository_complaints(std::string_view complaints) = 0;
    /// The file cannot be opened; the inventory ends there, and so does the run.
    virtual void repository_unopenable() = 0;
    /// The file is damaged: the reader stopped there (said once per run).
    virtual void repository_damaged(const repository_damage& damage) = 0;
    /// A matching entry is not offered, and why (said once per entry and run).
    virtual void image_not_offered(const repository_entry& entry, entry_fault fault) = 0;
    /// More entries of the file at `path` match the adapter key `key` than an
    /// adapter is offered (max_fw_entries); the first ones are used.
    virtual void too_many_images(const std::string& path, const std::string& key) = 0;
};

}  // namespace zorbex
