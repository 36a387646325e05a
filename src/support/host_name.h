#pragma once

// This machine's name, as the run's JSON document and the burn history give it.

#include <unistd.h>

#include <climits>
#include <string>

namespace zorbex {

/// The host name; "unknown" when it cannot be read.
inline std::string this_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

}  // namespace zorbex
