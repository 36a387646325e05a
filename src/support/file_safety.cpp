#include "support/file_safety.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.h"

namespace zorbex {

namespace {

/// The folder part of a path, "." for a bare name.
std::string folder_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// The longest chain of links looked at, as the kernel's own limit.
constexpr int max_links = 40;

}  // namespace

void open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as the ones below are open.
        unique_fd opened(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd)
            (void)opened.release();
        else if (opened.valid())
            ::dup2(opened.get(), fd);
    }
}

const char* unfitness_text(unfitness reason) {
    switch (reason) {
        case unfitness::none:
            return "it is fit";
        case unfitness::symbolic_link:
            return "it is a symbolic link";
        case unfitness::not_regular:
            return "it is not a regular file";
        case unfitness::not_folder:
            return "it is not a folder";
        case unfitness::hard_links:
            return "it has more than one name (hard links)";
        case unfitness::other_owner:
            return "it belongs to another user";
        case unfitness::others_write:
            return "group or others may write it";
    }
    return "it is unfit";
}

bool owned_by_root_or_running_user(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

unfitness file_unfitness(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return unfitness::symbolic_link;
    if (!S_ISREG(st.st_mode)) return unfitness::not_regular;
    if (st.st_nlink != 1) return unfitness::hard_links;
    if (!owned_by_root_or_running_user(st)) return unfitness::other_owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return unfitness::others_write;
    return unfitness::none;
}

unfitness folder_unfitness(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return unfitness::symbolic_link;
    if (!S_ISDIR(st.st_mode)) return unfitness::not_folder;
    if (!owned_by_root_or_running_user(st)) return unfitness::other_owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return unfitness::others_write;
    return unfitness::none;
}

trusted_folder open_trusted_folder(const std::string& path) {
    trusted_folder folder;
    folder.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.fd.valid()) {
        folder.error = errno;
        struct stat link {};
        if ((folder.error == ELOOP || folder.error == ENOTDIR) &&
            ::lstat(path.c_str(), &link) == 0) {
            folder.refused = folder_unfitness(link);
            folder.st = link;
            if (folder.refused != unfitness::none) folder.error = 0;
        }
        return folder;
    }
    if (::fstat(folder.fd.get(), &folder.st) != 0) {
        folder.error = errno;
        folder.fd.reset();
        return folder;
    }
    folder.refused = folder_unfitness(folder.st);
    if (folder.refused != unfitness::none) folder.fd.reset();
    return folder;
}

std::optional<uid_t> untrusted_link_owner(const std::string& path) {
    std::string current = path;
    for (int link = 0; link < max_links; ++link) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        struct stat folder {};
        const std::string folder_path = folder_part(current);
        if (st.st_uid != 0 && st.st_uid != ::geteuid() &&
            (::stat(folder_path.c_str(), &folder) != 0 || folder.st_uid != st.st_uid))
            return st.st_uid;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) return std::nullopt;
        const std::string next(target, static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : folder_path + "/" + next;
    }
    return std::nullopt;
}

}  // namespace zorbex
