#pragma once

// SHA-256 (FIPS 180-4) of a text or of a file's content, as lower-case hex:
// the checksum the burn history and the run's JSON document give for each
// image burnt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorbex {

/// The hash computed piece by piece: add() any number of times, then hex().
class sha256 {
  public:
    sha256();
    void add(std::string_view data);
    /// The digest of everything added, as 64 lower-case hex digits. The
    /// object is used up: add() and hex() may not be called again.
    std::string hex();

  private:
    void compress(const unsigned char* block);

    std::uint32_t state_[8];
    unsigned char block_[64];
    std::size_t block_used_ = 0;
    std::uint64_t total_bytes_ = 0;
};

/// The SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

/// The SHA-256 of the file's content as 64 lower-case hex digits; nothing
/// when the file cannot be opened or read to its end.
std::optional<std::string> sha256_of_file(const std::string& path);

}  // namespace zorbex
