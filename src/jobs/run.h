#pragma once

// One run of the program as a value: what the command line asked for, the
// firmware tool the boot mode picked, the console and the event log, the
// repository and the adapters. The dispatch makes one and hands it to the job
// it runs; nothing of a run lives anywhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"
#include "inventory/repository.h"

namespace zorbex {

/// The options of the command line.
struct options {
    bool show_installed = false;  ///< -c: the installed-firmware report
    bool silent = false;          ///< -s: no questions, no console output
    bool force = false;           ///< -F, -f: with -s, also burn adapters that are up to date
    bool plain_upgrade = false;   ///< -p: the upgrade, as without options
    bool yes = false;             ///< -y: every question answered yes
    bool discover = false;        ///< -d: write the discovery report
    bool apply_report = false;    ///< -u: apply a discovery report
    /// -d's report to write, or -u's report to apply.
    std::string report_path;
    /// --json: the run ends with its JSON document on standard output and
    /// nothing else there.
    bool json = false;

    /// -s, -d, -u and --json show nothing on the console.
    bool quiet() const { return silent || discover || apply_report || json; }

    /// -s and no other option: only such a run skips an up-to-date adapter.
    bool plain_silent() const {
        return silent && !show_installed && !force && !plain_upgrade && !yes && !discover &&
               !apply_report;
    }

    bool operator==(const options&) const = default;
};

/// The default discovery report, when the command line names none.
inline constexpr const char* default_report_path = "nicdiscovery.xml";

/// The first burn during which a signal arrived that would have ended the
/// run; the run stops after it.
struct interrupted_burn {
    int signal_number = 0;  ///< 0: no burn was interrupted
    std::string bus;
    bool failed = false;
    bool started = true;  ///< false: the signal came before the tool was started
};

/// What the run did with an adapter, in one word: the run's JSON document
/// and the burn history say it so.
enum class adapter_outcome {
    burnt,     ///< burnt, and the adapter showed the image's version afterwards
    current,   ///< already at the version it was to get: nothing burnt
    skipped,   ///< left alone: answered no, not offered, no image, not reached
    not_read,  ///< its firmware version or PSID could not be read
    failed,    ///< a burn, or what it needed, failed
    refused,   ///< not burnt because what it was to be burnt from did not hold
};

/// The outcome as the JSON document and the history write it: "burnt",
/// "current", "skipped", "not read", "failed", "refused".
const char* outcome_word(adapter_outcome outcome);

/// One burn that was started: what went in and what the adapter showed after.
struct burn_facts {
    std::string image_path;    ///< as the tool was given it, "./nic_fw/fw.bin"
    std::string image_sha256;  ///< lower-case hex; empty when the image could not be read
    std::string version_before;
    std::string target_version;
    /// What the query after the burn showed as "FW Version"; empty when the
    /// tool failed or the query gave no version.
    std::string version_after;
    /// The "FW Version(Running)" the query after the burn showed; empty when none.
    std::string running_after;
    std::int64_t duration_ms = 0;  ///< from the tool's start to its end
    std::string started_utc;       ///< "2026-12-19T07:30:00Z"
};

/// What the run did with one adapter of the maker, for the summary at its end.
struct adapter_result {
    std::string address;
    std::string product;
    std::string before;  ///< the installed version; empty when it could not be read
    std::string after;   ///< the version burnt; empty when nothing was burnt
    std::string outcome;
    adapter_outcome kind = adapter_outcome::skipped;
    /// Set once the tool was started for the adapter.
    std::optional<burn_facts> burn;
};

/// What the run's burns did so far.
struct burn_record {
    bool any_failed = false;
    bool any_flashed = false;
    /// The "be patient" event is logged before the first burn only.
    bool patience_shown = false;
    /// The missing shutdown inhibitor is logged once per run, not per burn.
    bool inhibitor_warning_logged = false;
    /// Why the last burn that failed did, in a few words for the summary.
    std::string last_failure;
    /// The last burn_image call's burn, when it started the tool.
    std::optional<burn_facts> last_burn;
    interrupted_burn interruption;
};

struct run {
    run(options opts, secure_boot boot, int lock_fd)
        : opts(std::move(opts)),
          tool(firmware_tool::for_boot(boot)),
          out(this->opts.quiet()),
          lock_fd(lock_fd) {}

    options opts;
    firmware_tool tool;
    console out;
    /// Writes nothing until the job opens it (open_for_run(errors)).
    event_log log;
    /// Where the errors the run shows are recorded, for its JSON document;
    /// owned by the front end, which made it before the run. Null: nowhere.
    error_record* errors = nullptr;
    /// The run's lock, held until the run ends; a burn's tool keeps it open.
    int lock_fd;
    firmware_repository repository;
    std::vector<adapter> adapters;
    burn_record burns;
    /// What the run did with each adapter of the maker, in the order it was done.
    std::vector<adapter_result> results;
};

}  // namespace zorbex
