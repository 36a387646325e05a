#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zorbex {

/// printf-style formatting into a string of whatever length the result needs.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// strprintf with the arguments of a caller's own variadic function.
std::string vstrprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

/// A count that an environment variable sets, from its value `setting`
/// (null when it is not set): `default_value` when it is not set or empty,
/// the number when it is written in decimal digits alone and lies from 1 to
/// `most`, nothing for anything else.
std::optional<unsigned> whole_number_setting(const char* setting, unsigned default_value,
                                             unsigned most);

/// The text on one line: every control character (the C0 ones, line ends and
/// tabs included, and DEL) written as an escape ("\\n", "\\r", "\\t",
/// "\\x1b"), so that a value from outside cannot end a log line or start a
/// forged one.
std::string one_line(std::string_view text);

namespace text_format_detail {
inline std::string substituted(const char* value) {
    return one_line(value != nullptr ? value : "");
}
inline std::string substituted(const std::string& value) {
    return one_line(value);
}
template <typename Number>
requires std::is_arithmetic_v<Number> Number substituted(Number value) {
    return value;
}
inline const char* printf_argument(const std::string& value) {
    return value.c_str();
}
template <typename Number>
requires std::is_arithmetic_v<Number> Number printf_argument(Number value) {
    return value;
}
}  // namespace text_format_detail

/// strprintf for an event's text: the format's own text stays as it is
/// (line ends included), and each text substituted into it is written on one
/// line (one_line). Numbers are substituted as they are.
template <typename... Values>
std::string event_text(const char* format, const Values&... values) {
    if constexpr (sizeof...(values) == 0) {
        return format;
    } else {
        using namespace text_format_detail;
        // The substituted texts live until the end of this statement.
        return strprintf(format, printf_argument(substituted(values))...);
    }
}

/// "file,line" of the caller, the file without its folders: the position that
/// fatal messages and error-file lines end with. The compiler's builtins give
/// the place (std::source_location is missing in clang 14 with libstdc++).
std::string source_position(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

/// Reads one line the way fgets does with a buffer of max_chars + 1: up to and
/// including the next line end, but at most max_chars characters. Returns
/// nothing at end of input or on a read error before any character was read.
bool read_line_limited(std::FILE* in, std::size_t max_chars, std::string& line);

/// The value of a hexadecimal digit in either case, or -1 for any other character.
int hex_digit_value(char c);

/// The text as it can be shown on one line of a terminal or the log: each
/// byte that is a control character (line ends included) or not ASCII becomes
/// '?', and a text longer than max_chars is cut there and ends with "...".
std::string printable_text(std::string_view text, std::size_t max_chars);

/// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
/// when the byte there starts none (a continuation byte, a byte that never
/// occurs in UTF-8, an overlong form, a surrogate, a sequence cut short or
/// beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view s, std::size_t at);

/// The moment as UTC in ISO 8601, to the second: "2026-12-19T07:30:00Z".
std::string utc_timestamp(std::time_t moment);

/// Case-insensitive substring test (ASCII).
bool contains_nocase(std::string_view haystack, std::string_view needle);

}  // namespace zorbex
