#pragma once

// The repository description file read once into memory and indexed, and one
// adapter's entries found from it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/adapter.h"
#include "inventory/inventory_events.h"
#include "inventory/repository_file.h"

namespace zorbex {

/// One repository entry, all texts owned copies.
struct repository_entry {
    text name;
    text vendor_id;
    text device_id;
    text subsystem_vendor_id;
    text subsystem_device_id;
    text version;
    text image_file;
    text psid;
    /// The line of the element that made the entry; 0 when unknown.
    int line = 0;
    /// The entry's place in the file (its "subdevid"), the same for every
    /// adapter that takes it.
    std::size_t origin = SIZE_MAX;
};

/// A repository file read once: the attributes that the matching looks at, in
/// the order the reader gave them, and an index of the places where an entry
/// can be appended (each element's first "subdevid") by the identity in force
/// there. One adapter's entries are then found from memory, visiting only the
/// places that match it, with exactly the result of reading the file for it.
class repository_index {
  public:
    /// Reads the file at `path` to its end, or to where the reader stops on a
    /// damaged document. Nothing when the file cannot be opened or is a folder.
    /// What the library says about a damaged document is kept in damage(), not
    /// shown; anything else it says goes out on its message channel as usual.
    static std::optional<repository_index> load(const char* path);

    /// The library's first error when the reader stopped at one, nothing when
    /// it read the document to its end.
    const std::optional<repository_damage>& damage() const { return damage_; }

    /// What collect_repository_entries appends and counts for this adapter
    /// key, and what it tells `events` when more entries match than fit.
    void collect(const std::string& key, const std::string& subsystem_vendor,
                 const std::string& subsystem_device, std::vector<repository_entry>& entries,
                 int32_t& entry_count, inventory_events& events) const;

  private:
    /// The attributes that mean something, name to psid in the order of the
    /// identity a place records.
    enum field : uint8_t { name, vendor, device, sub_vendor, psid, sub_device, rom, image };
    static constexpr int identity_fields = 5;
    static constexpr std::size_t none = SIZE_MAX;

    struct event {
        std::size_t offset = 0;  ///< the value, in values_
        uint32_t length = 0;
        bool has_value = false;  ///< the reader gave a value
        field kind = name;
    };

    /// An element's first "subdevid": where an entry may be appended.
    struct place {
        std::size_t at = 0;   ///< its event
        std::size_t end = 0;  ///< one past the last event of its element
        /// Per field from name to psid, the latest event of that field before
        /// `at` that every adapter takes (one before the first "subdevid" of
        /// its element), or none.
        std::size_t latest[identity_fields] = {none, none, none, none, none};
        int line = 0;  ///< the element's line in the file
    };

    class adapter_walk;
    friend class firmware_repository;

    std::string path_;
    std::optional<repository_damage> damage_;
    std::string values_;
    // Deques: they grow without moving what they hold, so that a large file
    // never needs room for two copies.
    std::deque<event> events_;
    std::deque<place> places_;
    /// The "rom" and "fwFile" events that every adapter takes, in file order.
    std::vector<std::size_t> taken_roms_, taken_images_;
    /// (identity hash, place) for each place whose identity is whole, sorted.
    std::vector<std::pair<std::size_t, std::size_t>> by_identity_;

    text value(std::size_t event_index) const;
    /// The field an attribute of this name gives, nothing for one that means nothing.
    static std::optional<field> field_named(const char* attribute);
    /// The reader's attributes that mean something, in its order, as events.
    void read_events(repository_file_reader& reader);
    /// Appends the event of the reader's current attribute, of field `kind`;
    /// its index.
    std::size_t add_event(field kind, repository_file_reader& reader);
    /// Records the event `at`, before its element's first "subdevid" or that
    /// one itself, which every adapter takes; `latest` is the identity in
    /// force. True when it was that "subdevid": a new place.
    bool record_shared_event(std::size_t at, long element_line,
                             std::size_t (&latest)[identity_fields]);
    /// The places whose identity is whole, by its hash.
    void index_places_by_identity();
    static std::size_t identity_hash(const std::string& vendor_device, std::string_view psid);
};

/// Appends to `entries` (from index `entry_count` on, at most max_fw_entries in
/// all) the entries of the repository file at `path` that match the adapter
/// key `key`; "subvenid" and "subdevid" stand for the adapter's own
/// `subsystem_vendor` and `subsystem_device` texts. Advances `entry_count` per entry.
/// More matching entries than fit are told to `events` (too_many_images).
/// Returns false when the file cannot be opened or is a folder.
bool collect_repository_entries(const char* path, const std::string& key,
                                const std::string& subsystem_vendor,
                                const std::string& subsystem_device,
                                std::vector<repository_entry>& entries, int32_t& entry_count,
                                inventory_events& events);

}  // namespace zorbex
