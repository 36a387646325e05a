#pragma once

// What the firmware tool says about one adapter, and the adapter's PCI
// identity from sysfs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/adapter.h"
#include "inventory/firmware_tool.h"
#include "inventory/inventory_events.h"
#include "inventory/pci_bus.h"
#include "support/process.h"

namespace zorbex {

/// The environment variable that sets how long one firmware tool query may
/// take, in whole seconds from 1 to 3600; the default is 60.
inline constexpr const char* query_timeout_variable = "ZORBEX_QUERY_TIMEOUT";
inline constexpr int default_query_seconds = 60;
inline constexpr int longest_query_seconds = 3600;

/// The seconds a query may take by the variable's value `setting` (null when
/// it is not set): the value when it is a whole number from 1 to 3600, the
/// default when it is not set or empty, nothing for anything else (which the
/// command line refuses before any tool runs).
std::optional<int> query_time_limit(const char* setting);

/// The time limit of every outside tool but a burn (the queries, mokutil, the
/// mst tool, getmlnxinfo): the variable's, or the default.
std::chrono::seconds tool_time_limit();

/// The labels of the query's output lines that give the installed firmware
/// version and the board's PSID.
inline constexpr std::string_view firmware_version_label = "FW Version";
inline constexpr std::string_view psid_label = "PSID";
/// The label of the firmware that runs until a reset loads the one on the
/// flash; the tool shows it only while the two differ. Its line comes after
/// the "FW Version" line, which is read as the first line holding that label.
inline constexpr std::string_view running_version_label = "FW Version(Running)";
/// The labels of the first GUID and MAC address of the card: every function
/// of one card (the ports of a dual-port adapter) shows the same, an
/// InfiniBand card its GUID, an Ethernet card its MAC. Functions that show
/// the same share one flash.
inline constexpr std::string_view base_guid_label = "Base GUID";
inline constexpr std::string_view base_mac_label = "Base MAC";

/// The labels every query reads: the installed version and the PSID, which
/// the query waits for, and the running version, which the tool shows only
/// while it differs from the installed one, between those two lines: once
/// the PSID line has come, it is not waited for.
inline const std::vector<std::string_view> adapter_labels = {
    firmware_version_label, psid_label, running_version_label, base_guid_label, base_mac_label};

/// Whether a query waits for the label's line: not for the lines that only
/// some adapters show (the running version, the base GUID and MAC), which
/// the tool prints before the PSID's.
bool waited_for(std::string_view label);

/// The text a query read under the label at `label_index`, when it read one;
/// nothing otherwise. Says nothing of a query that failed.
text shown_value_of(const firmware_query& query, std::size_t label_index);

/// `tool`'s query of the adapter at `address` alone, for adapter_labels.
firmware_query run_firmware_query(const firmware_tool& tool, const std::string& address);

/// The most firmware tool queries that run at the same time. The adapters are
/// separate devices and can be read at once; 64 covers the servers one meets
/// in one query time, and the bound keeps the largest (a hundred interfaces)
/// from starting all their tools (and their descriptors) together.
inline constexpr std::size_t most_queries_at_once = 64;

/// Runs the program's queries of the adapters at `addresses` side by side,
/// at most most_queries_at_once at a time (the next starts when one ends),
/// all read in this thread, each until every label but running_version_label
/// has its line (the first that holds it, any letter case) or the output
/// ends, and then waited for within the time limit. The results are in the
/// addresses' order. Prints and logs nothing; take_firmware_value reports
/// each outcome afterwards.
std::vector<firmware_query> run_firmware_queries(const firmware_tool_program& tool,
                                                 const std::vector<std::string>& addresses,
                                                 const std::vector<std::string_view>& labels);

/// One adapter's query started beside other children (see piped_set): its
/// command, to be started by the caller, read as run_firmware_query reads
/// it; once the command is done, `finish` gives the query. Not moved: the
/// command reads into it.
class firmware_query_run {
  public:
    firmware_query_run(const firmware_tool_program& tool, const std::string& address,
                       const std::vector<std::string_view>& labels);
    firmware_query_run(const firmware_query_run&) = delete;
    firmware_query_run& operator=(const firmware_query_run&) = delete;

    const piped_command& command() const { return command_; }
    /// The query, once its command has ended with `outcome`.
    const firmware_query& finish(const child_outcome& outcome);

  private:
    /// Takes one line of the output; returns whether more is wanted.
    bool take(const std::string& line);

    std::vector<std::string_view> labels_;
    firmware_query query_;
    std::size_t unmatched_ = 0;  ///< the labels still waited for
    piped_command command_;
};

/// Gives the value of the label at `label_index` of a query that has run, as
/// a query for that label alone would (nothing found when no line matched).
/// A query that could not be started is told to `events` each time; with
/// `warn_if_stopped`, a query stopped at the time limit is told too (once per
/// run of the query is enough).
firmware_value take_firmware_value(const firmware_query& query, std::size_t label_index,
                                   const std::string& address, inventory_events& events,
                                   bool warn_if_stopped);

/// The running version a query read under running_version_label at
/// `label_index`, when it shows one that is a version; nothing otherwise
/// (the tool shows none while the flash holds the running firmware). Says
/// nothing of a query that failed: its other values do.
text running_version_of(const firmware_query& query, std::size_t label_index);

/// Runs `tool`'s query for the adapter at `address` and takes the value of
/// the first output line that holds `label` (any letter case); nothing is
/// found when no line matched. A query that does not end within the time
/// limit is stopped and fails like one without a value (told to `events`).
firmware_value query_firmware_value(const firmware_tool_program& tool, const std::string& address,
                                    std::string_view label, inventory_events& events);

/// Cuts the value from a matching tool line: what follows the label and its
/// one separator character (counted from the start of the line), without
/// blanks and without the line end. Not found when nothing but blanks
/// followed (the value then an empty text) or the value is longer than a
/// value text holds (then no value).
firmware_value cut_firmware_value(std::string_view line, std::string_view label);

/// Reads the identity of the adapter at the address from sysfs's folder of
/// PCI functions `devices_folder` (sysfs_pci_devices on the machine).
/// Nothing when the address is missing or a file cannot be opened, which,
/// when `why` is given, it describes there.
std::optional<pci_identity> read_pci_identity(const std::string& devices_folder,
                                              const text& bus_address,
                                              pci_identity_failure* why = nullptr);

}  // namespace zorbex
