#include "support/sha256.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zorbex {
namespace {

namespace fs = std::filesystem;

struct digest_case {
    std::string message;
    std::string digest;
};

// The published test vectors, the one-million-'a' message among them.
const digest_case standard_vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectors) {
    for (const digest_case& c : standard_vectors) {
        SCOPED_TRACE(c.message.substr(0, 60));
        EXPECT_EQ(sha256_hex(c.message), c.digest);
    }
}

// Messages whose padding fills the last block exactly, or needs one more
// block, and data added in pieces that straddle blocks give the same digest
// as the whole at once.
TEST(Sha256, PaddingBordersAndPiecewiseAdding) {
    EXPECT_EQ(sha256_hex(std::string(55, 'a')),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(sha256_hex(std::string(56, 'a')),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(sha256_hex(std::string(64, 'a')),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    std::string message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(piece);
        sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece)
            hash.add(std::string_view(message).substr(at, piece));
        EXPECT_EQ(hash.hex(), sha256_hex(message));
    }
}

class Sha256OfFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorbex-sha256-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path folder_;
};

// A file of several read chunks (and not a whole number of them) has the
// digest of its content.
TEST_F(Sha256OfFile, ManyChunksAsTheContent) {
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    EXPECT_EQ(sha256_of_file(write_file("fw.bin", content)), sha256_hex(content));
    EXPECT_EQ(sha256_of_file(write_file("one-million-a", std::string(1000000, 'a'))),
              standard_vectors[3].digest);
    EXPECT_EQ(sha256_of_file(write_file("empty", "")), standard_vectors[0].digest);
}

// Nothing for a file that is missing, a folder, a FIFO or one that cannot
// be opened.
TEST_F(Sha256OfFile, NothingWhenTheFileCannotBeRead) {
    EXPECT_EQ(sha256_of_file((folder_ / "missing").string()), std::nullopt);
    EXPECT_EQ(sha256_of_file(folder_.string()), std::nullopt);
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sha256_of_file(fifo), std::nullopt);
    if (::geteuid() != 0) {
        const std::string closed = write_file("closed", "image");
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
        EXPECT_EQ(sha256_of_file(closed), std::nullopt);
    }
}

}  // namespace
}  // namespace zorbex
