#include "jobs/discovery/report_reader.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter_query.h"
#include "inventory/repository.h"
#include "inventory/version.h"
#include "jobs/burn.h"
#include "jobs/burn_batch.h"
#include "jobs/discovery/discovery_texts.h"
#include "jobs/discovery/image_name_lookup.h"
#include "jobs/discovery/report_format.h"
#include "jobs/discovery/report_parser.h"
#include "jobs/exit_request.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "jobs/run.h"
#include "jobs/run_summary.h"
#include "support/fd_io.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// Images of this family carry a per-adapter name that getmlnxinfo knows.
constexpr std::string_view per_adapter_image_family = "Veskari";

/// The vendor id of the adapters this program burns.
constexpr int32_t maker_vendor_id = 0x15B3;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

/// Both texts name the same version; a text that is not a version names none.
bool same_version(const std::string& a, const std::string& b) {
    const std::optional<firmware_version> first = firmware_version::read(a);
    return first && first == firmware_version::read(b);
}

/// The first of the device's entries, in repository order, that carries the
/// version the report names; nothing when none does.
std::optional<std::size_t> entry_of_version(const std::vector<repository_entry>& entries,
                                            const std::string& version) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].version && same_version(*entries[i].version, version)) return i;
    return std::nullopt;
}

/// What the PCI bus shows at the device's address when it is not the Mellanox
/// function with the report's vendor, device and subsystem ids; nothing when
/// it is.
std::optional<std::string> pci_function_mismatch(const pci_bus& bus, const report_device& record) {
    const std::string& address = *record.bus_address;
    const std::optional<pci_identity> shown = bus.read_identity(address);
    if (!shown) return std::string(discovery_texts::bus_shows_nothing);
    const auto [vendor, device, subsystem_vendor, subsystem_device] = *shown;
    if (vendor == maker_vendor_id && vendor == record.vendor_id && device == record.device_id &&
        subsystem_vendor == record.subsystem_vendor_id &&
        subsystem_device == record.subsystem_device_id)
        return std::nullopt;
    return strprintf(discovery_texts::bus_shows_identity, vendor, device, subsystem_vendor,
                     subsystem_device) +
           (vendor == maker_vendor_id ? "" : discovery_texts::not_of_the_maker);
}

/// The last look at the adapter before its burn, taken once shutdown is held
/// off: the function at the address must be the adapter the report
/// describes, its PSID the report's, and its firmware the one the report was
/// made with, so that a report applied again, to another board or after the
/// adapter changed, burns nothing that nobody reviewed. A report made without
/// the installed version ("n/a") is burnt on any installed version.
/// What the last look found, for the run's summary: the installed version
/// when it was read (and the running one, when the tool shows one), and why
/// it refused the burn.
struct adapter_look {
    std::string installed;
    text running;
    text base_guid;
    text base_mac;
    std::string refusal;
};

/// The look, from the query `made_before` when given (a query made just
/// before, beside those of other adapters), else from one made now.
burn_verdict look_at_adapter(const run& run, const report_device& record, adapter_look& seen,
                             const firmware_query* made_before) {
    const event_log& log = run.log;
    const std::string& address = *record.bus_address;
    const auto not_the_adapter = [&](const std::string& reported, const std::string& shown) {
        log.error(event_text(discovery_texts::not_the_reported_adapter_event, address.c_str(),
                             reported.c_str(), shown.c_str()));
        seen.refusal = discovery_texts::not_the_adapter_result;
        return burn_verdict::refused;
    };
    if (std::optional<std::string> shown = pci_function_mismatch(run.bus, record))
        return not_the_adapter(
            strprintf(discovery_texts::reported_identity, record.vendor_id, record.device_id,
                      record.subsystem_vendor_id, record.subsystem_device_id),
            *shown);

    const firmware_query query =
        made_before != nullptr ? *made_before : run_firmware_query(run.tool, address);
    const std::optional<shown_firmware> shown = read_shown_firmware(run, query, address);
    if (!shown || !firmware_version::read(shown->version)) {
        log.error(event_text(discovery_texts::installed_unreadable_event, address.c_str()));
        seen.refusal = discovery_texts::unreadable_result;
        return burn_verdict::refused;
    }
    const std::string& installed = shown->version;
    seen.installed = installed;
    seen.running = running_version_of(query, 2);
    seen.base_guid = shown_value_of(query, 3);
    seen.base_mac = shown_value_of(query, 4);
    const std::string& reported_psid = record.psid.value_or("");
    if (shown->psid != reported_psid)
        return not_the_adapter(strprintf(discovery_texts::reported_psid, reported_psid.c_str()),
                               strprintf(discovery_texts::adapter_shows_psid, shown->psid.c_str()));

    const report_firmware& firmware = record.firmware;
    if (firmware.active_version == report::not_available) return burn_verdict::burn;
    if (same_version(installed, firmware.active_version)) return burn_verdict::burn;
    if (firmware.changes_version && same_version(installed, firmware.version)) {
        log.write(TAG_INFO, event_text(discovery_texts::already_done_event, address.c_str(),
                                       firmware.version.c_str()));
        return burn_verdict::nothing_to_do;
    }
    log.error(event_text(discovery_texts::stale_report_event, address.c_str(),
                         firmware.active_version.c_str(), installed.c_str()));
    seen.refusal = discovery_texts::stale_result;
    return burn_verdict::refused;
}

