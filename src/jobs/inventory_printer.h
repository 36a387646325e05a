#pragma once

// The inventory's events as the run shows them: on the console (which a quiet
// run does not show), on standard output and standard error, and in the
// event log, each in its own words (inventory_printer_texts.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/inventory_builder.h"
#include "inventory/inventory_events.h"
#include "jobs/run.h"

namespace zorbex {

/// Writes each inventory event where the run has always shown it.
class inventory_printer final : public inventory_events {
  public:
    inventory_printer(const console& out, const event_log& log) : out_(out), log_(log) {}

    int pci_library_failed(std::string_view message) override;
    void no_interface_found(const std::string& where) override;
    void interfaces_listed(const std::vector<pci_function>& listed) override;

    void error_file_named(const std::string& name, bool opened) override;
    void not_maker_adapter(const std::string& address) override;
    void query_not_started() override;
    void query_timed_out(const std::string& address, int time_limit_seconds) override;
    void installed_version_unreadable(const std::string& address,
                                      const std::string& version) override;
    void adapter_found(const std::string& address, const std::string& version,
                       const std::string& psid) override;
    void pci_identity_unreadable(const pci_identity_failure& why,
                                 const std::string& where) override;
    void adapter_identified(const adapter& record) override;
    void image_without_version(const repository_entry& entry) override;
    void no_image_for(const std::string& address) override;

    void repository_complaints(std::string_view complaints) override;
    void repository_unopenable() override;
    void repository_damaged(const repository_damage& damage) override;
    void image_not_offered(const repository_entry& entry, entry_fault fault) override;
    void too_many_images(const std::string& path, const std::string& key) override;

  private:
    const console& out_;
    const event_log& log_;
};

/// Builds the run's inventory with its events printed. An inventory that
/// stopped at a condition that ends the run (ends_the_run) ends it here, with
/// status 1; the adapters are then not the run's.
inventory take_inventory(run& run);

/// The installed version and the PSID a query shows, both texts.
struct shown_firmware {
    std::string version;
    std::string psid;
};

/// What the query of the adapter at `address` (one made after the
/// inventory: a last look, the check after a burn) shows of its installed
/// version and PSID, taken as the inventory takes them, and what went wrong
/// with the query told where the inventory tells it. Nothing when either is
/// missing.
std::optional<shown_firmware> read_shown_firmware(const run& run, const firmware_query& query,
                                                  const std::string& address);

/// Names each adapter of the maker whose firmware version or PSID could not
/// be read, on standard error and as an error event, with the text
/// `named_as` (its "%s" the address). Returns whether there was one.
bool name_unread_adapters(const std::vector<adapter>& adapters, const event_log& log,
                          const char* named_as);

/// Says, on standard error and in the log, that a mode that burns burnt
/// nothing because the repository file was found damaged: a file cut short
/// may have lost its newest images.
void tell_nothing_burnt(const event_log& log);

}  // namespace zorbex
