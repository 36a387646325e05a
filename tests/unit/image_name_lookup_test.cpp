// Asking getmlnxinfo for an image name: the reading and cutting of its
// answer, and what look_up_image_name makes of the answer; and the MAC compaction of the upgrade
// run's burn.

#include "jobs/discovery/image_name_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "console/console.h"
#include "jobs/run.h"
#include "jobs/upgrade/image_choice.h"
#include "support/process.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so a command started next finds
// the whole text. Earlier content is replaced.
void write_whole(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---- format_mac ----

struct mac_case {
    std::string mac;
    std::string compact;
};

void PrintTo(const mac_case& c, std::ostream* os) {
    *os << '"' << c.mac << '"';
}

class FormatMac : public testing::TestWithParam<mac_case> {};

TEST_P(FormatMac, KeepsThePairsAndDropsTheSeparators) {
    EXPECT_EQ(format_mac(GetParam().mac), GetParam().compact);
}

// The expected texts follow from position alone: two characters are kept and the third dropped, up
// to 17 characters, which is six pairs and five separators. Without separators this eats digits:
// "0002c9aabbcc" loses those at offsets 2, 5, 8 and 11 and leaves 00, 2c, aa, bc.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatMac,
    testing::Values(mac_case{"00:02:C9:12:34:56", "0002C9123456"},
                    mac_case{"00:02:c9:aa:bb:cc", "0002c9aabbcc"},     // case kept
                    mac_case{"00-02-c9-aa-bb-cc", "0002c9aabbcc"},     // any separator
                    mac_case{"00:02:c9:aa:bb:cc:dd", "0002c9aabbcc"},  // 17 characters read
                    mac_case{"", ""},
                    mac_case{"00:02:c9", "0002c9"},  // shorter: only what is there
                    mac_case{"00:0", "000"},
                    mac_case{"0002c9aabbcc", "002caabc"}));  // not validated

// ---- read_command_answer and look_up_image_name ----

// A private working directory and an event log that the test can read.
class ImageNameLookup : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorbex_unit_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_dir_ = fs::current_path();
        // The lookup starts ./getmlnxinfo and the tests name their files without a directory, so
        // the working directory decides what is found. It belongs to the whole process, which is
        // why TearDown has to put it back.
        fs::current_path(dir_);
        log_ = event_log(unique_file(std::fopen((dir_ / "mstflint.log").c_str(), "a")));
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        // The log on the file is let go and the old working directory restored before the
        // directory itself is removed.
        log_ = event_log();
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
    }

    std::string log() const { return read_whole(dir_ / "mstflint.log"); }

    event_log log_;

    /// A getmlnxinfo that records its arguments and answers `answer`.
    void install_getmlnxinfo(const std::string& answer, int exit_status) {
        // The answer lies in a file of its own that the script copies out with cat, so its text
        // needs no shell quoting, and an answer without a line end stays without one.
        write_whole(dir_ / "answer", answer);
        // printf repeats its format for each argument, so the record is the argument count and
        // then the arguments, each ended by a bar: "2|imgfile|05:00.0|" for a lookup of 05:00.0.
        // The count shows whether an argument was split.
        write_whole(dir_ / "getmlnxinfo",
                    "#!/bin/sh\n"
                    "printf '%s|' \"$#\" \"$@\" > arguments\n"
                    "cat answer\n"
                    "exit " +
                        std::to_string(exit_status) + "\n");
        fs::permissions(dir_ / "getmlnxinfo", fs::perms::owner_all);
    }

    /// The files a lookup may have left: anything named data*.
    int data_files_left() const {
        int n = 0;
        // rfind with start 0 can match only at the beginning, so this is a prefix test; "answer"
        // and "arguments" are not counted.
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("data", 0) == 0) ++n;
        return n;
    }

    fs::path dir_;
    fs::path old_dir_;
};

TEST_F(ImageNameLookup, CutsTheFirstLineAtTheFirstDelimiterAfterText) {
    struct cut_case {
        std::string file;
        std::size_t size;
        std::string data;
    };
    // A blank ends the text only once some text has come before it, and without such a blank the
    // line end stays in. Size counts a terminator as well: 6 leaves room for the five characters
    // of "srv1#".
    const cut_case cases[] = {
        {"srv1#fw.bin\nsecond line\n", 4096, "srv1#fw.bin\n"},  // line end kept
        {"srv1#fw.bin extra\n", 4096, "srv1#fw.bin"},
        {"  srv1#fw.bin  extra\n", 4096, "  srv1#fw.bin"},  // leading blanks stay
        {"srv1#fw.bin\n", 6, "srv1#"},                      // at most size - 1
        {"", 4096, ""},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.file << "\" size " << c.size);
        // /bin/true prints nothing, so the line read back is exactly what the test put in the
        // file.
        write_whole(dir_ / "answer", c.file);
        const command_answer answer =
            read_command_answer("true", {"/bin/true"}, inherit_stream, c.size, "answer", ' ', log_);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.line, c.data);
    }
}