/// The address of the first device that an earlier device of the report
/// names too. The addresses are canonical, so equal texts are one function.
std::optional<std::string> repeated_address(const std::vector<report_device>& devices) {
    std::set<std::string> seen;
    for (const report_device& record : devices)
        if (!seen.insert(*record.bus_address).second) return record.bus_address;
    return std::nullopt;
}

/// Applying a report device by device, and what was done with each device,
/// for the summary the log gets at the end.
class report_application {
  public:
    report_application(run& run, std::vector<report_device>& devices)
        : run_(run), log_(run.log), devices_(devices) {
        if (run.opts.traits().burns_side_by_side) batch_.emplace(run, burns_at_once_setting());
    }

    /// As apply_report.
    exit_status apply();

  private:
    /// Looks every device up in the repository, before anything is burnt;
    /// false (said so) when the repository is damaged.
    bool look_up_devices();
    /// Applies the report to device `i`; the run's status when it ends there.
    std::optional<exit_status> apply_to_device(std::size_t i);
    /// The entry the device takes: a device left alone keeps its first
    /// entry, one to burn takes the entry of the version the report names.
    /// Nothing (the device failed) when there is none of that version.
    std::optional<std::size_t> entry_for_device(const report_device& record,
                                                const std::vector<repository_entry>& entries);
    /// Burns the selected device `i` after the last look at it, and records
    /// what came of it; in the batch, when its burn has ended.
    void burn_device(std::size_t i, report_device& record);
    /// Records what came of the burn of device `i`.
    void record_burn(std::size_t i, report_device& record, const adapter_look& seen,
                     burn_verdict verdict, int32_t burn);
    /// Runs the burns of the batch, when there is one.
    void burn_batch_now() {
        if (batch_) batch_->burn_all();
    }
    /// Records the devices from `first` on as not reached.
    void record_not_reached(std::size_t first);

    /// Records the result of the device at hand.
    void done(std::string outcome, adapter_outcome kind = adapter_outcome::skipped);
    /// Records the device at hand as failed, for `why`.
    void device_failed(const report_device& record, const std::string& why,
                       adapter_outcome kind = adapter_outcome::failed);

    run& run_;
    const event_log& log_;
    std::vector<report_device>& devices_;
    std::vector<std::vector<repository_entry>> entries_of_;
    int32_t failed_devices_ = 0;
    // A device whose action asks for a burn and that was not brought to the
    // report's version fails the run, whatever the other devices did.
    bool asked_burn_not_done_ = false;
    adapter_result result_;  ///< the device at hand
    /// Where the result of the device at hand goes in run.results, when it
    /// has its place already (a burn of the batch); else it is appended.
    std::optional<std::size_t> slot_;
    /// The burns side by side, where nobody watches.
    std::optional<burn_batch> batch_;
};

void report_application::done(std::string outcome, adapter_outcome kind) {
    result_.outcome = std::move(outcome);
    result_.kind = kind;
    if (slot_)
        run_.results[*slot_] = std::move(result_);
    else
        run_.results.push_back(std::move(result_));
}

void report_application::device_failed(const report_device& record, const std::string& why,
                                       adapter_outcome kind) {
    ++failed_devices_;
    if (record.selected) asked_burn_not_done_ = true;
    done(discovery_texts::failed_result + why, kind);
}

