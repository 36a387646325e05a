// The repository description file, as collect_repository_entries reads it
// for one adapter: whatever the file holds, no entry beyond the table, only
// entries whose key is the adapter's, and appending from a later index
// keeps the same entries in the same order. A damaged file names a line and
// the library's message without its line end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fuzz_support.h"
#include "inventory/repository.h"
#include "jobs/inventory_printer.h"
#include "support/text_format.h"

namespace {

using zorbex_fuzz::check;

const std::string adapter_key = "15B3-1017-15B3-0006-MT_0000000008";
const std::string sub_vendor = "15B3";
const std::string sub_device = "0006";

bool same_entry(const zorbex::repository_entry& a, const zorbex::repository_entry& b) {
    return a.name == b.name && a.vendor_id == b.vendor_id && a.device_id == b.device_id &&
           a.subsystem_vendor_id == b.subsystem_vendor_id &&
           a.subsystem_device_id == b.subsystem_device_id && a.version == b.version &&
           a.image_file == b.image_file && a.psid == b.psid;
}

bool is_empty(const zorbex::repository_entry& e) {
    return same_entry(e, zorbex::repository_entry{});
}

/// Reads the file into a fresh table from index `first` on.
int32_t collect(const std::string& path, int32_t first,
                std::vector<zorbex::repository_entry>& table) {
    zorbex_fuzz::quiet_xml_library();
    table.assign(zorbex::max_fw_entries, zorbex::repository_entry{});
    int32_t count = first;
    const zorbex::console quiet(true);
    const zorbex::event_log no_log;
    zorbex::inventory_printer events(quiet, no_log);
    check(zorbex::collect_repository_entries(path.c_str(), adapter_key, sub_vendor, sub_device,
                                             table, count, events),
          "an existing repository file could not be read");
    check(table.size() == static_cast<std::size_t>(zorbex::max_fw_entries),
          "the entry table changed its size");
    check(count >= first && count <= zorbex::max_fw_entries, "entry count beyond the table");
    // A "rom" or "fwFile" before the first match belongs to the entry before it.
    for (int32_t i = 0; i < first; ++i) {
        zorbex::repository_entry e = table[i];
        if (i == first - 1) e.version = e.image_file = std::nullopt;
        check(is_empty(e), "an entry before the first index was written");
    }
    for (int32_t i = count; i < zorbex::max_fw_entries; ++i)
        check(is_empty(table[i]), "an entry beyond the count was written");
    for (int32_t i = first; i < count; ++i) {
        const zorbex::repository_entry& e = table[i];
        check(
            e.vendor_id && e.device_id && e.subsystem_vendor_id && e.subsystem_device_id && e.psid,
            "a kept entry lacks part of its key");
        check(zorbex::strprintf("%4s-%4s-%4s-%4s-%s", e.vendor_id->c_str(), e.device_id->c_str(),
                                e.subsystem_vendor_id->c_str(), e.subsystem_device_id->c_str(),
                                e.psid->c_str()) == adapter_key,
              "a kept entry does not match the adapter");
        check(*e.subsystem_vendor_id == sub_vendor && *e.subsystem_device_id == sub_device,
              "a kept entry holds the repository's own subsystem ids");
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = zorbex_fuzz::input_file(data, size, "NICFWData.xml");

    std::vector<zorbex::repository_entry> whole, tail;
    const int32_t count = collect(path, 0, whole);
    // Three places left: the first three matches, exactly as a fresh read keeps them.
    const int32_t first = zorbex::max_fw_entries - 3;
    const int32_t tail_count = collect(path, first, tail);
    check(tail_count - first == std::min(count, 3), "a later start keeps other matches");
    for (int32_t i = first; i < tail_count; ++i)
        check(same_entry(tail[i], whole[i - first]), "a later start changes an entry");

    zorbex_fuzz::quiet_xml_library();
    const std::optional<zorbex::repository_index> index =
        zorbex::repository_index::load(path.c_str());
    check(index.has_value(), "an existing repository file could not be loaded");
    if (const std::optional<zorbex::repository_damage>& damage = index->damage()) {
        check(damage->line >= 0, "a damage before the first line");
        check(damage->message.empty() ||
                  (damage->message.back() != '\n' && damage->message.back() != '\r'),
              "the damage message keeps its line end");
    }
    return 0;
}
