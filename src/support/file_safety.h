#pragma once

// Files opened as their owners meant: no standard stream left closed for a
// later file to take its place, and no symbolic link followed that another
// user planted where root writes.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace zorbex {

/// Opens /dev/null on each of standard input, output and error that is
/// closed, so that no file the program opens later becomes one of them.
void open_closed_standard_streams();

/// The owner of a symbolic link at `path` that may not be followed, by the
/// rule the kernel applies in sticky world-writable folders: a link is
/// followed only when it belongs to root, to the running user, or to the
/// owner of the folder it is in. Links to links are looked at in turn.
/// Nothing when the path is no such link (no link at all, or a missing file).
std::optional<uid_t> untrusted_link_owner(const std::string& path);

/// What makes a folder or a file unfit to hold a file that root writes and
/// trusts (the run's lock, the burn history): someone other than root or the
/// running user could replace it, or it is not what it is meant to be.
enum class unfitness {
    none,
    symbolic_link,
    not_regular,
    not_folder,
    hard_links,
    other_owner,
    others_write,
};

/// The reason in a few words, to follow a colon: "it is a symbolic link".
const char* unfitness_text(unfitness reason);

bool owned_by_root_or_running_user(const struct stat& st);

/// A file root writes and trusts, as lstat or fstat shows it: a regular
/// file (not a symbolic link) with one name, of root or the running user,
/// that neither group nor others may write. The first reason that applies.
unfitness file_unfitness(const struct stat& st);

/// The folder of such a file: of root or the running user, and neither
/// group nor others may write it (they could replace the file otherwise).
unfitness folder_unfitness(const struct stat& st);

/// A folder opened by open_trusted_folder.
struct trusted_folder {
    unique_fd fd;  ///< open when the folder was opened and found fit
    struct stat st {};
    /// Why the folder is refused; none when it was opened and is fit, or
    /// when it could not be opened at all (error).
    unfitness refused = unfitness::none;
    int error = 0;  ///< the errno of a folder that could not be opened or looked at
};

/// Opens the folder without following a symbolic link at its own name, and
/// checks it (folder_unfitness): the descriptor then stands for the folder
/// that was checked, whatever happens to its name afterwards.
trusted_folder open_trusted_folder(const std::string& path);

}  // namespace zorbex
