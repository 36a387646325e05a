#include "front_end/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

/// The holder's process id as the lock file states it, or "unknown" when the
/// file holds no number (the holder has not written it yet, or it is damaged).
std::string holder_of(int fd) {
    char buffer[32];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    } while (n < 0 && errno == EINTR);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.size() > 20) return front_end_texts::lock_holder_unknown;
    for (char c : text)
        if (c < '0' || c > '9') return front_end_texts::lock_holder_unknown;
    return text;
}

[[noreturn]] void lock_unusable(const std::string& path, int error) {
    std::fprintf(stderr, front_end_texts::lock_unusable, path.c_str(), std::strerror(error));
    throw exit_request{exit_status::not_done};
}

}  // namespace

std::string run_lock_path() {
    const char* chosen = std::getenv(lock_variable);
    if (chosen != nullptr && *chosen != '\0') return chosen;
    struct stat dir {};
    if (::stat(lock_dir, &dir) == 0 && S_ISDIR(dir.st_mode))
        return std::string(lock_dir) + "/" + lock_name;
    return fallback_lock_path;
}

unique_fd take_run_lock() {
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

    int locked;
    do {
        locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) lock_unusable(path, errno);
        const std::string holder = holder_of(lock.get());
        std::fflush(stdout);
        std::fprintf(stderr, front_end_texts::lock_held, holder.c_str());
        // The running one's log stream is not touched; one whole line
        // appended in one write cannot split its events.
        log_event_to_file(event_log_name, TAG_ERROR,
                          strprintf(front_end_texts::lock_held_event, holder.c_str()));
        throw exit_request{exit_status::busy};
    }

    // The id that a refused run names. A lock file that cannot be written
    // still locks; a refused run then names the holder "unknown".
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock.get(), 0) == 0) (void)!::pwrite(lock.get(), pid.data(), pid.size(), 0);
    return lock;
}

}  // namespace zorbex
