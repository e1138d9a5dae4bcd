#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ostravel::json {
namespace {

std::string Quoted(std::string_view s, bool html) {
  std::string out;
  AppendString(out, s, html);
  return out;
}

TEST(AppendStringTest, EscapesExactlyTheListedBytes) {
  struct Case {
    std::string in;
    std::string html_off;
    std::string html_on;  // empty: same as html_off
  };
  const Case cases[] = {
      {"", R"("")", ""},
      {"plain text / with slash", R"("plain text / with slash")", ""},
      {"q\"b\\", R"("q\"b\\")", ""},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")", ""},
      {std::string("\x01\x08\x0c\x1f\x00", 5), R"("\u0001\u0008\u000c\u001f\u0000")", ""},
      {"del\x7f", "\"del\x7f\"", ""},
      {"<e> & f", R"("<e> & f")", R"("\u003ce\u003e \u0026 f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")", ""},
      {"stray\xff!", R"("stray\ufffd!")", ""},
      // A truncated sequence, an overlong form and an encoded surrogate: one \ufffd per byte.
      {"\xe2\x82", R"("\ufffd\ufffd")", ""},
      {"\xc0\xaf", R"("\ufffd\ufffd")", ""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", ""},
      {"h\u00e9llo \u4e16\u754c \U0001F600 \ufffd", "\"h\u00e9llo \u4e16\u754c \U0001F600 \ufffd\"", ""},
      // Long runs exercise the eight-bytes-at-a-time scan on both sides of an escape.
      {"abcdefghijklmnopqrstuvwxyz<abcdefghijklmnop\"qrstuvwxyz0123456789\xff",
       R"("abcdefghijklmnopqrstuvwxyz<abcdefghijklmnop\"qrstuvwxyz0123456789\ufffd")",
       R"("abcdefghijklmnopqrstuvwxyz\u003cabcdefghijklmnop\"qrstuvwxyz0123456789\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.in, false), c.html_off) << c.in;
    EXPECT_EQ(Quoted(c.in, true), c.html_on.empty() ? c.html_off : c.html_on) << c.in;
  }
}

TEST(WriterTest, CompactReportRule) {
  std::string out;
  Writer w(out, {.indent = false, .escape_html = false});
  w.BeginObject();
  w.Key("id");
  w.String("R1");
  w.Key("help");
  w.BeginObject();
  w.Key("markdown");
  w.String("## d\n<e> & f");
  w.Key("text");
  w.String("c");
  w.EndObject();
  w.Key("properties");
  w.BeginObject();
  w.Key("tags");
  w.BeginArray();
  w.String("security");
  w.String("x");
  w.EndArray();
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("none");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  w.Key("region");
  w.BeginObject();
  w.Key("startLine");
  w.Int(-12);
  w.Key("big");
  w.Int(std::numeric_limits<int64_t>::min());
  w.Key("ubig");
  w.Uint(std::numeric_limits<uint64_t>::max());
  w.EndObject();
  w.Key("flags");
  w.BeginArray();
  w.Bool(true);
  w.Bool(false);
  w.Null();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, R"({"id":"R1","help":{"markdown":"## d\n<e> & f","text":"c"},)"
                 R"("properties":{"tags":["security","x"],"empty":[],"none":{}},)"
                 R"("region":{"startLine":-12,"big":-9223372036854775808,"ubig":18446744073709551615},)"
                 R"("flags":[true,false,null]})");
}

TEST(WriterTest, IndentedLayout) {
  std::string out;
  Writer w(out, {.indent = true});
  w.BeginObject();
  w.Key("data");
  w.BeginObject();
  w.Key("issues");
  w.Null();
  w.Key("file");
  w.BeginObject();
  w.EndObject();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.Key("a<b");
  w.String("x&y");
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(out, R"({
  "data": {
    "issues": null,
    "file": {},
    "list": [
      1,
      {
        "a\u003cb": "x\u0026y"
      },
      []
    ]
  }
})");
}

TEST(WriterRawTest, ReLaysOutOnTheWritersLayout) {
  const std::string element =
      "{\n  \"name\" : \"a<b>&c\\u003c\\n\",\n\t\"n\": [ 1.50e+3, -0, true , null ],\r\n"
      "  \"name\": \"dup\", \"sep\": \"x\u2028y\u2029\", \"e\": {}, \"l\": [ ] }";
  {
    std::string out;
    Writer w(out, {.indent = true});
    w.BeginObject();
    w.Key("adapters");
    w.BeginArray();
    ASSERT_EQ(w.Raw(element), std::nullopt);
    ASSERT_EQ(w.Raw(" null "), std::nullopt);
    w.EndArray();
    w.EndObject();
    EXPECT_EQ(out, R"({
  "adapters": [
    {
      "name": "a\u003cb\u003e\u0026c\u003c\n",
      "n": [
        1.50e+3,
        -0,
        true,
        null
      ],
      "name": "dup",
      "sep": "x\u2028y\u2029",
      "e": {},
      "l": []
    },
    null
  ]
})");
  }
  {
    std::string out;
    Writer w(out, {.indent = false, .escape_html = false});
    ASSERT_EQ(w.Raw(element), std::nullopt);
    EXPECT_EQ(out,
              R"({"name":"a<b>&c\u003c\n","n":[1.50e+3,-0,true,null],"name":"dup","sep":"x\u2028y\u2029",)"
              R"("e":{},"l":[]})");
  }
  {
    // Keys are escaped the same way; bytes that are not UTF-8 are left as written.
    std::string out;
    Writer w(out);
    ASSERT_EQ(w.Raw("{\"<k>\":\"\xff\"}"), std::nullopt);
    EXPECT_EQ(out, "{\"\\u003ck\\u003e\":\"\xff\"}");
  }
}

TEST(WriterRawTest, RejectsAnythingButOneValueAndWritesNothing) {
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::string ok_deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"1 2", "invalid character '2' after top-level value at offset 2"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1.e3", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+", "unexpected end of JSON input"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {"{\"a\"}", "invalid character '}' after object key at offset 4"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"tru", "unexpected end of JSON input"},
      {"nul1", "invalid character '1' in literal null at offset 3"},
      {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {deep, "exceeded max depth of 10000 at offset 10000"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(out, {.indent = true});
    w.BeginArray();
    w.Int(1);
    const MaybeError err = w.Raw(c.in);
    ASSERT_TRUE(err.has_value()) << c.in;
    EXPECT_EQ(err->Message(), c.err) << c.in;
    // The writer is left as it was: the next element follows the first one normally.
    w.Int(2);
    w.EndArray();
    EXPECT_EQ(out, "[\n  1,\n  2\n]") << c.in;
  }
  std::string out;
  Writer w(out);
  EXPECT_EQ(w.Raw(ok_deep), std::nullopt);
  EXPECT_EQ(out, ok_deep);
}

}  // namespace
}  // namespace ostravel::json
