/*
 * Creates a uniquely named file and hands back its final name with the descriptor that owns it.
 */
#include "support/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>

#include <vector>

namespace zorbex {

std::optional<temp_file> make_temp_file(const std::string& pattern) {
    // mkostemp writes the chosen name over the pattern, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return temp_file{std::string(name.data()), unique_fd(fd)};
}

}  // namespace zorbex