bool report_application::look_up_devices() {
    // A repository cut short may have lost the very images the report names:
    // every device is looked up before anything is burnt.
    inventory_printer events(run_.out, log_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        std::optional<std::vector<repository_entry>> entries =
            run_.repository.entries_for(devices_[i], events);
        // The repository has told why already.
        if (!entries) throw exit_request{exit_status::not_done};
        entries_of_.push_back(std::move(*entries));
        // What the repository offers the device, as the run's record of it.
        for (const repository_entry& offered : entries_of_.back())
            run_.adapters[i].images.push_back(offered_image_of(offered));
    }
    if (run_.repository.found_damaged()) {
        tell_nothing_burnt(log_);
        return false;
    }
    return true;
}

exit_status report_application::apply() {
    if (!look_up_devices()) return exit_status::failed;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (batch_) batch_->begin_adapter();
        if (const std::optional<exit_status> ended = apply_to_device(i)) return *ended;
    }
    burn_batch_now();
    if (run_.burns.interruption.signal_number != 0) {
        // The summary comes before the event that says why the run stops.
        summarize_run(run_, false);
        return *stop_after_interrupted_burn(run_);
    }
    summarize_run(run_, false);

    if (failed_devices_ >= static_cast<int32_t>(devices_.size())) {
        log_.error(discovery_texts::nothing_applied_event);
        return exit_status::failed;
    }
    return asked_burn_not_done_ ? exit_status::failed : exit_status::success;
}

std::optional<std::size_t> report_application::entry_for_device(
    const report_device& record, const std::vector<repository_entry>& entries) {
    if (!record.selected) return 0;
    const std::optional<std::size_t> of_version =
        entry_of_version(entries, record.firmware.version);
    if (!of_version) {
        log_.error(event_text(discovery_texts::no_image_of_version_event,
                              repository_description_file, record.firmware.version.c_str(),
                              record.bus_address->c_str()));
        device_failed(record,
                      discovery_texts::no_image_of_version_result + record.firmware.version);
    }
    return of_version;
}

std::optional<exit_status> report_application::apply_to_device(std::size_t i) {
    report_device& record = devices_[i];
    const std::vector<repository_entry>& entries = entries_of_[i];
    const std::string& address = *record.bus_address;
    result_ = adapter_result();
    result_.address = address;
    result_.product = record.product_name.value_or("");
    result_.before = record.firmware.active_version;
    if (result_.before == report::not_available) result_.before.clear();
    if (entries.empty()) {
        if (record.selected)
            log_.error(event_text(discovery_texts::unknown_to_repository_event,
                                  repository_description_file, address.c_str(),
                                  repository_key(record).c_str()));
        device_failed(record, discovery_texts::unknown_result);
        return std::nullopt;
    }
    const std::optional<std::size_t> entry = entry_for_device(record, entries);
    if (!entry) return std::nullopt;
    // The one image the burn takes; its version is the one the burn's events name.
    record.images = {offered_image_of(entries[*entry])};
    text& image_file = record.images.front().file;

    if (contains(image_file.value_or(""), per_adapter_image_family)) {
        image_name_lookup named = look_up_image_name(address, log_);
        if (named.status != 0) {
            log_.error(discovery_texts::no_image_name_event);
            done(discovery_texts::no_image_name_result, adapter_outcome::failed);
            // The burns queued before this device are not left undone.
            burn_batch_now();
            summarize_run(run_, false);
            return exit_status::failed;
        }
        image_file = std::move(named.image);
        // The name comes from outside the repository: it too must name
        // an image inside the image folder to be burnt.
        if (record.selected && !image_name_stays_in_folder(image_file.value_or(""))) {
            log_.error(event_text(discovery_texts::image_name_outside_event,
                                  image_file.value_or("").c_str(), address.c_str(),
                                  repository_image_folder));
            device_failed(record, discovery_texts::image_name_outside_result,
                          adapter_outcome::refused);
            return std::nullopt;
        }
    }

    if (!record.selected) {
        done(discovery_texts::left_alone_result);
        return std::nullopt;
    }
    burn_device(i, record);
    if (run_.burns.interruption.signal_number == 0) return std::nullopt;
    // The summary comes before the event that says why the run stops.
    record_not_reached(i + 1);
    summarize_run(run_, false);
    return *stop_after_interrupted_burn(run_);
}

