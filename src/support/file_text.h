#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zorbex {

/// The last part of a path, after its last '/'.
inline std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A whole file's bytes; nothing when it cannot be opened or read.
inline std::optional<std::string> read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace zorbex
