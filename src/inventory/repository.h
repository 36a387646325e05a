#pragma once

// The firmware repository description file: which image files exist, for
// which adapters, and which firmware version each one carries.

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"

namespace zorbex {

/// The repository description file, relative to the working folder.
inline constexpr const char* repository_description_file = "nic_fw/NICFWData.xml";
/// The folder that holds the images, relative to the working folder.
inline constexpr const char* repository_image_folder = "nic_fw/";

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

/// Why an entry cannot be offered; `none` for an entry that can.
enum class entry_fault {
    none,
    no_image_file,         ///< no "fwFile", or an empty one
    image_outside_folder,  ///< its "fwFile" is absolute or has a ".." part
    image_unreadable,      ///< no readable regular file of that name in the image folder
    version_not_digits,    ///< its "rom" is not three parts of digits within 32 bits
};

/// Whether an image file name stays inside the folder it is looked up in:
/// not absolute, and no part of it (between slashes) is "..".
bool image_name_stays_in_folder(std::string_view name);

/// The first reason why the entry cannot be offered, with its image looked
/// up in `image_folder` ("nic_fw/"): its image file name, then that file, then
/// its version. An entry without a "rom" can be offered (as 0.0.0).
entry_fault fault_of(const repository_entry& entry, const std::string& image_folder);

/// The key an adapter is looked up by: its vendor, device, subsystem vendor
/// and subsystem device ids as "%04X" and its PSID, joined by '-'.
std::string repository_key(const adapter& adapter);

/// The image a repository entry offers; an entry without a version offers 0.0.0.
offered_image offered_image_of(const repository_entry& entry);

/// Where the XML library found a repository file broken: its first error.
struct repository_damage {
    int line = 0;
    std::string message;  ///< the library's text, without its line end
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
    /// key, and the warning it logs when more entries match than fit.
    void collect(const std::string& key, const std::string& subsystem_vendor,
                 const std::string& subsystem_device, std::vector<repository_entry>& entries,
                 int32_t& entry_count, const event_log& log) const;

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
    static std::size_t identity_hash(const std::string& vendor_device, std::string_view psid);
};

/// Appends to `entries` (from index `entry_count` on, at most max_fw_entries in
/// all) the entries of the repository file at `path` that match the adapter
/// key `key`; "subvenid" and "subdevid" stand for the adapter's own
/// `subsystem_vendor` and `subsystem_device` texts. Advances `entry_count` per entry.
/// Returns false when the file cannot be opened or is a folder.
bool collect_repository_entries(const char* path, const std::string& key,
                                const std::string& subsystem_vendor,
                                const std::string& subsystem_device,
                                std::vector<repository_entry>& entries, int32_t& entry_count,
                                const event_log& log);

class firmware_repository;

/// While one lives, the run's repository file is read on a thread of its
/// own, so that the reading overlaps the firmware tool queries made before the
/// first adapter needs the repository. entries_for takes the result and shows
/// the reader's complaints about the file then, where reading the file at
/// that point would show them. The end of its life waits for the reading;
/// when no thread can be started, entries_for reads the file.
class repository_prefetch {
  public:
    explicit repository_prefetch(firmware_repository& repository);
    ~repository_prefetch();
    repository_prefetch(const repository_prefetch&) = delete;
    repository_prefetch& operator=(const repository_prefetch&) = delete;

  private:
    firmware_repository& repository_;
};

/// The run's repository file (repository_description_file), read once per run, at the
/// first lookup or ahead of it by a repository_prefetch, and matched from
/// memory.
class firmware_repository {
  public:
    firmware_repository() = default;
    ~firmware_repository();
    firmware_repository(const firmware_repository&) = delete;
    firmware_repository& operator=(const firmware_repository&) = delete;

    /// The entries for the adapter's repository_key and its own subsystem
    /// ids (as "%04X" texts), at most max_fw_entries, in repository order. A
    /// repository file that cannot be opened is fatal: at the first call
    /// standard error and the event log say so and the run ends with status 1.
    /// A damaged one is said once, at the first call, and its entries before
    /// the damage are used. An entry that cannot be offered (fault_of) is left
    /// out; each one is named once per run, on standard error and in the log.
    std::vector<repository_entry> entries_for(const adapter& adapter, const event_log& log);

    /// Waits for a reading of the file under way on its own thread, so that
    /// the process can end with nothing else running.
    void wait_for_reading();

    /// Whether the file was read and found damaged; such a run does not end
    /// with a status that tells of success.
    bool found_damaged() const { return damage_told_; }

    /// Says, on standard error and in the log, that a mode that burns burnt
    /// nothing because the file was found damaged: a file cut short may have
    /// lost its newest images.
    void tell_nothing_burnt(const event_log& log) const;

    /// Whether an entry that matched an adapter was left out as one that
    /// cannot be offered; such a run does not end with a status that tells
    /// of success either.
    bool found_unusable_entries() const { return !unusable_told_.empty(); }

  private:
    friend class repository_prefetch;
    void start_reading();
    /// Names an entry that is not offered, on standard error and in the log.
    static void tell_unusable_entry(const repository_entry& entry, entry_fault fault,
                                    const event_log& log);

    bool read_ = false;                      ///< `index_` holds the outcome of the reading
    std::optional<repository_index> index_;  ///< nothing: the file cannot be opened
    std::string complaints_;                 ///< what the reader said, not shown yet
    bool damage_told_ = false;               ///< a damaged file was reported
    std::exception_ptr failure_;             ///< what the reading thread threw
    std::thread reading_;
    /// The unusable entries named so far: place, image file and version.
    std::set<std::tuple<std::size_t, text, text>> unusable_told_;
};

}  // namespace zorbex
