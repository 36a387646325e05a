#pragma once

#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace zorbex {

/// A new, empty, uniquely named file made from a pattern ending in XXXXXX.
struct temp_file {
    std::string name;
    unique_fd fd;
};

/// Creates the file (mkstemp, close-on-exec); nothing when it cannot be created.
std::optional<temp_file> make_temp_file(const std::string& pattern);

}  // namespace zorbex
