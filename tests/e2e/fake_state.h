#pragma once

// The layout of a fake server's state directory: the contract between the
// fixture that writes it (fake_server.cpp) and the fake outside tools that read
// it (fake_tool.cpp). One file per value, so nothing needs quoting:
//
//   calls                              every call of a fake tool, appended
//   <tool>/<command>/<key>/out         standard output text of one answer
//   <tool>/<command>/<key>/err         standard error text
//   <tool>/<command>/<key>/exit_status decimal
//   <tool>/<command>/<key>/signal      decimal, 0 = none
//   <tool>/<command>/<key>/delay_ms    decimal
//   <tool>/<command>/<key>/endless     decimal, 1 = write out for ever
//   <tool>/<command>/<key>/busy_ms     decimal, CPU time spent before answering
//
//   firmware/query_after_burn/<key>/... the query's answer once a burn succeeded
//   firmware/burnt/<key>               written by a burn that ends with status 0:
//                                      the image path it was given
//   image_versions/<image key>         the version the repository gives the
//                                      image file of that name (image_key of
//                                      its fwFile), from its rom attribute
//
// <key> is address_key() of the device address the tool was asked about, or
// any_address for answers that do not depend on one.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorbex_e2e {

/// The environment variable that holds the state directory's path.
inline constexpr const char* state_variable = "ZORBEX_FAKE_STATE";

inline constexpr const char* calls_file = "calls";
inline constexpr const char* any_address = "any";

/// Each call record: "CALL <n>\n" then n fields, each "<length>:<bytes>\n".
/// The fields are the role, the executable's path and then argv[0] onwards.
inline constexpr std::string_view call_marker = "CALL ";

/// A file name for a device address. Tools can be handed any text, so every
/// byte outside [0-9A-Za-z:._-] is written as %XX, and the "a-" prefix keeps
/// the name from being empty, "." or "..", or equal to any_address.
inline std::string address_key(std::string_view address) {
    static const char hex[] = "0123456789ABCDEF";
    std::string key = "a-";
    for (unsigned char c : address) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     c == ':' || c == '.' || c == '_' || c == '-';
        if (plain) {
            key += static_cast<char>(c);
        } else {
            key += '%';
            key += hex[c >> 4];
            key += hex[c & 0xf];
        }
    }
    return key;
}

/// What a firmware tool says when it cannot open a device, like the real one.
inline std::string cannot_open_device_text(std::string_view address) {
    return "-E- Cannot open Device: " + std::string(address) +
           ". No such file or directory. MFE_NO_DEV\n";
}

/// A file name for an image's name in the repository (its fwFile): the
/// address_key of a short name, a hash of a name too long for a file name.
inline std::string image_key(std::string_view name) {
    std::string key = address_key(name);
    if (key.size() <= 200) return key;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return "h-" + std::to_string(hash);
}

}  // namespace zorbex_e2e
