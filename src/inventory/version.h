#pragma once

// Firmware version numbers: the one reader, the display text and the one
// ordering, component-wise (major, then minor, then release, as numbers). It
// answers "is there something newer", orders every list the user sees and
// picks the image that is burnt: 2.10.0 comes after 2.9.700.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorbex {

struct firmware_version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t release = 0;

    /// The version that `text` states exactly: three parts "major.minor.release",
    /// each one or more decimal digits whose value fits 32 bits. Nothing for
    /// any other text (a sign, a blank, a missing or fourth part, a letter),
    /// which names no version that can be compared or burnt.
    static std::optional<firmware_version> read(std::string_view text);

    /// The display text "major.minor.release", each part in decimal.
    std::string text() const;

    /// Component-wise, each part as an unsigned number.
    friend auto operator<=>(const firmware_version&, const firmware_version&) = default;
};

}  // namespace zorbex
