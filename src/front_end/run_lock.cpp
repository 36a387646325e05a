#include "front_end/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/console.h"
#include "front_end/front_end_texts.h"
#include "jobs/exit_request.h"
#include "support/file_safety.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr const char* lock_variable = "ZORBEX_LOCK_FILE";

/// The lock's own folder: only root may write it, so that nobody else can
/// make, replace or remove the lock file in it.
constexpr const char* lock_dir = "/run/zorbex";
constexpr mode_t lock_dir_mode = 0755;
constexpr const char* lock_name = "zorbex.lock";
/// Nobody but its owner may open the lock file: whoever can open it can also
/// hold flock on it, and so refuse every run.
constexpr mode_t lock_file_mode = 0600;
/// The longest text a run leaves in the lock file: a process id and a line end.
constexpr off_t max_holder_text = 21;
/// How often a run tries again when the file it locked was replaced or
/// removed meanwhile (each time by a run that had it before).
constexpr int max_lock_attempts = 100;

/// How long a refused run waits for the holder to write its process id: the
/// holder writes it right after taking the lock, but a busy machine can keep
/// it from running for a moment in between.
constexpr auto holder_write_wait = std::chrono::seconds(2);
constexpr auto holder_poll_interval = std::chrono::milliseconds(10);

/// The holder's process id as the lock file states it, or nothing when the
/// file holds no number (the holder has not written it yet, or it is damaged).
std::optional<std::string> holder_of(int fd) {
    char buffer[32];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    } while (n < 0 && errno == EINTR);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return text;
}

/// Why the lock was not taken: the line for standard error and the run's
/// exit status. take_run_lock shows the line and ends the run.
struct lock_failure {
    exit_status status;
    std::string message;
};

[[noreturn]] void lock_unusable(const std::string& path, int error) {
    throw lock_failure{exit_status::not_done, strprintf(front_end_texts::lock_unusable,
                                                        path.c_str(), std::strerror(error))};
}

[[noreturn]] void lock_refused(const char* format, const std::string& path, const char* reason) {
    throw lock_failure{exit_status::not_done, strprintf(format, path.c_str(), reason)};
}

/// Where the lock file is (see take_run_lock).
struct lock_location {
    std::string folder;
    std::string name;
    std::string path;
};

lock_location run_lock_location() {
    const char* chosen = std::getenv(lock_variable);
    if (chosen == nullptr || *chosen == '\0') {
        // Made here when the machine has none yet; an existing one is checked below.
        if (::mkdir(lock_dir, lock_dir_mode) != 0 && errno != EEXIST)
            lock_unusable(lock_dir, errno);
        return {lock_dir, lock_name, std::string(lock_dir) + "/" + lock_name};
    }
    // A relative name would give every working folder a lock of its own.
    const std::string path = chosen;
    if (path.front() != '/') {
        throw lock_failure{exit_status::not_done,
                           strprintf(front_end_texts::lock_path_not_absolute, path.c_str())};
    }
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        lock_refused(front_end_texts::lock_file_refused, path,
                     unfitness_text(unfitness::not_regular));
    return {slash == 0 ? "/" : path.substr(0, slash), name, path};
}

/// The lock file's folder, opened without following a symbolic link, once it
/// has been found to be a folder that only root (or the running user) may
/// write.
unique_fd open_lock_folder(const lock_location& where) {
    trusted_folder folder = open_trusted_folder(where.folder);
    if (folder.refused != unfitness::none)
        lock_refused(front_end_texts::lock_folder_refused, where.folder,
                     unfitness_text(folder.refused));
    if (!folder.fd.valid()) lock_unusable(where.path, folder.error);
    return std::move(folder.fd);
}

