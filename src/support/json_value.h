#pragma once

// A small JSON value for the documents the program writes (the run as JSON,
// the burn history) and reads back (the history): null, a truth value, a whole
// number, a text, an array or an object whose members keep their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorbex {

class json_value {
  public:
    using array = std::vector<json_value>;
    /// Members in the order they were added; a second member of one name
    /// replaces the first one's value in place.
    using object = std::vector<std::pair<std::string, json_value>>;

    json_value() = default;  ///< null
    json_value(std::nullptr_t) {}
    json_value(bool b) : value_(b) {}
    json_value(int n) : value_(static_cast<std::int64_t>(n)) {}
    json_value(long n) : value_(static_cast<std::int64_t>(n)) {}
    json_value(long long n) : value_(static_cast<std::int64_t>(n)) {}
    json_value(unsigned n) : value_(static_cast<std::int64_t>(n)) {}
    json_value(std::string s) : value_(std::move(s)) {}
    json_value(std::string_view s) : value_(std::string(s)) {}
    json_value(const char* s) : value_(std::string(s)) {}
    json_value(array a) : value_(std::move(a)) {}
    json_value(object o) : value_(std::move(o)) {}

    /// A text, or null when there is none.
    static json_value text_or_null(const std::optional<std::string>& s);
    /// An empty object, to add members to.
    static json_value new_object() { return json_value(object{}); }
    static json_value new_array() { return json_value(array{}); }

    bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
    const bool* as_bool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* as_number() const { return std::get_if<std::int64_t>(&value_); }
    const std::string* as_text() const { return std::get_if<std::string>(&value_); }
    const array* as_array() const { return std::get_if<array>(&value_); }
    const object* as_object() const { return std::get_if<object>(&value_); }

    /// Sets a member of an object (this value becomes an object when it is
    /// null) and returns *this, so that calls can be chained.
    json_value& set(std::string_view name, json_value member);
    /// Appends an element to an array (this value becomes an array when it
    /// is null).
    json_value& push(json_value element);
    /// The member of that name of an object; nothing when there is none or
    /// this is not an object.
    const json_value* member(std::string_view name) const;

    /// The value as JSON text: on one line without blanks when `indent` is
    /// 0, else pretty-printed with that many blanks per level and no line end
    /// after the last brace. Texts are written as UTF-8 with the characters
    /// JSON must escape escaped; a byte that is not part of well-formed UTF-8
    /// is written as U+FFFD, so that the output is always valid JSON.
    std::string dump(int indent = 0) const;

    /// Parses one JSON text (whole numbers only; a fraction or exponent is
    /// refused). Nothing when the text is not one JSON value, blanks around it
    /// aside, or holds a byte that is not part of well-formed UTF-8: what it
    /// reads, dump() writes as it was read.
    static std::optional<json_value> parse(std::string_view text);

    bool operator==(const json_value&) const = default;

  private:
    std::variant<std::monostate, bool, std::int64_t, std::string, array, object> value_;
};

/// The text as a JSON string, quotes included (dump of a text value).
std::string json_quoted(std::string_view text);

}  // namespace zorbex
