#pragma once

// One run of the program as a value: what the command line asked for, the
// firmware tool the boot mode picked and the PCI bus (the caller's, held by
// reference), the console and the event log, the repository and the
// adapters. The dispatch makes one and hands it to the job it runs; nothing
// of a run lives anywhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"
#include "inventory/pci_bus.h"
#include "inventory/repository.h"

namespace zorbex {

/// The job a run does, as the options it was given name it.
enum class run_mode {
    upgrade,                ///< no option, or -p: a question per adapter
    yes_upgrade,            ///< -y: every question answered yes
    silent_upgrade,         ///< -s: no questions; up-to-date adapters skipped
    forced_silent_upgrade,  ///< -s -F: no questions; every adapter burnt
    show_installed,         ///< -c: the installed-firmware report
    discover,               ///< -d: the discovery report
    apply_report,           ///< -u (with or without -s): a discovery report applied
};

/// What a mode is, beyond the job it runs. Each mode has one row in the
/// table of mode_traits_of: adding a mode adds a row there.
struct mode_traits {
    run_mode mode;
    /// The mode as the run's JSON document and the burn history name it.
    const char* word;
    /// It asks on the console: no JSON document tells of it.
    bool asks;
    /// It answers its questions itself.
    bool answers_itself;
    /// Its burns tell the firmware tool to be quiet (-s).
    bool quiet_tool;
    /// It passes over an adapter that is up to date (-s without -F).
    bool skips_up_to_date;
    /// Nobody watches its burns: they run side by side (burn_batch).
    bool burns_side_by_side;
};

/// The row of the mode.
const mode_traits& mode_traits_of(run_mode mode);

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

    /// The mode these options name, once the combination rules accepted them.
    run_mode mode() const {
        if (show_installed) return run_mode::show_installed;
        if (discover) return run_mode::discover;
        if (apply_report) return run_mode::apply_report;
        if (silent) return force ? run_mode::forced_silent_upgrade : run_mode::silent_upgrade;
        if (yes) return run_mode::yes_upgrade;
        return run_mode::upgrade;
    }
    const mode_traits& traits() const { return mode_traits_of(mode()); }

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
    run(options opts, const firmware_tool& tool, const pci_bus& bus, int lock_fd)
        : opts(std::move(opts)), tool(tool), bus(bus), out(this->opts.quiet()), lock_fd(lock_fd) {}

    options opts;
    /// The firmware tool the boot mode picked and the PCI bus; the caller's.
    const firmware_tool& tool;
    const pci_bus& bus;
    console out;
    /// Writes nothing until the job opens it (open_run_log).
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

/// Opens the run's event log (event_log::open_for_run), its errors recorded
/// in the run's; a log that cannot be opened ends the run with status 1.
void open_run_log(run& run);

}  // namespace zorbex
