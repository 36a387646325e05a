#pragma once

// The burn history: one JSON line per burn, appended to a file that outlives
// the runs (/var/lib/zorbex/history.jsonl, or the absolute path
// ZORBEX_HISTORY names), and shown by `zorbex --history`. Each line is
// appended with one write() to a file opened with O_APPEND, so that the
// lines of two runs never mix. A history that cannot be written is a
// warning, never a reason to skip or fail a burn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "jobs/exit_status.h"
#include "jobs/run.h"
#include "support/json_value.h"

namespace zorbex {

inline constexpr const char* history_variable = "ZORBEX_HISTORY";
inline constexpr const char* default_history_folder = "/var/lib/zorbex";
inline constexpr const char* default_history_path = "/var/lib/zorbex/history.jsonl";
/// The "format_version" of every line this program writes.
inline constexpr int history_format_version = 1;

/// One burn as the history keeps it.
struct burn_history_line {
    std::string time;  ///< when the burn started, UTC: "2026-12-19T07:30:00Z"
    std::string host;
    std::string address;  ///< "0000:05:00.0"
    std::optional<std::string> product;
    std::optional<std::string> psid;
    std::optional<std::string> version_before;
    std::string image;                  ///< as the tool was given it
    std::optional<std::string> sha256;  ///< of the image; lower-case hex
    std::string version_target;
    /// What the adapter showed after the burn; nothing when it was not read.
    std::optional<std::string> version_after;
    bool burnt = false;  ///< outcome "burnt", else "failed"
    std::string reason;  ///< why it failed; empty when burnt
    std::int64_t duration_ms = 0;
    /// The run's mode, one of those that burn.
    run_mode mode = run_mode::upgrade;
    std::string zorbex_version = ZORBEX_VERSION;

    /// The line as a JSON object, its members in the documented order
    /// (docs/history-line.schema.json).
    json_value to_json() const;
    /// The object on one line, with its line end.
    std::string json_line() const;
};

/// The history line of one burn the run started, once the result's kind and
/// outcome say how it ended: the result's burn facts (result.burn; the time
/// is now when they hold none), the adapter's PSID and product name, the
/// host's name and the run's mode. A failure's reason is the result's
/// outcome text (else the run's last failure).
burn_history_line history_line_of(const run& run, const adapter& adapter,
                                  const adapter_result& result);

/// Where the history is: ZORBEX_HISTORY when it is set and not empty, else
/// default_history_path. The path is returned as given; whether it is
/// absolute is for the caller to check.
std::string burn_history_path();

/// Appends the line to the history (burn_history_path()). When it cannot be
/// written (ZORBEX_HISTORY not absolute, its folder or file refused or
/// missing and impossible to make, a failed write), one line on standard
/// error starting "zorbex: " and a warning event in `log` say why; nothing
/// is thrown and the run goes on.
void append_to_burn_history(const burn_history_line& line, const event_log& log);

/// The work of append_to_burn_history on a given path: the reason, in a few
/// words, why the line could not be written, or nothing when it was. The
/// folder of default_history_path is made (mode 0755) when missing, another
/// folder is not; a new file is made with mode 0644. The folder must be a
/// folder (not a symbolic link) of root or the running user that neither
/// group nor others may write; the file, when it exists, a regular file
/// (not a symbolic link) with one name, of root or the running user, that
/// neither group nor others may write. A file that does not end with a line
/// end (a line cut short before) gets one before the new line.
std::optional<std::string> append_history_line(const std::string& path, std::string_view line);

/// The history's text as the table `zorbex --history` shows: a header row,
/// then one row per line, oldest first; a line that is not a JSON object is
/// a row saying so. Blank lines are left out. Empty when there is no line.
std::string history_table(std::string_view history);

/// `zorbex --history` (as_json: `zorbex --history --json`): prints the
/// history and returns the exit status. The table goes to standard output;
/// with as_json the stored lines go there as they are, one per line, and a
/// line that is not valid JSON is left out with one line about it on
/// standard error. A missing or empty history: one line saying that no burn
/// is on record (on standard error with as_json, so that standard output
/// holds nothing but JSON lines), status 0. A history that cannot be read:
/// one line on standard error, status 2; a relative ZORBEX_HISTORY: status 1.
exit_status show_burn_history(bool as_json);

}  // namespace zorbex
