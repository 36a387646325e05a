#pragma once

// The run's firmware repository: which image files exist, for which
// adapters, and which firmware version each one carries; the entries an
// adapter is offered, those that cannot be offered left out and named.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "inventory/adapter.h"
#include "inventory/inventory_events.h"
#include "inventory/repository_index.h"

namespace zorbex {

/// The repository description file, relative to the working folder.
inline constexpr const char* repository_description_file = "nic_fw/NICFWData.xml";
/// The folder that holds the images, relative to the working folder.
inline constexpr const char* repository_image_folder = "nic_fw/";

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
    /// ids (as "%04X" texts), at most max_fw_entries, in repository order.
    /// Nothing when the file cannot be opened, which is told to `events` and
    /// ends the run. A damaged one is told once, at the first call, and its
    /// entries before the damage are used. An entry that cannot be offered
    /// (fault_of) is left out; each one is told once per run.
    std::optional<std::vector<repository_entry>> entries_for(const adapter& adapter,
                                                             inventory_events& events);

    /// Waits for a reading of the file under way on its own thread, so that
    /// the process can end with nothing else running.
    void wait_for_reading();

    /// Whether the file was read and found damaged; such a run does not end
    /// with a status that tells of success.
    bool found_damaged() const { return damage_told_; }

    /// Whether an entry that matched an adapter was left out as one that
    /// cannot be offered; such a run does not end with a status that tells
    /// of success either.
    bool found_unusable_entries() const { return !unusable_told_.empty(); }

  private:
    friend class repository_prefetch;
    void start_reading();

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
