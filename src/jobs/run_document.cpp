/*
 * Turns a finished or early-ended run into a JSON tree, and that tree into text. run_document
 * walks the run's adapters, pairs each with a result of the same address and lets adapter_of build
 * its entry, with burn_of adding the burn if there was one. The run is only read, so the document
 * shows its records as they stand at the call.
 */
#include "jobs/run_document.h"

#include <unistd.h>

#include "jobs/discovery/report_writer.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// A text, or null when it is empty.
json_value text_or_null(const std::string& text) {
    return text.empty() ? json_value() : json_value(text);
}

// Masks to the low 16 bits, so the text has exactly four lower-case digits even for a negative
// value: 0x2b gives "002b" and -1 gives "ffff", not "ffffffff".
json_value hex4(int32_t value) {
    return json_value(strprintf("%04x", static_cast<unsigned>(value) & 0xFFFFu));
}

// The texts that can be missing, such as the hash of an unreadable image or the version after a
// failed burn, become null; the others are written as they are.
json_value burn_of(const burn_facts& burn) {
    return json_value::new_object()
        .set("image", burn.image_path)
        .set("sha256", text_or_null(burn.image_sha256))
        .set("version_before", text_or_null(burn.version_before))
        .set("version_target", burn.target_version)
        .set("version_after", text_or_null(burn.version_after))
        .set("running_after", text_or_null(burn.running_after))
        .set("started", burn.started_utc)
        .set("duration_ms", static_cast<long long>(burn.duration_ms));
}

/// One adapter. Its identity (PCI ids) is known once it was read, or from
/// the report under -u; its firmware once it was read.
json_value adapter_of(const options& opts, const adapter& adapter, const adapter_result* result) {
    // Decides between values and nulls below: an unread adapter keeps its entry, but its installed
    // and running versions are null.
    const bool read = adapter.is_read();
    json_value pci_ids;
    if (read || opts.apply_report)
        pci_ids = json_value::new_object()
                      .set("vendor", hex4(adapter.vendor_id))
                      .set("device", hex4(adapter.device_id))
                      .set("subsystem_vendor", hex4(adapter.subsystem_vendor_id))
                      .set("subsystem_device", hex4(adapter.subsystem_device_id));
    // Stays an empty array, not null, when the adapter has no images; otherwise the highest
    // version comes last.
    json_value offered = json_value::new_array();
    for (const firmware_version& version : versions_lowest_first(adapter.images))
        offered.push(version.text());

    json_value entry = json_value::new_object();
    entry.set("address", adapter.bus_address.value_or(""))
        .set("product", json_value::text_or_null(adapter.product_name))
        .set("pci_ids", std::move(pci_ids))
        .set("psid", json_value::text_or_null(adapter.psid))
        .set("read", read)
        .set("installed_version",
             read ? json_value(adapter.installed_version.text()) : json_value())
        .set("running_version",
             read ? json_value::text_or_null(adapter.running_version) : json_value())
        .set("offered_versions", std::move(offered));
    if (opts.discover && read) entry.set("recommended_action", recommended_action(adapter));
    // Without a result the three keys are absent altogether. With one, "burn" is still present and
    // is null when the tool was never started for the adapter.
    if (result != nullptr) {
        entry.set("outcome", outcome_word(result->kind))
            .set("reason", result->outcome)
            .set("burn", result->burn ? burn_of(*result->burn) : json_value());
    }
    return entry;
}

}  // namespace

const char* lock_word(lock_outcome lock) {
    switch (lock) {
        case lock_outcome::taken:
            return "taken";
        case lock_outcome::busy:
            return "busy";
        case lock_outcome::refused:
            return "refused";
        case lock_outcome::not_reached:
            return "not_reached";
    }
    return "not_reached";
}

json_value run_document(const options& opts, const run* current,
                        const std::vector<std::string>& errors, const run_ending& ending) {
    json_value adapters = json_value::new_array();
    // With no run the array stays empty, so "adapters" is in the document either way.
    if (current != nullptr) {
        // Each result belongs to the first adapter of its address that has
        // none yet.
        std::vector<bool> result_taken(current->results.size(), false);
        // Two adapters may share an address. With results A, A the first adapter takes index 0 and
        // marks it, and the second then takes index 1; without the marks both would show the first
        // result.
        for (const adapter& adapter : current->adapters) {
            // Under -u every device of the report is listed, whoever made it.
            if (!opts.apply_report && !adapter.of_the_maker()) continue;
            const adapter_result* result = nullptr;
            for (std::size_t i = 0; i < current->results.size(); ++i) {
                // An adapter without a bus address equals no result's address, not even an empty
                // one, and so gets no outcome.
                if (result_taken[i] || current->results[i].address != adapter.bus_address) continue;
                result_taken[i] = true;
                result = &current->results[i];
                break;
            }
            adapters.push(adapter_of(opts, adapter, result));
        }
    }
    json_value error_lines = json_value::new_array();
    for (const std::string& line : errors) error_lines.push(line);

    json_value document = json_value::new_object();
    document.set("format_version", run_document_format_version)
        .set("zorbex_version", ZORBEX_VERSION)
        .set("host", ending.host)
        .set("mode", opts.traits().word)
        .set("exit_status", exit_code(ending.status))
        .set("lock", lock_word(ending.lock));
    // The path matters only to the modes that write or apply a report; in the others the key is
    // left out.
    if (opts.discover || opts.apply_report) document.set("report", opts.report_path);
    document.set("adapters", std::move(adapters)).set("errors", std::move(error_lines));
    return document;
}

std::string run_document_text(const json_value& document) {
    return document.dump(2) + "\n";
}

}  // namespace zorbex
