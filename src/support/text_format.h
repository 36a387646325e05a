#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace zorbex {

/// printf-style formatting into a string of whatever length the result needs.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// strprintf with the arguments of a caller's own variadic function.
std::string vstrprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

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

/// Case-insensitive substring test (ASCII).
bool contains_nocase(std::string_view haystack, std::string_view needle);

}  // namespace zorbex
