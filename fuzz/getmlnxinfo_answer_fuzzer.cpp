// getmlnxinfo's answer file, read as the report apply reads it: the first
// line, cut at the first blank after text, and the image name taken from
// its field after '#'.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "jobs/discovery/image_name_lookup.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace {

using zorbex_fuzz::check;

// Counts a terminating zero, so a line may hold at most 4,095 characters.
constexpr std::size_t answer_size = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen may refuse a buffer of size zero, which would look like a finding.
    if (size == 0) return 0;
    // Dropping const is harmless because the stream is opened for reading only.
    zorbex::unique_file answer(fmemopen(const_cast<uint8_t*>(data), size, "r"));
    check(answer != nullptr, "fmemopen failed");

    std::string line;
    zorbex::read_line_limited(answer.get(), answer_size - 1, line);
    check(line.size() <= answer_size - 1, "the answer line is longer than its buffer");
    // A line end may be present, but only as the last character.
    check(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1,
          "a line end inside the answer line");

    zorbex::cut_at_delimiter(line, ' ');
    const std::size_t text_start = line.find_first_not_of(' ');
    // Leading blanks do not count as the cut point: "  ab cd" may keep its first two blanks, but
    // nothing from the blank after "ab" on.
    check(text_start == std::string::npos || line.find(' ', text_start) == std::string::npos,
          "a blank after text survived the cut");

    const zorbex::image_name_answer named = zorbex::image_name_of_answer(line);
    // A first character of 0 decides alone, whatever follows it, and then neither field may be
    // set.
    if (!line.empty() && line[0] == '0') {
        check(!named.image && !named.server, "an answer of 0 did not mean no image");
        return 0;
    }
    // Any other line must give a server, even an empty line; the image stays optional.
    check(named.server.has_value(), "an answer without its first field");
    const std::string& server = *named.server;
    check(server.find('\n') == std::string::npos, "the server name holds a line end");
    check(line.compare(0, server.size(), server) == 0, "the server name is not the first field");
    if (!named.image) return 0;
    const std::string& image = *named.image;
    check(!image.empty(), "an image without a name");
    check(image.find_first_of("# \n") == std::string::npos,
          "the image name holds a '#', a blank or a line end");
    // For "srv#img" the server has to be the prefix "srv", and "#img" has to occur in the line.
    check(line.find("#" + image) != std::string::npos, "the image name is not the second field");
    return 0;
}
