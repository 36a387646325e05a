/*
 * Turns what happens while the inventory is built into text for the console, the log or both, and
 * holds steps that several jobs share around that work. take_inventory and read_shown_firmware
 * each make an inventory_printer over the run's output and log and pass it down as the receiver of
 * events. Each event method formats its own arguments and keeps nothing for a later one. An
 * outcome that ends the run leaves take_inventory as an exit_request, while an unreadable adapter
 * stays in the list for name_unread_adapters to name.
 */
#include "jobs/inventory_printer.h"

#include <cstdio>

#include "inventory/adapter_query.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "jobs/exit_request.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer_texts.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// An attribute's value as the message about an unusable entry shows it.
std::string shown_attribute(const text& value) {
    // The quotes keep an empty attribute apart from a missing one: the first shows as "" and the
    // second as (none).
    return value ? "\"" + printable_text(*value, 200) + "\"" : std::string("(none)");
}

// Has an answer for every fault: version_not_digits and none leave the switch and share the last
// return, so the result is never null and can go straight into a %s.
const char* reason_text(entry_fault fault) {
    switch (fault) {
        case entry_fault::no_image_file:
            return inventory_texts::no_image_file_reason;
        case entry_fault::image_outside_folder:
            return inventory_texts::image_outside_folder_reason;
        case entry_fault::image_unreadable:
            return inventory_texts::image_unreadable_reason;
        case entry_fault::version_not_digits:
        case entry_fault::none:
            break;
    }
    return inventory_texts::version_not_digits_reason;
}

}  // namespace

// The view need not end in a null character, so it is copied into a std::string before its c_str()
// is formatted. The same finished line goes to standard error and to the log.
int inventory_printer::pci_library_failed(std::string_view message) {
    // As the library's own handler says it, straight on standard error.
    const std::string line =
        strprintf(inventory_texts::pci_library_error, std::string(message).c_str());
    std::fputs(line.c_str(), stderr);
    log_.write(TAG_ERROR, line);
    // The scan ends the process with it.
    return exit_code(exit_status::not_done);
}

void inventory_printer::no_interface_found(const std::string& where) {
    // On standard output in every mode; the scan's status as the error has
    // always shown it: 1.
    std::fputs(inventory_texts::no_interface_found, stdout);
    log_.show_error(strprintf(inventory_texts::scan_failed_error, 1, where.c_str()));
}

// Rows are numbered from 0 in the order of the list; an empty list prints the heading alone.
void inventory_printer::interfaces_listed(const std::vector<pci_function>& listed) {
    out_.print(inventory_texts::adapters_heading);
    for (std::size_t i = 0; i < listed.size(); ++i)
        out_.print(strprintf(inventory_texts::adapter_row, static_cast<int32_t>(i),
                             listed[i].address.c_str(), listed[i].vendor_name.c_str()));
}

// An error file that did not open adds a message but does not end the method: the hint with the
// file's name is printed in both cases.
void inventory_printer::error_file_named(const std::string& name, bool opened) {
    if (!opened) {
        // On standard output in every mode, and among the run's errors.
        const std::string told = strprintf(inventory_texts::no_error_file, name.c_str());
        std::fputs(told.c_str(), stdout);
        // The run may have no error list, so the pointer is tested before the line is added.
        if (log_.errors() != nullptr) log_.errors()->add_lines(told);
    }
    out_.print(strprintf(inventory_texts::error_file_hint, name.c_str()));
}

void inventory_printer::not_maker_adapter(const std::string& address) {
    out_.print(strprintf(inventory_texts::not_maker_adapter, address.c_str()));
}

void inventory_printer::query_not_started() {
    log_.show_error(inventory_texts::query_not_started_error);
}

// Goes to the log alone, as a warning; nothing is printed here.
void inventory_printer::query_timed_out(const std::string& address, int time_limit_seconds) {
    log_.write(TAG_WARNING, event_text(inventory_texts::query_timed_out_event, address.c_str(),
                                       time_limit_seconds));
}

void inventory_printer::installed_version_unreadable(const std::string& address,
                                                     const std::string& version) {
    log_.error(strprintf(inventory_texts::installed_version_unreadable_event, address.c_str(),
                         printable_text(version, 200).c_str()));
}

void inventory_printer::adapter_found(const std::string& address, const std::string& version,
                                      const std::string& psid) {
    out_.print(strprintf(inventory_texts::adapter_found, address.c_str(), version.c_str(),
                         address.c_str(), psid.c_str()));
    // The address once more, in its parts.
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    // The fields are hexadecimal: "0000:3b:00.1" gives domain 0, bus 59, device 0 and function 1.
    // Reading stops at the first part that does not match, and the variables start at 0 so that
    // the parts not reached still have a value to print.
    std::sscanf(address.c_str(), "%04x:%02x:%02x.%x", &domain, &bus, &dev, &func);
    out_.print(strprintf(inventory_texts::adapter_address, domain, bus, dev, func));
}

