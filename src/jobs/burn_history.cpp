#include "jobs/burn_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "jobs/exit_status.h"
#include "support/fd_io.h"
#include "support/file_safety.h"
#include "support/host_name.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

namespace {

// What the history says when it cannot be written, on standard error and as
// a warning event; the second %s is one of the reasons below.
constexpr const char* unwritable_warning =
    "zorbex: the burn history %s cannot be written: %s; the burn is not on record\n";
constexpr const char* unwritable_event =
    "The burn history %s cannot be written: %s; the burn is not on record\n";

constexpr const char* reason_not_absolute = "ZORBEX_HISTORY must name an absolute path";
constexpr const char* reason_no_name = "the path names no file";
constexpr const char* reason_file_owner = "it belongs to user %u, neither root nor you";
constexpr const char* reason_folder_owner =
    "its folder %s belongs to user %u, neither root nor you";
constexpr const char* reason_folder_link = "its folder %s is a symbolic link";
constexpr const char* reason_folder_not_folder = "%s is not a folder";
constexpr const char* reason_folder_others_write = "group or others may write its folder %s";
constexpr const char* reason_folder_unusable = "its folder %s cannot be opened: %s";
constexpr const char* reason_folder_not_made = "its folder %s cannot be made: %s";
constexpr const char* reason_cannot_open = "it cannot be opened: %s";
constexpr const char* reason_write_failed = "writing to it failed: %s";
constexpr const char* reason_write_short =
    "only %zu of the line's %zu bytes were written (the file system may be full)";

// What --history says.
constexpr const char* nothing_on_record = "No burn is on record at %s\n";
constexpr const char* nothing_on_record_error = "zorbex: no burn is on record at %s\n";
constexpr const char* history_unreadable = "zorbex: the burn history %s cannot be read: %s\n";
constexpr const char* history_not_absolute =
    "zorbex: ZORBEX_HISTORY must be an absolute path, not %s\n";
constexpr const char* line_not_json_error =
    "zorbex: line %zu of the burn history %s is not valid JSON; it is left out\n";
constexpr const char* line_not_json_row = "line %zu is not valid JSON: %s";
/// Most characters of a line that is not JSON that its row shows.
constexpr std::size_t shown_bad_line = 60;

constexpr mode_t history_folder_mode = 0755;
/// How long a run waits for another one's append: about a second.
constexpr int lock_attempts = 100;
constexpr auto lock_retry_interval = std::chrono::milliseconds(10);
constexpr mode_t history_file_mode = 0644;

std::optional<std::string> unless_empty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

std::string folder_reason(const trusted_folder& folder, const std::string& path) {
    switch (folder.refused) {
        case unfitness::symbolic_link:
            return strprintf(reason_folder_link, path.c_str());
        case unfitness::not_folder:
            return strprintf(reason_folder_not_folder, path.c_str());
        case unfitness::other_owner:
            return strprintf(reason_folder_owner, path.c_str(),
                             static_cast<unsigned>(folder.st.st_uid));
        case unfitness::others_write:
            return strprintf(reason_folder_others_write, path.c_str());
        default:
            return strprintf(reason_folder_unusable, path.c_str(), std::strerror(folder.error));
    }
}

std::optional<std::string> file_reason(const struct stat& st) {
    const unfitness unfit = file_unfitness(st);
    if (unfit == unfitness::none) return std::nullopt;
    if (unfit == unfitness::other_owner)
        return strprintf(reason_file_owner, static_cast<unsigned>(st.st_uid));
    return std::string(unfitness_text(unfit));
}

/// Whether the file is empty or ends with a line end.
bool ends_with_line_end(int fd, const struct stat& st) {
    if (st.st_size == 0) return true;
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    return n != 1 || last == '\n';
}

/// Takes the file's lock (flock), trying for a moment; it is given up when
/// the file is closed.
bool lock_for_a_moment(int fd) {
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(lock_retry_interval);
    }
    return false;
}

std::string text_of(const json_value* value) {
    if (value == nullptr) return "-";
    if (const std::string* s = value->as_text()) return s->empty() ? "-" : one_line(*s);
    if (value->is_null()) return "-";
    return one_line(value->dump());
}

/// "83.4 s" for 83 412 ms.
std::string duration_text(const json_value* value) {
    const std::int64_t* ms = value != nullptr ? value->as_number() : nullptr;
    if (ms == nullptr || *ms < 0) return text_of(value);
    return strprintf("%lld.%lld s", static_cast<long long>(*ms / 1000),
                     static_cast<long long>(*ms % 1000 / 100));
}

