#include "support/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zorbex {
namespace {

// What JSON must escape is escaped, the rest of UTF-8 kept as it is, and a
// byte that is not part of well-formed UTF-8 becomes U+FFFD.
TEST(JsonDump, EscapesAndReplacesInvalidUtf8) {
    struct quote_case {
        std::string text;
        std::string quoted;
    };
    const quote_case cases[] = {
        {"fw-16.35.2000.bin", "\"fw-16.35.2000.bin\""},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\r\tc\b\f", R"("a\nb\r\tc\b\f")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b[2J", R"("\u001b[2J")"},
        {"/ and \x7f", "\"/ and \x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff", "\"\xef\xbf\xbd\""},
        {"a\xc3", "\"a\xef\xbf\xbd\""},                                // cut sequence at the end
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong form
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // > U+10FFFF
        {"\xe2\x82x", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
    };
    for (const quote_case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(json_quoted(c.text), c.quoted);
        EXPECT_EQ(json_value(c.text).dump(), c.quoted);
        // What is written reads back as valid JSON.
        EXPECT_TRUE(json_value::parse(c.quoted).has_value());
    }
}

json_value sample_document() {
    json_value doc = json_value::new_object();
    doc.set("version", 1)
        .set("host", "server-1")
        .set("ok", true)
        .set("missing", nullptr)
        .set("empty_list", json_value::new_array())
        .set("empty_object", json_value::new_object())
        .set("list", json_value::array{json_value(1), json_value("two"),
                                       json_value::object{{"three", json_value(false)}}});
    return doc;
}

// One line without blanks, or pretty-printed with the indent asked for and
// no line end after the last brace; members in the order they were set.
TEST(JsonDump, CompactAndPretty) {
    const json_value doc = sample_document();
    EXPECT_EQ(doc.dump(),
              R"({"version":1,"host":"server-1","ok":true,"missing":null,"empty_list":[],)"
              R"("empty_object":{},"list":[1,"two",{"three":false}]})");
    EXPECT_EQ(doc.dump(2),
              "{\n"
              "  \"version\": 1,\n"
              "  \"host\": \"server-1\",\n"
              "  \"ok\": true,\n"
              "  \"missing\": null,\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    \"two\",\n"
              "    {\n"
              "      \"three\": false\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(json_value::parse(doc.dump(2)), doc);
    EXPECT_EQ(json_value::parse(doc.dump()), doc);
}

// A second member of one name replaces the first one's value in its place.
TEST(JsonValue, SetReplacesInPlaceAndMemberFinds) {
    json_value doc;
    doc.set("a", 1).set("b", 2).set("a", "again");
    EXPECT_EQ(doc.dump(), R"({"a":"again","b":2})");
    ASSERT_NE(doc.member("b"), nullptr);
    EXPECT_EQ(*doc.member("b")->as_number(), 2);
    EXPECT_EQ(doc.member("c"), nullptr);
    EXPECT_EQ(json_value(3).member("a"), nullptr);
    EXPECT_EQ(json_value::text_or_null(std::nullopt), json_value());
    EXPECT_EQ(json_value::text_or_null("x"), json_value("x"));
}

TEST(JsonParse, ReadsWhatJsonAllows) {
    struct parse_case {
        std::string text;
        json_value value;
    };
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const parse_case cases[] = {
        {" \t\r\n null \n", json_value()},
        {"true", json_value(true)},
        {"false", json_value(false)},
        {"0", json_value(0)},
        {"-0", json_value(0)},
        {"-17", json_value(-17)},
        {"9223372036854775807", json_value(static_cast<long long>(highest))},
        {"-9223372036854775808", json_value(static_cast<long long>(lowest))},
        {R"("a\"b\\c\/d\b\f\n\r\t")", json_value("a\"b\\c/d\b\f\n\r\t")},
        {R"("\u0041\u00e9\u20ac")", json_value("A\xc3\xa9\xe2\x82\xac")},
        {R"("\ud83d\ude00")", json_value("\xf0\x9f\x98\x80")},  // a surrogate pair
        {R"("\uD83D\uDE00")", json_value("\xf0\x9f\x98\x80")},
        {R"("\u0000")", json_value(std::string(1, '\0'))},
        {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", json_value("caf\xc3\xa9 \xf0\x9f\x98\x80")},
        {R"([ 1 , [ ] , { } ])",
         json_value(
             json_value::array{json_value(1), json_value::new_array(), json_value::new_object()})},
        {R"({ "a" : 1 , "b" : [true] })",
         json_value::object{{"a", json_value(1)}, {"b", json_value::array{json_value(true)}}}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<json_value> parsed = json_value::parse(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.value);
    }
    // The extreme numbers are written as they are read.
    EXPECT_EQ(json_value(static_cast<long long>(lowest)).dump(), "-9223372036854775808");
}

TEST(JsonParse, RefusesWhatIsNotOneWholeNumberJsonValue) {
    const char* refused[] = {
        "",
        "   ",
        "1.5",  // a fraction
        "1e3",  // an exponent
        "2E1",
        "01",  // a leading zero
        "-",
        "+1",
        "9223372036854775808",  // beyond 64 bits
        "-9223372036854775809",
        "nul",
        "True",
        "{} x",  // trailing garbage
        "[1] [2]",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "{1:1}",
        "\"open",
        "\"a\nb\"",   // a raw line end in a text
        "\"\\x41\"",  // an escape JSON does not know
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\ud83d\"",  // a high surrogate alone
        "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"",  // followed by no low one
        "\"\\ude00\"",         // a low surrogate alone
        "[",
        "{\"a\":",
        "'a'",
        "\"\xff\"",          // not UTF-8 in a text
        "\"caf\xc3\"",       // a sequence cut short
        "\"\xc0\xaf\"",      // an overlong form
        "\"\xed\xa0\x80\"",  // a surrogate written as UTF-8
        "{\"a\xff\":1}",     // in a member's name
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json_value::parse(text), std::nullopt);
    }
}

// Nesting as deep as the reader allows is read; one level more is refused
// rather than read at the cost of the stack.
TEST(JsonParse, RefusesTooDeepNesting) {
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    EXPECT_TRUE(json_value::parse(nested(65)).has_value());
    EXPECT_EQ(json_value::parse(nested(66)), std::nullopt);
    EXPECT_EQ(json_value::parse(nested(100000)), std::nullopt);
    std::string objects;
    for (int i = 0; i < 100; ++i) objects += "{\"a\":";
    objects += "1" + std::string(100, '}');
    EXPECT_EQ(json_value::parse(objects), std::nullopt);
}

}  // namespace
}  // namespace zorbex
