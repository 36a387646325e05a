#pragma once

// Files opened as their owners meant: no standard stream left closed for a
// later file to take its place, and no symbolic link followed that another
// user planted where root writes.

#include <sys/types.h>

#include <optional>
#include <string>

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

}  // namespace zorbex
