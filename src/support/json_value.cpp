/*
 * Turns json_value trees into JSON text and JSON text back into trees, and edits the trees in
 * between. Writing walks the value recursively and appends to one string that is passed down;
 * names and texts go through the same quoting routine. Reading is done by a reader made for one
 * call, whose position moves forward through the text while an empty optional, handed up through
 * the callers, ends the parse at the first error. Both directions judge bytes with
 * utf8_sequence_length, so they agree on what well-formed UTF-8 is. Objects are plain vectors
 * searched by name, which keeps members in order.
 */
#include "support/json_value.h"

#include "support/text_format.h"

#include <charconv>
#include <cstdio>

namespace zorbex {

namespace {

// Appends to `out` rather than returning a string, so a whole document grows in one buffer. The
// loop header has no increment: each branch moves `i` past what it consumed, and a new branch must
// do the same.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // the control character test below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
}

// `depth` is the level of the value itself: its elements are indented one level deeper and its
// closing bracket returns to `depth`. The caller has already placed the opening position, so
// nothing is indented before the value.
void append_value(std::string& out, const json_value& value, int indent, int depth) {
    // With an indent of 2, level 3 starts a new line with 6 blanks; with 0 nothing is added, which
    // keeps the whole text on one line.
    const auto line_break = [&](int level) {
        if (indent == 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    if (value.is_null()) {
        out += "null";
    } else if (const bool* b = value.as_bool()) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* n = value.as_number()) {
        out += std::to_string(*n);
    } else if (const std::string* s = value.as_text()) {
        append_quoted(out, *s);
    } else if (const json_value::array* a = value.as_array()) {
        // An empty array stays "[]" even when pretty-printing; the general path would put a line
        // break between its brackets.
        if (a->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i > 0) out += ',';
            line_break(depth + 1);
            append_value(out, (*a)[i], indent, depth + 1);
        }
        line_break(depth);
        out += ']';
    } else if (const json_value::object* o = value.as_object()) {
        if (o->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < o->size(); ++i) {
            if (i > 0) out += ',';
            line_break(depth + 1);
            append_quoted(out, (*o)[i].first);
            out += indent == 0 ? ":" : ": ";
            append_value(out, (*o)[i].second, indent, depth + 1);
        }
        line_break(depth);
        out += '}';
    }
}

/// A recursive-descent reader of one JSON text.
class json_reader {
  public:
    // Keeps a view, not a copy: the text must outlive the reader.
    explicit json_reader(std::string_view text) : text_(text) {}

    // The position must reach the end of the text after trailing blanks, so "1 2" is refused
    // although its first value reads well.
    std::optional<json_value> whole() {
        std::optional<json_value> value = read_value(0);
        skip_blanks();
        if (!value || at_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    /// Deeper nesting than any document of ours is refused, so that a
    /// hostile file cannot exhaust the stack.
    static constexpr int deepest = 64;

    // The four blanks JSON allows; other white space, such as a form feed, is left in place and
    // fails as a value.
    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Moves on only when the whole word is there, so a failed attempt can be followed by another.
    // A text that ends too soon yields a shorter piece and simply does not match.
    bool take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Chooses the reader by the first character. The outermost value has depth 0 and each element
    // or member value one more than its container, so depth 64 is still read and 65 refused.
    std::optional<json_value> read_value(int depth) {
        if (depth > deepest) return std::nullopt;
        skip_blanks();
        if (at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        if (c == '{') return read_object(depth);
        if (c == '[') return read_array(depth);
        if (c == '"') {
            std::optional<std::string> s = read_text();
            if (!s) return std::nullopt;
            return json_value(std::move(*s));
        }
        // What follows the word is not checked here: in "nullx" the "x" is left over, and the
        // caller refuses it.
        if (take("null")) return json_value();
        if (take("true")) return json_value(true);
        if (take("false")) return json_value(false);
        return read_number();
    }

    // Scans the extent of the number first and converts afterwards, since from_chars alone would
    // accept leading zeros.
    std::optional<json_value> read_number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const std::size_t count = at_ - digits;
        // Refuses a lone "-" and a leading zero: "0" has a count of 1 and passes, "07" has 2 and
        // does not.
        if (count == 0 || (count > 1 && text_[digits] == '0')) return std::nullopt;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
            return std::nullopt;
        // Every number dump() writes reads back, the lowest and highest
        // 64-bit ones included; a larger one is refused.
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, number);
        // A number beyond 64 bits, such as 9223372036854775808, comes back as a range error.
        if (error != std::errc() || end != text_.data() + at_) return std::nullopt;
        return json_value(number);
    }

    // Encodes one code point in one to four bytes. 0x20AC takes the third branch: 0xE0|0x2,
    // 0x80|0x02, 0x80|0x2C, that is E2 82 AC. Surrogates must be ruled out before the call, as
    // they have no UTF-8 form.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads exactly four digits of either case, the first being the highest: "00e9" gives 0xE9.
    // The subtraction relies on `at_` not being past the end.
    std::optional<unsigned> read_hex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return std::nullopt;
        }
        return code;
    }

