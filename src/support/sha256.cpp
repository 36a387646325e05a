/*
 * Hashes a stream of bytes in 64-byte blocks, keeping at most one unfinished block between calls.
 * New input first tops up that block, further whole blocks are compressed straight from the
 * caller's memory, and the tail is buffered. Finishing pads the tail, compresses it and writes out
 * the eight state words. The free functions run this sequence over a text in memory or over a
 * regular file read in chunks.
 */
#include "support/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/unique_fd.h"

namespace zorbex {

namespace {

constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must lie from 1 to 31, since a shift by the full 32 bits is undefined; the callers here pass
// constants from 2 to 25.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

/// How much of a file is read at a time.
constexpr std::size_t read_chunk = 64 * 1024;

}  // namespace

sha256::sha256() {
    std::memcpy(state_, initial_state, sizeof state_);
}

// Mixes exactly 64 bytes into state_. The additions are meant to wrap modulo 2^32, as unsigned
// arithmetic does.
void sha256::compress(const unsigned char* block) {
    std::uint32_t w[64];
    // Shifts make the result independent of the machine's byte order and of the block's alignment:
    // bytes 61 62 63 80 give 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + round_constants[i] + w[i];
        const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The order matters: each variable must pass on its old value before it is overwritten,
        // and e needs d before d takes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Added to the old state, not stored over it, so that each block's result depends on all
    // blocks before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// Keeps block_used_ below 64 between calls. With 60 bytes buffered and 100 arriving, 4 complete
// the block, 64 are compressed in place and 32 are buffered.
void sha256::add(std::string_view data) {
    total_bytes_ += data.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    if (block_used_ > 0) {
        const std::size_t taken = std::min(left, sizeof block_ - block_used_);
        std::memcpy(block_ + block_used_, bytes, taken);
        block_used_ += taken;
        bytes += taken;
        left -= taken;
        // All input is buffered by now; going on would mark the block as empty and lose it.
        if (block_used_ < sizeof block_) return;
        compress(block_);
        block_used_ = 0;
    }
    for (; left >= sizeof block_; bytes += sizeof block_, left -= sizeof block_) compress(bytes);
    std::memcpy(block_, bytes, left);
    block_used_ = left;
}

std::string sha256::hex() {
    // The padding: a one bit, zeros up to 56 bytes of the last block, and
    // the message's length in bits as a big-endian 64-bit number.
    const std::uint64_t total_bits = total_bytes_ * 8;
    // There is room for this byte, because add() leaves at most 63 in the block.
    block_[block_used_++] = 0x80;
    // The length needs bytes 56 to 63. A 55-byte message fills 56 with its marker and still fits;
    // a 56-byte one reaches 57 and needs a second block.
    if (block_used_ > 56) {
        std::memset(block_ + block_used_, 0, sizeof block_ - block_used_);
        compress(block_);
        block_used_ = 0;
    }
    std::memset(block_ + block_used_, 0, 56 - block_used_);
    for (int i = 0; i < 8; ++i)
        block_[56 + i] = static_cast<unsigned char>(total_bits >> (56 - 8 * i));
    compress(block_);

    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 0xF];
    return out;
}

std::string sha256_hex(std::string_view data) {
    sha256 hash;
    hash.add(data);
    return hash.hex();
}

std::optional<std::string> sha256_of_file(const std::string& path) {
    // O_NONBLOCK: a FIFO put in an image's place does not keep the run
    // waiting for a writer; like a device, it has no checksum to give.
    unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return std::nullopt;
    struct stat st {};
    // Checks the open descriptor and not the path, so the file examined is the one that is read.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    sha256 hash;
    std::string chunk(read_chunk, '\0');
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of file; an empty file therefore gives the digest of no bytes, not a missing result.
        if (n == 0) return hash.hex();
        // A read may return less than a full chunk, and what lies after `n` is left from earlier
        // reads.
        hash.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace zorbex
