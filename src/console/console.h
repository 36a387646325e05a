#pragma once

// The run's console (messages that obey the quiet modes, yes/no questions,
// shell commands with an echo) and its event log.
//
// The texts below and those the callers pass are the program's own: scripts
// and the fleet role match them, and logs are read against them, so each is
// kept exactly as it is, misspellings included.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_file.h"

namespace zorbex {

// Event tags, each exactly 11 characters.
inline constexpr const char* TAG_ERROR = "[ERROR]    ";
inline constexpr const char* TAG_WARNING = "[WARNING]  ";
inline constexpr const char* TAG_INFO = "[INFO]     ";

inline constexpr const char* event_log_name = "mstflint.log";

/// Most characters of the text of one event.
inline constexpr std::size_t max_log_text = 4095;

/// A symbolic link that another user planted where the run writes (the log,
/// the report), which is not followed: on standard error, and as an event.
inline constexpr const char* untrusted_link_error =
    "zorbex: not following the symbolic link %s: it belongs to user %u, neither root nor the "
    "owner of its folder\n";
inline constexpr const char* untrusted_link_event =
    "Not following the symbolic link %s: it belongs to user %u, neither root nor the owner of "
    "its folder\n";

/// What the console and the event log were given while they held it back:
/// each write (a message, an error, an event, a command's echo) as it came,
/// to be let out later, in the same order. Burns that run side by side hold
/// what each one shows, so that the run shows it adapter by adapter, as if
/// they had run one after the other. An event's time is the time it was
/// written, not the time it is let out.
class held_output {
  public:
    /// Keeps `write` for release.
    void add(std::function<void()> write) { writes_.push_back(std::move(write)); }
    /// Does the kept writes, in order, and forgets them.
    void release();
    bool empty() const { return writes_.empty(); }

  private:
    std::vector<std::function<void()>> writes_;
};

/// Standard output for the run's messages; a quiet console (-s, -d, -u)
/// shows none of them.
class console {
  public:
    explicit console(bool quiet = false) : quiet_(quiet) {}
    bool quiet() const { return quiet_; }
    /// Writes `message` unchanged, unless the console is quiet.
    void print(std::string_view message) const;
    /// Echoes a command line on standard output, quiet or not (show_command).
    void show_command(const std::string& command) const;
    /// From now on, what the console writes goes into `held` (null: out
    /// again); the holder keeps it alive until then.
    void hold_into(held_output* held) { held_ = held; }

  private:
    bool quiet_;
    held_output* held_ = nullptr;
};

/// The run's error messages, each line as it was shown (without its line
/// end), in the order they came: what the run's JSON document lists as its
/// errors. The front end owns one per run and hands it down.
class error_record {
  public:
    /// Adds each line of `text` that is not blank.
    void add_lines(std::string_view text);
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

/// Writes `text` to standard error as it is and, when `errors` is not null,
/// adds its lines to it.
void write_error(std::string_view text, error_record* errors);

/// The event log: "TAG [time] text" lines appended to the log file.
class event_log {
  public:
    /// A log that writes nothing, until one is opened.
    event_log() = default;
    /// A log writing to `stream`; the errors it shows on standard error are
    /// added to `errors` when that is not null.
    explicit event_log(unique_file stream, error_record* errors = nullptr)
        : stream_(std::move(stream)), errors_(errors) {}

    /// Opens the event log file for appending. Nothing when it cannot be
    /// opened, which standard error is told (and `errors`); the run cannot go
    /// on without its log.
    static std::optional<event_log> open_for_run(error_record* errors = nullptr);

    /// Appends "TAG [time] text\n" in one write, the text cut to max_log_text.
    void write(const char* tag, std::string_view text) const;
    /// An error event that standard error gets too, as one line (error_line):
    /// for the errors that nothing else shows, so that every error of a run,
    /// in every mode, reaches whoever ran it.
    void error(std::string_view text) const;
    /// Writes `text` to standard error as it is: an error message whose
    /// event, if any, the caller writes itself, in its own words.
    void show_error(std::string_view text) const;
    bool is_open() const { return stream_ != nullptr; }
    /// Where the errors shown on standard error are recorded; null: nowhere.
    error_record* errors() const { return errors_; }
    /// From now on, the events and the errors shown on standard error go
    /// into `held` (null: out again), which the holder keeps alive until
    /// then and releases while this log is still open.
    void hold_into(held_output* held) { held_ = held; }
    /// Does `step` (a write that belongs with the events, such as a record
    /// in another file) now, or holds it with them.
    void in_turn(std::function<void()> step) const {
        if (held_ != nullptr)
            held_->add(std::move(step));
        else
            step();
    }

  private:
    /// Shows `text` on standard error now, or holds it.
    void show_or_hold(std::string text) const;

    unique_file stream_;
    error_record* errors_ = nullptr;
    held_output* held_ = nullptr;
};

/// An event's text as one line of standard error: "zorbex: ", then its lines
/// joined by "; ", without the blanks around them.
std::string error_line(std::string_view text);

/// Appends one event to the log file at `path` without an open log stream:
/// the file is opened, the line written in one write and the file closed
/// again. False when the line could not be written.
bool log_event_to_file(const char* path, const char* tag, std::string_view text);

/// The answers to a yes/no question.
enum class answer {
    yes,
    no,
    quit,
    /// "c": this one, and no further question.
    this_one_and_stop,
};

/// Asks `prompt` with the choices y/n/q and the default letter `default_letter`;
/// an empty answer gives `default_answer`. With `answers_itself` (-s, -y) the
/// answer is yes without asking. The question and answer are logged.
answer ask_yes_no(const console& out, const event_log& log, bool answers_itself,
                  const std::string& prompt, answer default_answer, const char* default_letter);

/// The answer of one answer line as read (its line end, if any, still on it):
/// `default_answer` for Enter alone (nothing but the line end), otherwise the
/// exact yes, quit and c words, else no.
answer judge_answer(std::string line, answer default_answer);

/// Echoes a command line on standard output (always), as a command is shown
/// before it runs.
void show_command(const std::string& command);

/// Echoes `shown` (the command in a shell's form) like show_command, runs
/// `program` with the argument vector `argv` without a shell (support/
/// process.h), its standard output into `output_fd`, and returns the status
/// a shell would have ended with: a program that cannot be run is reported
/// on standard error as the shell reports it (status 127 or 126), 255 when
/// no child could be made. A command that has not ended within `time_limit`
/// is stopped with its process group and counts as one that failed with
/// status 124.
int32_t do_command_within(const std::string& shown, const std::string& program,
                          const std::vector<std::string>& argv, int output_fd,
                          std::chrono::milliseconds time_limit);

}  // namespace zorbex
