#pragma once

// A working folder of its own for an in-process test: the program works in
// its current folder (the repository, the event log), writes its burn
// history where ZORBEX_HISTORY says and asks the system bus for a shutdown
// inhibitor. The folder holds a repository of one image; the history goes
// into it and the system bus is one that is not there.

#include <filesystem>
#include <string>

#include "console/console.h"

namespace zorbex::inprocess {

/// The repository's one image and the adapter it is for.
inline constexpr const char* image_file = "fw-16.35.2000.bin";
inline constexpr const char* image_version = "16.35.2000";
inline constexpr const char* image_psid = "MT_0000000008";
inline constexpr const char* image_product = "Dual-port 100GbE adapter";

class scratch_folder {
  public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// An event log writing to events.log here; `errors` gets what it shows.
    event_log open_log(error_record* errors = nullptr) const;
    /// What the event log got, each line's time taken out ("TAG text"): the
    /// one open_log writes, or the named one here (the run's own,
    /// event_log_name).
    std::string events(const std::string& log_file = "events.log") const;
    /// What the burn history got.
    std::string history() const;

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

/// The whole text of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

}  // namespace zorbex::inprocess