/// The characters a terminal shows for the text (UTF-8 continuation bytes
/// take no column of their own).
std::size_t columns_of(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

/// A row of cells, or a text spanning the whole row.
struct table_row {
    std::vector<std::string> cells;
    std::string spanning;
};

table_row row_of(const json_value& line) {
    std::string outcome = text_of(line.member("outcome"));
    const std::string reason = text_of(line.member("reason"));
    if (reason != "-") outcome += ": " + reason;
    return {
        {text_of(line.member("time")), text_of(line.member("address")),
         text_of(line.member("product")), text_of(line.member("image")),
         text_of(line.member("version_before")) + " -> " + text_of(line.member("version_after")),
         outcome, duration_text(line.member("duration_ms"))},
        {}};
}

/// The history's lines: its text cut at line ends, the last line also when
/// it has none.
std::vector<std::string_view> lines_of(std::string_view history) {
    std::vector<std::string_view> lines;
    while (!history.empty()) {
        const std::size_t end = std::min(history.find('\n'), history.size());
        lines.push_back(history.substr(0, end));
        history.remove_prefix(std::min(end + 1, history.size()));
    }
    return lines;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

/// A JSON object, or nothing.
std::optional<json_value> object_of(std::string_view line) {
    std::optional<json_value> parsed = json_value::parse(line);
    if (!parsed || parsed->as_object() == nullptr) return std::nullopt;
    return parsed;
}

/// Reads the whole file; the errno when it cannot be read.
struct read_file_result {
    std::string text;
    int error = 0;
    bool not_regular = false;  ///< a device, a FIFO or a socket
};

read_file_result read_history(const std::string& path) {
    read_file_result result;
    // O_NONBLOCK: a FIFO in the history's place does not keep --history
    // waiting for a writer; it is refused as not a regular file.
    unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (S_ISDIR(st.st_mode)) {
        result.error = EISDIR;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.not_regular = true;
        return result;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            return result;
        }
        if (n == 0) return result;
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

json_value burn_history_line::to_json() const {
    json_value line = json_value::new_object();
    line.set("format_version", history_format_version)
        .set("time", time)
        .set("host", host)
        .set("address", address)
        .set("product", json_value::text_or_null(product))
        .set("psid", json_value::text_or_null(psid))
        .set("version_before", json_value::text_or_null(version_before))
        .set("image", image)
        .set("sha256", json_value::text_or_null(sha256))
        .set("version_target", version_target)
        .set("version_after", json_value::text_or_null(version_after))
        .set("outcome", burnt ? "burnt" : "failed")
        .set("reason", burnt ? std::string() : reason)
        .set("duration_ms", static_cast<long long>(std::max<std::int64_t>(duration_ms, 0)))
        .set("mode", mode_traits_of(mode).word)
        .set("zorbex_version", zorbex_version);
    return line;
}

std::string burn_history_line::json_line() const {
    return to_json().dump() + "\n";
}

burn_history_line history_line_of(const run& run, const adapter& adapter,
                                  const adapter_result& result) {
    static const burn_facts no_facts;
    const burn_facts& facts = result.burn ? *result.burn : no_facts;
    burn_history_line line;
    // A burn whose start was not recorded is on record as of now.
    line.time = !facts.started_utc.empty() ? facts.started_utc : utc_timestamp(std::time(nullptr));
    line.host = this_host_name();
    line.address = !result.address.empty() ? result.address : adapter.bus_address.value_or("");
    line.product =
        !result.product.empty() ? std::optional<std::string>(result.product) : adapter.product_name;
    line.psid = adapter.psid;
    line.version_before = unless_empty(facts.version_before);
    if (!line.version_before) line.version_before = unless_empty(result.before);
    line.image = facts.image_path;
    line.sha256 = unless_empty(facts.image_sha256);
    line.version_target = !facts.target_version.empty() ? facts.target_version : result.after;
    line.version_after = unless_empty(facts.version_after);
    line.burnt = result.kind == adapter_outcome::burnt;
    if (!line.burnt) {
        line.reason = !result.outcome.empty() ? result.outcome : run.burns.last_failure;
        if (line.reason.empty()) line.reason = "failed";
    }
    line.duration_ms = facts.duration_ms;
    line.mode = run.opts.mode();
    return line;
}

std::string burn_history_path() {
    const char* chosen = std::getenv(history_variable);
    if (chosen == nullptr || *chosen == '\0') return default_history_path;
    return chosen;
}

namespace {

/// Appends the line to the open history file, on a line of its own; why it
/// could not be, nothing when it was.
std::optional<std::string> write_history_text(const unique_fd& file, std::string_view line) {
    struct stat st {};
    // One write, so that a line of another run appended at the same time
    // comes wholly before or after this one. The look at the last byte
    // needs the runs to take turns (a long line's write can be seen half
    // done): under the file's lock, when it can be had within a moment;
    // otherwise, as anyone who can read the file can hold that lock, the
    // line is appended without the look.
    std::string text;
    if (lock_for_a_moment(file.get()) && ::fstat(file.get(), &st) == 0 &&
        !ends_with_line_end(file.get(), st))
        text += '\n';
    text.append(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    ssize_t written;
    do {
        written = ::write(file.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return strprintf(reason_write_failed, std::strerror(errno));
    if (static_cast<std::size_t>(written) != text.size())
        return strprintf(reason_write_short, static_cast<std::size_t>(written), text.size());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> append_history_line(const std::string& path, std::string_view line) {
    if (path.empty() || path.front() != '/') return std::string(reason_not_absolute);
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string(reason_no_name);
    const std::string folder_path = slash == 0 ? "/" : path.substr(0, slash);

    // Only the history's own default folder is made; a folder that
    // ZORBEX_HISTORY names is the administrator's to make.
    bool folder_made = false;
    if (path == default_history_path) {
        if (::mkdir(default_history_folder, history_folder_mode) == 0)
            folder_made = true;
        else if (errno != EEXIST)
            return strprintf(reason_folder_not_made, default_history_folder, std::strerror(errno));
    }
    const trusted_folder folder = open_trusted_folder(folder_path);
    if (!folder.fd.valid()) return folder_reason(folder, folder_path);
    // The mode asked for, whatever the umask took from it.
    if (folder_made) (void)::fchmod(folder.fd.get(), history_folder_mode);

    // A device or a FIFO in the history's place is refused without being opened.
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::optional<std::string> refused = file_reason(st)) return refused;
    } else if (errno != ENOENT) {
        return strprintf(reason_cannot_open, std::strerror(errno));
    }

    // Read too, to look at the last byte before appending.
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    bool file_made = true;
    unique_fd file(
        ::openat(folder.fd.get(), name.c_str(), flags | O_CREAT | O_EXCL, history_file_mode));
    if (!file.valid() && errno == EEXIST) {
        file_made = false;
        file.reset(::openat(folder.fd.get(), name.c_str(), flags));
    }
    if (!file.valid()) {
        if (errno == ELOOP) return std::string(unfitness_text(unfitness::symbolic_link));
        return strprintf(reason_cannot_open, std::strerror(errno));
    }
    if (file_made) (void)::fchmod(file.get(), history_file_mode);
    // What was opened, which may have been put there after the look above.
    if (::fstat(file.get(), &st) != 0) return strprintf(reason_cannot_open, std::strerror(errno));
    if (std::optional<std::string> refused = file_reason(st)) return refused;

    return write_history_text(file, line);
}

void append_to_burn_history(const burn_history_line& line, const event_log& log) {
    const std::string path = burn_history_path();
    const std::optional<std::string> refused = append_history_line(path, line.json_line());
    if (!refused) return;
    std::fflush(stdout);
    write_all(STDERR_FILENO, event_text(unwritable_warning, path, *refused));
    log.write(TAG_WARNING, event_text(unwritable_event, path, *refused));
}

std::string history_table(std::string_view history) {
    std::vector<table_row> rows;
    rows.push_back(
        {{"Time (UTC)", "Address", "Product", "Image", "Before -> after", "Outcome", "Duration"},
         {}});
    std::size_t number = 0;
    for (std::string_view line : lines_of(history)) {
        ++number;
        if (is_blank(line)) continue;
        if (std::optional<json_value> object = object_of(line)) {
            rows.push_back(row_of(*object));
        } else {
            std::string shown = one_line(line.substr(0, shown_bad_line));
            if (line.size() > shown_bad_line) shown += "...";
            rows.push_back({{}, strprintf(line_not_json_row, number, shown.c_str())});
        }
    }
    if (rows.size() == 1) return {};

    std::vector<std::size_t> widths(rows.front().cells.size(), 0);
    for (const table_row& row : rows)
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            widths[i] = std::max(widths[i], columns_of(row.cells[i]));
    std::string table;
    for (const table_row& row : rows) {
        if (row.cells.empty()) {
            table += row.spanning + "\n";
            continue;
        }
        std::string text;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            if (i > 0) text += "  ";
            text += row.cells[i];
            if (i + 1 < row.cells.size()) text.append(widths[i] - columns_of(row.cells[i]), ' ');
        }
        table += text + "\n";
    }
    return table;
}

exit_status show_burn_history(bool as_json) {
    const std::string path = burn_history_path();
    if (path.front() != '/') {
        write_all(STDERR_FILENO, event_text(history_not_absolute, path));
        return exit_status::not_done;
    }
    const read_file_result read = read_history(path);
    if (read.error == ENOENT) {
        write_all(as_json ? STDERR_FILENO : STDOUT_FILENO,
                  event_text(as_json ? nothing_on_record_error : nothing_on_record, path));
        return exit_status::success;
    }
    if (read.error != 0 || read.not_regular) {
        const char* why =
            read.not_regular ? unfitness_text(unfitness::not_regular) : std::strerror(read.error);
        write_all(STDERR_FILENO, event_text(history_unreadable, path, why));
        return exit_status::failed;
    }

    if (!as_json) {
        const std::string table = history_table(read.text);
        write_all(STDOUT_FILENO, table.empty() ? event_text(nothing_on_record, path) : table);
        return exit_status::success;
    }
    std::string out;
    bool any = false;
    std::size_t number = 0;
    for (std::string_view line : lines_of(read.text)) {
        ++number;
        if (is_blank(line)) continue;
        any = true;
        if (!object_of(line)) {
            write_all(STDOUT_FILENO, out);
            out.clear();
            write_all(STDERR_FILENO, event_text(line_not_json_error, number, path));
            continue;
        }
        out.append(line);
        out += '\n';
    }
    write_all(STDOUT_FILENO, out);
    if (!any) write_all(STDERR_FILENO, event_text(nothing_on_record_error, path));
    return exit_status::success;
}

}  // namespace zorbex