// Two messages are joined into one show_error call: first the file with its error and place, then
// the identity failure with status 1 and the caller's own place.
void inventory_printer::pci_identity_unreadable(const pci_identity_failure& why,
                                                const std::string& where) {
    // The identity's reading has always been reported with its status, 1.
    log_.show_error(strprintf(inventory_texts::pci_identity_file_error, why.path.c_str(), why.error,
                              why.where.c_str()) +
                    strprintf(inventory_texts::pci_identity_error, 1, where.c_str()));
}

void inventory_printer::adapter_identified(const adapter& record) {
    out_.print(strprintf(inventory_texts::pci_identity, record.vendor_id, record.device_id,
                         record.subsystem_vendor_id, record.subsystem_device_id));
    out_.print(strprintf(inventory_texts::repository_key, repository_key(record).c_str()));
}

// Only a warning in the log. The entry may lack a file name, which then shows as empty text.
void inventory_printer::image_without_version(const repository_entry& entry) {
    log_.write(TAG_WARNING,
               event_text(inventory_texts::image_without_version_event,
                          entry.image_file.value_or("").c_str(), repository_description_file));
}

void inventory_printer::no_image_for(const std::string& address) {
    // No failure of the run: the log says so, and the run's status and
    // standard error do not.
    log_.write(TAG_ERROR, event_text(inventory_texts::no_image_event, address.c_str()));
}

void inventory_printer::repository_complaints(std::string_view complaints) {
    log_.show_error(complaints);
}

// The console and the log get different texts here, unlike repository_damaged, which sends one
// text to both.
void inventory_printer::repository_unopenable() {
    log_.show_error(
        strprintf(inventory_texts::repository_unopenable_error, repository_description_file));
    log_.write(TAG_ERROR, strprintf(inventory_texts::repository_unopenable_event,
                                    repository_description_file));
}

void inventory_printer::repository_damaged(const repository_damage& damage) {
    const std::string told = event_text(inventory_texts::repository_damaged,
                                        repository_description_file, damage.line, damage.message);
    log_.show_error(told);
    log_.write(TAG_ERROR, told);
}

// The two attributes are formatted first and put into the message as one piece. An entry with an
// image file but no version shows the file name in quotes and (none) for the version.
void inventory_printer::image_not_offered(const repository_entry& entry, entry_fault fault) {
    const std::string attributes = strprintf(inventory_texts::unusable_image_attributes,
                                             shown_attribute(entry.image_file).c_str(),
                                             shown_attribute(entry.version).c_str());
    const std::string told = strprintf(inventory_texts::unusable_image, repository_description_file,
                                       entry.line, attributes.c_str(), reason_text(fault));
    log_.show_error(told);
    log_.write(TAG_ERROR, told);
}

// The limit is passed twice because the text names it at two places, before the path and after the
// key.
void inventory_printer::too_many_images(const std::string& path, const std::string& key) {
    log_.write(TAG_WARNING, strprintf(inventory_texts::too_many_images, max_fw_entries,
                                      path.c_str(), key.c_str(), max_fw_entries));
}

// Callers need no check for an outcome that ends the run, since it never returns to them; the
// exception must reach the top level uncaught. Other outcomes do return, so a job that needs
// queried adapters still compares the outcome itself, as the -d mode does before it writes its
// report.
inventory take_inventory(run& run) {
    inventory_printer events(run.out, run.log);
    inventory found = build_inventory(events, run.tool, run.bus, run.repository);
    // The inventory has told why already.
    if (ends_the_run(found.outcome)) throw exit_request{exit_status::not_done};
    return found;
}

// Takes the version from value 0 of the query and the PSID from value 1, and gives a result only
// when both are there. A missing version returns before the PSID is looked at.
std::optional<shown_firmware> read_shown_firmware(const run& run, const firmware_query& query,
                                                  const std::string& address) {
    inventory_printer events(run.out, run.log);
    // A query stopped at its time limit is told once, with the version.
    const firmware_value version = take_firmware_value(query, 0, address, events, true);
    if (!version.found || !version.value) return std::nullopt;
    // The last argument is false here and true for the version: both values come from the same
    // query, and a second true would report its timeout again.
    const firmware_value psid = take_firmware_value(query, 1, address, events, false);
    if (!psid.found || !psid.value) return std::nullopt;
    return shown_firmware{*version.value, *psid.value};
}

// Names only the adapters whose query state is unreadable; those in any other state are passed
// over in silence. The result tells whether at least one was named, which the -c and -d modes turn
// into the failed status even when their own output succeeded.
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

// Builds the text once so that the console and the log say the same. It only tells: the exit
// status is left to the caller.
void tell_nothing_burnt(const event_log& log) {
    const std::string told =
        event_text(inventory_texts::damaged_repository_nothing_burnt, repository_description_file);
    log.show_error(told);
    log.write(TAG_ERROR, told);
}

}  // namespace zorbex