TEST_F(ImageNameLookup, ReportsAFailedCommandAndAMissingDataFile) {
    write_whole(dir_ / "answer", "srv1#fw.bin\n");
    // The first argument is only the text that the log shows; the vector is what runs. The answer
    // file holds a good line here, yet the result stays empty because the command failed.
    const command_answer failed = read_command_answer("exit 3", {"/bin/sh", "-c", "exit 3"},
                                                      inherit_stream, 4096, "answer", ' ', log_);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.line, "");
    EXPECT_NE(log().find("[ERROR]     ["), std::string::npos) << log();
    EXPECT_NE(log().find("] command failed: exit 3\n\n"), std::string::npos) << log();

    // The command itself succeeds, so the status 2 comes from opening the file and not from an
    // exit status.
    const command_answer unread =
        read_command_answer("true", {"/bin/true"}, inherit_stream, 4096, "no_such_file", ' ', log_);
    EXPECT_EQ(unread.status, 2);
    EXPECT_EQ(unread.line, "");
    EXPECT_NE(log().find("] unable to open file no_such_file\n\n"), std::string::npos) << log();
}

struct answer_case {
    const char* what;
    std::string answer;
    int exit_status;
    int32_t result;
    // An unset field and an empty one are different results: "#fw.bin" gives an empty server,
    // while a failed command gives no server at all.
    text image;   // the image name found
    text server;  // the first field
};

void PrintTo(const answer_case& c, std::ostream* os) {
    *os << c.what;
}

// Takes the directory, log and fake program from the fixture and adds only the parameter, so plain
// and table-driven tests share one setup.
class ImageNameAnswer : public ImageNameLookup, public testing::WithParamInterface<answer_case> {};

TEST_P(ImageNameAnswer, SetsTheImageNameOnlyFromAnImageField) {
    const answer_case& c = GetParam();
    install_getmlnxinfo(c.answer, c.exit_status);

    const image_name_lookup found = look_up_image_name("05:00.0", log_);
    EXPECT_EQ(found.status, c.result);
    EXPECT_EQ(found.image, c.image);
    EXPECT_EQ(found.server, c.server);
    // Checked for every row, so the program must have been run with the same two arguments even
    // where its answer is of no use.
    EXPECT_EQ(read_whole(dir_ / "arguments"), "2|imgfile|05:00.0|");
    // The lookup has to remove its data file on failure as well as on success.
    EXPECT_EQ(data_files_left(), 0);
}

// The line is split at '#': "srv1#fw-16.35.bin" gives server srv1 and image fw-16.35.bin. Without
// a non-empty second field the status is 1, though the program exited with 0; the server is still
// reported, except for the answer "0". A failing program passes its own status on, and its line is
// ignored even if well formed. The first word of each row becomes part of the test's name, so it
// must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, ImageNameAnswer,
    testing::Values(answer_case{"ServerAndImage", "srv1#fw-16.35.bin\n", 0, 0, "fw-16.35.bin",
                                "srv1"},
                    answer_case{"CrLfLineEnd", "srv1#fw.bin\r\n", 0, 0, "fw.bin", "srv1"},
                    answer_case{"CutAtBlank", "srv1#fw.bin more words\n", 0, 0, "fw.bin", "srv1"},
                    answer_case{"NoLineEnd", "srv1#fw.bin", 0, 0, "fw.bin", "srv1"},
                    answer_case{"NoServer", "#fw.bin\n", 0, 0, "fw.bin", ""},
                    answer_case{"ThirdFieldIgnored", "srv1#fw.bin#x\n", 0, 0, "fw.bin", "srv1"},
                    answer_case{"NoImageKnown", "0\n", 0, 1, std::nullopt, std::nullopt},
                    answer_case{"NoSecondField", "srv1\n", 0, 1, std::nullopt, "srv1"},
                    answer_case{"EmptySecondField", "srv1#\n", 0, 1, std::nullopt, "srv1"},
                    answer_case{"EmptyAnswer", "", 0, 1, std::nullopt, ""},
                    answer_case{"CommandFails", "srv1#fw.bin\n", 4, 4, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<answer_case>& info) { return info.param.what; });

TEST_F(ImageNameLookup, BusTextReachesGetmlnxinfoAsOneArgument) {
    install_getmlnxinfo("srv#fw.bin\n", 0);

    // The bus text holds blanks, quotes, a command substitution and a semicolon, all of which a
    // shell would act on if they stood unquoted. The program must still see two arguments, the
    // second unchanged. Either touch would create its file in the working directory, which is
    // dir_, so that is where the test looks.
    const image_name_lookup found =
        look_up_image_name("05:00.0 '$(touch pwned)'; touch pwned2", log_);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(read_whole(dir_ / "arguments"), "2|imgfile|05:00.0 '$(touch pwned)'; touch pwned2|");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
    EXPECT_EQ(found.image, "fw.bin");
}

TEST_F(ImageNameLookup, MissingProgramFailsAndLeavesTheRecord) {
    // No getmlnxinfo is installed in the fresh directory, so starting it fails.
    const image_name_lookup found = look_up_image_name("05:00.0", log_);
    EXPECT_EQ(found.status, 127);  // the shell's not-found status
    EXPECT_EQ(found.image, std::nullopt);
    EXPECT_EQ(data_files_left(), 0);
    // The match stops after "data" and so leaves the rest of the data file's name open.
    EXPECT_NE(log().find("] command failed: ./getmlnxinfo imgfile '05:00.0' > 'data"),
              std::string::npos)
        << log();
}

}  // namespace
}  // namespace zorbex