void report_application::burn_device(std::size_t i, report_device& record) {
    // What the last look saw lasts until the burn's end is recorded.
    auto seen = std::make_shared<adapter_look>();
    // The one image the report names.
    const offered_image& image = record.images.front();
    const burn_target target{.image_file = image.file.value_or(""),
                             .version = image.version,
                             .mac_text = record.mac_address.value_or(""),
                             .quiet_tool = run_.opts.traits().quiet_tool};
    auto verdict = std::make_shared<burn_verdict>(burn_verdict::burn);
    auto look = [this, &record, seen, verdict](const firmware_query* made_before) {
        *seen = adapter_look();
        *verdict = look_at_adapter(run_, record, *seen, made_before);
        // The burn starts from what the last look saw installed.
        if (std::optional<firmware_version> installed = firmware_version::read(seen->installed))
            record.installed_version = *installed;
        record.base_guid = seen->base_guid;
        record.base_mac = seen->base_mac;
        return *verdict;
    };
    if (!batch_) {
        const int32_t burn = burn_image(run_, record, target, [&look] { return look(nullptr); });
        record_burn(i, record, *seen, *verdict, burn);
        return;
    }
    const std::size_t slot = run_.results.size();
    run_.results.push_back(result_);
    // The look queries the adapter unless the PCI bus shows another function.
    const query_look last_look{
        .queries = [this, &record] { return !pci_function_mismatch(run_.bus, record); },
        .take = look};
    batch_->add_burn(record, target, last_look,
                     [this, i, &record, seen, slot](const batch_burn_end& end) {
                         result_ = run_.results[slot];
                         slot_ = slot;
                         if (end.result)
                             record_burn(i, record, *seen, end.verdict, *end.result);
                         else
                             done(discovery_texts::not_reached_result);
                         slot_.reset();
                     });
}

void report_application::record_burn(std::size_t i, report_device& record, const adapter_look& seen,
                                     burn_verdict verdict, int32_t burn) {
    if (!seen.installed.empty()) {
        result_.before = seen.installed;
        // What the last look read is what the run knows of the adapter.
        adapter& looked_at = run_.adapters[i];
        looked_at.installed_version = *firmware_version::read(seen.installed);
        looked_at.running_version = seen.running;
        looked_at.query = query_state::read;
    }
    result_.burn = run_.burns.last_burn;
    if (verdict == burn_verdict::nothing_to_do) {
        done(discovery_texts::current_result, adapter_outcome::current);
    } else if (verdict == burn_verdict::refused) {
        device_failed(record, seen.refusal, adapter_outcome::refused);
    } else if (burn != 0) {
        device_failed(record, run_.burns.last_failure);
    } else {
        result_.after = record.firmware.version;
        done(discovery_texts::burnt_result, adapter_outcome::burnt);
    }
}

void report_application::record_not_reached(std::size_t first) {
    for (std::size_t later = first; later < devices_.size(); ++later) {
        result_ = adapter_result();
        result_.address = *devices_[later].bus_address;
        result_.product = devices_[later].product_name.value_or("");
        done(discovery_texts::not_reached_result);
    }
}

/// Looks every device up in the repository, then burns those selected with
/// the image of the version the report names, each after the last look at
/// its adapter. A device counts as failed when the repository does not know
/// it or lacks that version, when the last look refuses it, or when its own
/// burn fails; an adapter already at the version counts as done. Returns 2
/// when the repository is damaged (nothing is burnt), when a device whose
/// action asks for a burn was not brought to the report's version, or when
/// every device failed; otherwise 0.
exit_status apply_report(run& run, std::vector<report_device>& devices) {
    return report_application(run, devices).apply();
}

}  // namespace

exit_status apply_discovery_report(run& run) {
    open_run_log(run);
    const event_log& log = run.log;
    const std::string& path = run.opts.report_path;
    report_reading reading = read_report_file(path);
    if (reading.refusal) {
        if (reading.refusal->line.empty()) {
            log.error(reading.refusal->event);
        } else {
            log.write(TAG_ERROR, reading.refusal->event);
            log.show_error(reading.refusal->line);
        }
        return exit_status::failed;
    }
    // One adapter burnt twice in a run would be burnt again on what the
    // first burn left, which nobody reviewed.
    if (std::optional<std::string> repeated = repeated_address(reading.devices)) {
        log.write(TAG_ERROR, event_text(discovery_texts::repeated_device_event, path.c_str(),
                                        repeated->c_str()));
        log.show_error(event_text(discovery_texts::repeated_device, path, *repeated));
        return exit_status::failed;
    }
    // The run's adapters are the report's devices, in its order, with what
    // the run learns of each: none counts as read until the last look has
    // read it.
    run.adapters.assign(reading.devices.begin(), reading.devices.end());
    for (adapter& device : run.adapters) device.query = query_state::not_asked;
    return apply_report(run, reading.devices);
}

}  // namespace zorbex
