/*
 * Turns values into text and checks or reads text, with no state kept between calls. Formatting
 * measures the result before writing it, and source positions go through the same path. Text from
 * outside is handled in two ways: one function escapes control characters and keeps all else, the
 * other replaces what is not printable ASCII and cuts the length. Input that does not fit is
 * reported in the return value.
 */
#include "support/text_format.h"

#include <cctype>
#include <cstdarg>
#include <ctime>

namespace zorbex {

std::string vstrprintf(const char* fmt, va_list args) {
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, fmt, args);
    std::string out;
    // A formatting error (negative) and an empty result both give an empty string.
    if (needed > 0) {
        // The extra character is for the terminating null, which the second resize drops: "abc" is
        // written into 4 and cut to 3.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return out;
}

std::string strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vstrprintf(fmt, args);
    va_end(args);
    return out;
}

std::optional<unsigned> whole_number_setting(const char* setting, unsigned default_value,
                                             unsigned most) {
    if (setting == nullptr || *setting == '\0') return default_value;
    unsigned number = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(*c - '0');
        // Tested after each digit, so with `most` 64 the text "650" is refused at 65. A step can
        // reach `most` * 10 + 9, which must fit in an unsigned.
        if (number > most) return std::nullopt;
    }
    // Refuses "0" and "000"; leading zeros are otherwise accepted, so "007" gives 7.
    if (number < 1) return std::nullopt;
    return number;
}

std::string one_line(std::string_view text) {
    std::string written;
    written.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; as
        // unsigned they pass, which leaves UTF-8 text intact.
        const auto code = static_cast<unsigned char>(c);
        if (code >= 0x20 && code != 0x7f) {
            written += c;
        } else if (c == '\n') {
            written += "\\n";
        } else if (c == '\r') {
            written += "\\r";
        } else if (c == '\t') {
            written += "\\t";
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            written += "\\x";
            written += digits[code >> 4];
            written += digits[code & 0xf];
        }
    }
    return written;
}

std::string source_position(const char* file_name, unsigned line) {
    std::string_view file = file_name;
    if (auto slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    return strprintf("%.*s,%u", static_cast<int>(file.size()), file.data(), line);
}

// The line end is kept, which tells a whole line from one cut at the limit; the next call reads on
// from the cut.
bool read_line_limited(std::FILE* in, std::size_t max_chars, std::string& line) {
    line.clear();
    while (line.size() < max_chars) {
        int c = std::getc(in);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string printable_text(std::string_view text, std::size_t max_chars) {
    std::string shown;
    for (char c : text.substr(0, max_chars)) {
        const unsigned char byte = static_cast<unsigned char>(c);
        shown.push_back(byte < 0x20 || byte >= 0x7F ? '?' : c);
    }
    if (text.size() > max_chars) shown += "...";
    return shown;
}

bool contains_nocase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        // tolower is defined only for EOF and unsigned char values, hence the casts.
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(haystack[i + k])) ==
                                        std::tolower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

std::string utc_timestamp(std::time_t moment) {
    std::tm utc{};
    // Fails when the year does not fit in the tm structure; the caller then gets the epoch.
    if (::gmtime_r(&moment, &utc) == nullptr) return "1970-01-01T00:00:00Z";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// `at` must be less than the size of `s`, because the lead byte is read without a check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) second_high = 0x9F;  // beyond are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // shorter forms are overlong
        if (lead == 0xF4) second_high = 0x8F;  // beyond is past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the later bytes are read, since they may lie past the end.
    if (s.size() - at < length) return 0;
    // Only the second byte can have a narrowed range: E0 80 80 fails here because 0x80 is below
    // 0xA0.
    if (byte(at + 1) < second_low || byte(at + 1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace zorbex