    // Expects `at_` on the opening quote and leaves it after the closing one. Serves both text
    // values and member names.
    std::optional<std::string> read_text() {
        ++at_;  // the opening quote
        std::string out;
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            // A raw control character, a line end included, must be written as an escape inside a
            // JSON text.
            if (c < 0x20) return std::nullopt;
            if (c >= 0x80) {
                // JSON text is UTF-8: a byte that is not part of well-formed
                // UTF-8 makes the text no JSON, rather than a value that dump()
                // would write otherwise (two names that differ in such bytes
                // alone would become one).
                const std::size_t length = utf8_sequence_length(text_, at_);
                if (length == 0) return std::nullopt;
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++at_;
                continue;
            }
            if (++at_ >= text_.size()) return std::nullopt;
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::optional<unsigned> code = read_hex4();
                    if (!code) return std::nullopt;
                    if (*code >= 0xD800 && *code <= 0xDBFF) {
                        // A surrogate pair: the low half must follow.
                        if (!take("\\u")) return std::nullopt;
                        std::optional<unsigned> low = read_hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                        // A low half without a high one before it stands for no character.
                        return std::nullopt;
                    }
                    append_utf8(out, *code);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    // Called with `at_` on the bracket. Only the check before the loop accepts a "]" without an
    // element, so "[1,]" fails: after the comma a value is required.
    std::optional<json_value> read_array(int depth) {
        ++at_;
        json_value::array elements;
        skip_blanks();
        if (take("]")) return json_value(std::move(elements));
        while (true) {
            std::optional<json_value> element = read_value(depth + 1);
            if (!element) return std::nullopt;
            elements.push_back(std::move(*element));
            skip_blanks();
            if (take("]")) return json_value(std::move(elements));
            if (!take(",")) return std::nullopt;
        }
    }

    // Called with `at_` on the brace. A comma must be followed by another quoted name, so a
    // trailing one is refused.
    std::optional<json_value> read_object(int depth) {
        ++at_;
        // Starts as an object rather than null, so that "{}" does not read back as null.
        json_value result = json_value::new_object();
        skip_blanks();
        if (take("}")) return result;
        while (true) {
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
            std::optional<std::string> name = read_text();
            if (!name) return std::nullopt;
            skip_blanks();
            if (!take(":")) return std::nullopt;
            std::optional<json_value> member = read_value(depth + 1);
            if (!member) return std::nullopt;
            // A repeated name keeps its first place and takes the last value: {"a":1,"b":2,"a":3}
            // becomes a 3, b 2.
            result.set(*name, std::move(*member));
            skip_blanks();
            if (take("}")) return result;
            if (!take(",")) return std::nullopt;
        }
    }

    std::string_view text_;
    // The next byte to read; it never exceeds the size of the text, which substr and the
    // subtraction in read_hex4 depend on.
    std::size_t at_ = 0;
};

}  // namespace

// Tests for presence, not content: an empty string stays a text and does not become null.
json_value json_value::text_or_null(const std::optional<std::string>& s) {
    return s ? json_value(*s) : json_value();
}

// Searches all members before adding, so names stay unique at a cost that grows with their number.
// On a value that is neither null nor an object std::get throws std::bad_variant_access.
json_value& json_value::set(std::string_view name, json_value member) {
    if (is_null()) value_ = object{};
    object& members = std::get<object>(value_);
    for (auto& [existing, value] : members) {
        if (existing == name) {
            value = std::move(member);
            return *this;
        }
    }
    members.emplace_back(std::string(name), std::move(member));
    return *this;
}

// Throws std::bad_variant_access, as set does, when the value is neither null nor an array.
json_value& json_value::push(json_value element) {
    if (is_null()) value_ = array{};
    std::get<array>(value_).push_back(std::move(element));
    return *this;
}

// The pointer leads into this object: adding a member may move the vector's storage and leave it
// dangling.
const json_value* json_value::member(std::string_view name) const {
    const object* members = as_object();
    if (members == nullptr) return nullptr;
    for (const auto& [existing, value] : *members)
        if (existing == name) return &value;
    return nullptr;
}

std::string json_value::dump(int indent) const {
    std::string out;
    append_value(out, *this, indent, 0);
    return out;
}

// The reader lives for this call alone; the result owns its strings, so the text may go
// afterwards.
std::optional<json_value> json_value::parse(std::string_view text) {
    return json_reader(text).whole();
}

// Quotes directly, without building a json_value and copying the text into it.
std::string json_quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

}  // namespace zorbex