/// Refuses a lock file that is not a regular file of root (or the running
/// user) with one name and no access for group or others.
void check_lock_file(const std::string& path, const struct stat& st) {
    const unfitness unfit = file_unfitness(st);
    const char* reason = unfit != unfitness::none ? unfitness_text(unfit) : nullptr;
    if (reason == nullptr && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        reason = front_end_texts::refused_others_access;
    if (reason != nullptr) lock_refused(front_end_texts::lock_file_refused, path, reason);
}

/// Whether the text is what a run leaves in its lock file: nothing, or a
/// process id (with its line end).
bool is_left_by_a_run(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/// Opens (or makes) the lock file in its folder and checks it, before it is
/// locked or written: a file that is not the lock's is refused untouched.
unique_fd open_lock_file(int folder, const lock_location& where) {
    // A device or a FIFO is refused without being opened at all.
    struct stat st {};
    if (::fstatat(folder, where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        check_lock_file(where.path, st);
    else if (errno != ENOENT)
        lock_unusable(where.path, errno);

    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    unique_fd lock(::openat(folder, where.name.c_str(), flags, lock_file_mode));
    if (!lock.valid()) {
        if (errno == ELOOP)
            lock_refused(front_end_texts::lock_file_refused, where.path,
                         unfitness_text(unfitness::symbolic_link));
        lock_unusable(where.path, errno);
    }
    // What was opened, which may have been put there after the look above.
    if (::fstat(lock.get(), &st) != 0) lock_unusable(where.path, errno);
    check_lock_file(where.path, st);
    std::string text;
    if (st.st_size <= max_holder_text) {
        char buffer[max_holder_text + 1];
        ssize_t n;
        do {
            n = ::pread(lock.get(), buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) lock_unusable(where.path, errno);
        text.assign(buffer, static_cast<std::size_t>(n));
    }
    if (st.st_size > max_holder_text || !is_left_by_a_run(text))
        lock_refused(front_end_texts::lock_file_refused, where.path,
                     front_end_texts::refused_content);

    // A run started with a standard stream closed would otherwise have the
    // lock file as that stream (its standard input reading the process id).
    if (lock.get() <= STDERR_FILENO) {
        unique_fd moved(::fcntl(lock.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved.valid()) lock_unusable(where.path, errno);
        lock = std::move(moved);
    }
    return lock;
}

/// Whether the folder still holds the locked file under the lock's name: a
/// run that locked a file which was removed or replaced meanwhile would
/// otherwise hold a lock that no other run looks at.
bool still_named(int folder, const lock_location& where, int lock) {
    struct stat named {
    }, locked{};
    return ::fstatat(folder, where.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(lock, &locked) == 0 && named.st_dev == locked.st_dev &&
           named.st_ino == locked.st_ino;
}

/// Takes the lock on the open file; when another run holds it, says so and
/// ends the run as busy.
void lock_or_refuse(int lock, const std::string& path) {
    // A refused run names the holder, which writes its id right after
    // taking the lock: while the file holds no id yet, ask again for a
    // moment; a lock given up meanwhile is taken.
    const auto give_up = std::chrono::steady_clock::now() + holder_write_wait;
    for (;;) {
        int locked;
        do {
            locked = ::flock(lock, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) return;
        if (errno != EWOULDBLOCK) lock_unusable(path, errno);
        const std::optional<std::string> holder = holder_of(lock);
        if (!holder && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(holder_poll_interval);
            continue;
        }
        const char* named = holder ? holder->c_str() : front_end_texts::lock_holder_unknown;
        // The running one's log stream is not touched; one whole line
        // appended in one write cannot split its events.
        log_event_to_file(event_log_name, TAG_ERROR,
                          strprintf(front_end_texts::lock_held_event, named));
        throw lock_failure{exit_status::busy, strprintf(front_end_texts::lock_held, named)};
    }
}

}  // namespace

held_run_lock take_run_lock(error_record* errors) try {
    const lock_location where = run_lock_location();
    const unique_fd folder = open_lock_folder(where);
    for (int attempt = 1;; ++attempt) {
        unique_fd lock = open_lock_file(folder.get(), where);
        lock_or_refuse(lock.get(), where.path);
        if (!still_named(folder.get(), where, lock.get())) {
            if (attempt == max_lock_attempts) lock_unusable(where.path, ESTALE);
            continue;
        }
        // The id that a refused run names. The file is emptied first and the
        // id written in one write, so that a reader finds either no id or the
        // whole of it. A lock file that cannot be written still locks; a
        // refused run then names the holder "unknown".
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(lock.get(), 0) == 0) (void)!::pwrite(lock.get(), pid.data(), pid.size(), 0);
        return held_run_lock(std::move(lock));
    }
} catch (const lock_failure& failure) {
    write_error(failure.message, errors);
    throw exit_request{failure.status};
}

held_run_lock::~held_run_lock() {
    // A run that ends normally leaves no id behind for the next run's
    // refused neighbours to name; a killed run's id stays, and names the run
    // whose tool may still hold the lock.
    if (fd_.valid()) (void)!::ftruncate(fd_.get(), 0);
}

}  // namespace zorbex
