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
#include <thread>

#include "console/console.h"
#include "front_end/front_end_texts.h"
#include "support/exit_request.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr const char* lock_variable = "ZORBEX_LOCK_FILE";

constexpr const char* lock_dir = "/run/lock";
constexpr const char* lock_name = "zorbex.lock";
constexpr const char* fallback_lock_path = "/tmp/zorbex.lock";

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

[[noreturn]] void lock_unusable(const std::string& path, int error) {
    std::fprintf(stderr, front_end_texts::lock_unusable, path.c_str(), std::strerror(error));
    throw exit_request{exit_status::not_done};
}

/// The lock file (see take_run_lock).
std::string run_lock_path() {
    const char* chosen = std::getenv(lock_variable);
    if (chosen != nullptr && *chosen != '\0') return chosen;
    struct stat dir {};
    if (::stat(lock_dir, &dir) == 0 && S_ISDIR(dir.st_mode))
        return std::string(lock_dir) + "/" + lock_name;
    return fallback_lock_path;
}

}  // namespace

held_run_lock take_run_lock() {
    const std::string path = run_lock_path();
    // Not through a symbolic link: the lock directories are writable by
    // everyone, and the file is written to.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    unique_fd lock(::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644));
    // Someone else's lock file can still be locked when it cannot be written.
    if (!lock.valid() && errno == EACCES) lock.reset(::open(path.c_str(), O_RDONLY | flags));
    if (!lock.valid()) lock_unusable(path, errno);
    // A run started with a standard stream closed would otherwise have the
    // lock file as that stream (its standard input reading the process id).
    if (lock.get() <= STDERR_FILENO) {
        unique_fd moved(::fcntl(lock.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved.valid()) lock_unusable(path, errno);
        lock = std::move(moved);
    }

    // A refused run names the holder, which writes its id right after
    // taking the lock: while the file holds no id yet, ask again for a
    // moment; a lock given up meanwhile is taken.
    const auto give_up = std::chrono::steady_clock::now() + holder_write_wait;
    for (;;) {
        int locked;
        do {
            locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) break;
        if (errno != EWOULDBLOCK) lock_unusable(path, errno);
        const std::optional<std::string> holder = holder_of(lock.get());
        if (!holder && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(holder_poll_interval);
            continue;
        }
        const char* named = holder ? holder->c_str() : front_end_texts::lock_holder_unknown;
        std::fflush(stdout);
        std::fprintf(stderr, front_end_texts::lock_held, named);
        // The running one's log stream is not touched; one whole line
        // appended in one write cannot split its events.
        log_event_to_file(event_log_name, TAG_ERROR,
                          strprintf(front_end_texts::lock_held_event, named));
        throw exit_request{exit_status::busy};
    }

    // The id that a refused run names, written over the previous one and then
    // cut to its length, so that the file never holds a whole line that
    // names no one or a mix of two ids. A lock file that cannot be written
    // still locks; a refused run then names the holder "unknown".
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::pwrite(lock.get(), pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
        (void)!::ftruncate(lock.get(), static_cast<off_t>(pid.size()));
    return held_run_lock(std::move(lock));
}

held_run_lock::~held_run_lock() {
    // A run that ends normally leaves no id behind for the next run's
    // refused neighbours to name; a killed run's id stays, and names the run
    // whose tool may still hold the lock.
    if (fd_.valid()) (void)!::ftruncate(fd_.get(), 0);
}

}  // namespace zorbex
