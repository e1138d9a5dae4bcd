/*
 * Tests the JSON writer's string escaping, its layout and its re-layout of existing JSON text.
 * Escaping is checked two ways: against a table of expected outputs, and against PlainEscaped, a
 * byte-at-a-time reference, with inputs placed at every offset around the writer's block sizes.
 * Layout is checked against text built by hand in compact and indented modes. The prepared-line
 * path is compared with the plain layout step on pseudo-random call scripts. Raw is checked both
 * for reformatting valid input and for rejecting bad input with a positioned message while leaving
 * the writer as it was.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/writer_script.h"
#include "text/utf8.h"

namespace ostravel::json {
namespace {

// AppendString writes the escaped text between double quotes; this wrapper gives each call a fresh
// buffer so the result is only that quoted string.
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
  // Each row gives the expected output with HTML escaping off and, where it differs, on. Only '<',
  // '>' and '&' differ, so most rows leave html_on empty. The empty-input row expects a bare pair
  // of quotes in both modes.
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
    // An empty html_on falls back to html_off. Because of that, a row can never expect an empty
    // HTML-mode result, which AppendString cannot produce anyway since it always adds quotes.
    EXPECT_EQ(Quoted(c.in, true), c.html_on.empty() ? c.html_off : c.html_on) << c.in;
  }
}

// The escaping rules applied one byte or rune at a time, as plainly as possible: the reference
// for the block-at-a-time escaping.
std::string PlainEscaped(std::string_view s, bool html) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      const size_t w = text::DecodeRune(s, i, r);
      if (w == 1) {
        out += "\\ufffd";
      } else if (r == 0x2028 || r == 0x2029) {
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, w));
      }
      i += w;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// Checks both entry points in both modes. AppendEscaped must append to existing contents without
// quotes, which the "prefix" shows. AppendString must add the quotes around the same escaped body.
void ExpectLikePlain(const std::string& in) {
  for (const bool html : {false, true}) {
    const std::string want = PlainEscaped(in, html);
    std::string got = "prefix";
    AppendEscaped(got, in, html);
    ASSERT_EQ(got, "prefix" + want) << "html=" << html << " in=" << in;
    ASSERT_EQ(Quoted(in, html), "\"" + want + "\"") << "html=" << html << " in=" << in;
  }
}

TEST(AppendStringTest, EveryKindOfByteAtEveryPositionAroundTheBlockSizes) {
  // Each piece at each offset of texts whose lengths straddle the 16- and 32-byte steps, alone,
  // twice in a row and as the last bytes.
  const std::vector<std::string> pieces = {"\"",
                                           "\\",
                                           "\n",
                                           "\r",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x1f",
                                           "\x7f",
                                           "<",
                                           ">",
                                           "&",
                                           "/",
                                           "\u00e9",
                                           "\u20ac",
                                           "\U0001F600",
                                           "\u2028",
                                           "\u2029",
                                           "\u2027",
                                           "\u202a",
                                           "\xff",
                                           "\x80",
                                           "\xc3",
                                           "\xe2\x82",
                                           "\xe2\x80",
                                           "\xf0\x9f\x98",
                                           "\xc0\xaf",
                                           "\xe0\x80\x80",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "\xf5\x80\x80\x80",
                                           "\n\n\n",
                                           "\u00e9\u00e9\u00e9"};
  // Lengths 0 to 70 cross the 16- and 32-byte steps several times, so each piece lands at the
  // start, middle and end of a block and just past it.
  for (size_t len = 0; len <= 70; ++len) {
    std::string filler;
    // The filler is only lowercase letters, which never need escaping, so any difference comes
    // from the inserted piece.
    for (size_t i = 0; i < len; ++i) filler += static_cast<char>('a' + i % 26);
    ExpectLikePlain(filler);
    for (const std::string& piece : pieces) {
      for (size_t at = 0; at <= len; ++at) {
        std::string in = filler;
        in.insert(at, piece);
        ExpectLikePlain(in);
        // A second insert at the same offset puts two copies side by side. When at equals len,
        // both copies are the last bytes of the text.
        in.insert(at, piece);
        ExpectLikePlain(in);
      }
    }
  }
}

TEST(AppendStringTest, MultiByteSequencesAgreeWithTheDecoder) {
  // Every lead byte with followers that are, and are not, continuation bytes at the edges of the
  // ranges that decide validity; each sequence alone and inside a longer text.
  const unsigned char seconds[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                   0xa0, 0xa7, 0xa8, 0xa9, 0xbf, 0xc0, 0xff};
  const unsigned char others[] = {0x41, 0x80, 0xbf, 0xc0};
  // Every byte from 0x80 up serves as a lead, including continuation bytes and bytes that can
  // never start a sequence.
  for (int lead = 0x80; lead <= 0xff; ++lead) {
    for (const unsigned char c1 : seconds) {
      for (const unsigned char c2 : others) {
        for (const unsigned char c3 : others) {
          const std::string seq = {static_cast<char>(lead), static_cast<char>(c1), static_cast<char>(c2),
                                   static_cast<char>(c3)};
          // Prefixes of length 1 to 4 also cover each sequence cut short. The 20-byte filler
          // before it moves the sequence past the first 16-byte block, and the filler after it
          // means the scan must resume correctly.
          for (size_t n = 1; n <= 4; ++n) {
            ExpectLikePlain(seq.substr(0, n));
            ExpectLikePlain("0123456789abcdefghij" + seq.substr(0, n));
            ExpectLikePlain("0123456789abcdefghij" + seq.substr(0, n) + "klmnopqrstuvwxyz0123");
          }
        }
      }
    }
  }
}

TEST(AppendStringTest, LongTextsWithDenseAndSparseEscapes) {
  // Longer than the writer's staging room, so that it is handed over in several pieces.
  std::string dense, sparse, plain;
  // Each dense round adds 7 bytes, every one of which needs escaping or replacing, so dense
  // reaches 21000 bytes. plain reaches 30000 bytes with no escapes at all.
  for (int i = 0; i < 3000; ++i) {
    dense += "\n\x01<\u2028\xff";
    sparse += "line of help text number " + std::to_string(i) + (i % 7 == 0 ? "\n" : " ") + "caf\u00e9 ";
    plain += "0123456789";
  }
  ExpectLikePlain(dense);
  ExpectLikePlain(sparse);
  ExpectLikePlain(plain);
  // A truncated sequence at the very end of a long text checks that the last piece handed over
  // still replaces each leftover byte.
  ExpectLikePlain(plain + "\xe2\x82");
}

// Both sinks append to the same out. Append always escapes. AppendText escapes too, unless the
// sink was built with text_escaped, in which case the text passes through unchanged: the literal
// newline and the backslash-n stay as written. EscapedText escapes the tab but leaves '<', so its
// default is HTML escaping off.
TEST(EscapeSinkTest, PiecesAreEscapedOneByOne) {
  std::string out;
  EscapeSink sink(out, /*escape_html=*/false);
  sink.Append("a\n<b>");
  sink.AppendText("\"t\"");
  EscapeSink escaped_text(out, /*escape_html=*/true, /*text_escaped=*/true);
  escaped_text.Append("&");
  escaped_text.AppendText("\\n as is\n");
  EXPECT_EQ(out, "a\\n<b>\\\"t\\\"\\u0026\\n as is\n");
  EXPECT_EQ(EscapedText("x\ty<"), "x\\ty<");
}

// Compact mode with HTML escaping off: no whitespace anywhere, '<', '>' and '&' kept literally,
// and the extreme int64 and uint64 values printed in full.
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

// Indentation is two spaces per level, and keys are followed by ": ". Empty containers stay as {}
// and []. The keys are escaped like values, so these options escape HTML by default.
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

TEST(WriterTest, DeepNestingLongKeysAndLongValues) {
  // Depths beyond the prepared indentation, keys and values longer than the staging room, and
  // every kind of value as an element, compared with a layout built by hand.
  const std::string long_key(3000, 'k');
  const std::string long_value = std::string(2500, 'v') + "<\n";
  for (const bool indent : {false, true}) {
    std::string out;
    Writer w(out, {.indent = indent, .escape_html = true});
    std::string want;
    // Mirrors the writer's order for each element: a comma after the previous one, then a newline
    // and indentation (in indented mode only), then the value.
    auto line = [&](size_t depth) {
      if (!indent) return;
      want += '\n';
      want.append(2 * depth, ' ');
    };
    const std::string colon = indent ? ": " : ":";
    auto quoted = [](std::string_view s) {
      std::string q = "\"";
      q += s;
      q += '"';
      return q;
    };
    const size_t kDepth = 45;
    for (size_t d = 0; d < kDepth; ++d) {
      if (d != 0) {
        // QuotedKey takes a key that already has its quotes and writes it verbatim. The key
        // lengths grow from 1 to 44 with depth.
        w.QuotedKey(quoted(long_key.substr(0, d)));
        line(d);
        want += quoted(long_key.substr(0, d)) + colon;
      }
      w.BeginObject();
      want += "{";
    }
    w.Key(long_key);
    line(kDepth);
    want += quoted(long_key) + colon;
    w.BeginArray();
    want += "[";
    w.String(long_value);
    line(kDepth + 1);
    want += quoted(std::string(2500, 'v') + "\\u003c\\n");
    w.Int(-5);
    want += ",";
    line(kDepth + 1);
    want += "-5";
    w.Uint(7);
    want += ",";
    line(kDepth + 1);
    want += "7";
    w.Bool(false);
    want += ",";
    line(kDepth + 1);
    want += "false";
    w.Null();
    want += ",";
    line(kDepth + 1);
    want += "null";
    w.BeginObject();
    want += ",";
    line(kDepth + 1);
    want += "{";
    w.EndObject();
    want += "}";
    w.BeginArray();
    want += ",";
    line(kDepth + 1);
    want += "[";
    w.String("");
    line(kDepth + 2);
    want += "\"\"";
    w.EndArray();
    line(kDepth + 1);
    want += "]";
    w.EndArray();
    line(kDepth);
    want += "]";
    // A key after the closed array needs a comma, and it goes back to depth kDepth.
    w.QuotedKey(quoted(long_key));
    want += ",";
    line(kDepth);
    want += quoted(long_key) + colon;
    w.String("x");
    want += "\"x\"";
    // Counts d down from 44 to 0, so each closing brace lands on its own line at its parent's
    // depth.
    for (size_t d = kDepth; d-- > 0;) {
      w.EndObject();
      line(d);
      want += "}";
    }
    EXPECT_EQ(out, want) << "indent=" << indent;
  }
}

// The prepared lines (keys, brackets and values at depths up to kLineDepths, copied in whole
// words) against the plain layout step, on scripts of calls that nest beyond the prepared depths.
TEST(WriterTest, PreparedLinesLayOutLikeThePlainStep) {
  // A fixed seed so every run plays the same scripts. next returns the top byte of the new state.
  uint64_t seed = 1;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<char>(seed >> 56);
  };
  size_t deepest = 0;  // the widest indentation written
  for (int round = 0; round < 2000; ++round) {
    // Up to 50 containers opened first, arrays and objects with their keys, then any calls.
    std::string script;
    for (int k = 0; k < round % 50; ++k) {
      // The low three bits of each opening byte are set to 4 or 5, and every third one is followed
      // by a byte whose low bits are 1. The high bits stay random.
      script += static_cast<char>((next() & 0xf8) | (k % 3 == 0 ? 4 : 5));
      if (k % 3 == 0) script += static_cast<char>((next() & 0xf8) | 1);
    }
    for (int k = 0; k < 120; ++k) script += next();
    for (const bool indent : {true, false}) {
      // Both modes are tried each round, and HTML escaping alternates by round parity.
      const WriterOptions opts{.indent = indent, .escape_html = round % 2 == 0};
      std::string fast, plain;
      Writer a(fast, opts);
      testing::PlayWriterScript(a, script);
      Writer b(plain, opts);
      // b is switched to the plain layout step, so the two writers differ only in how lines are
      // laid out.
      internal::UsePlainLayout(b);
      testing::PlayWriterScript(b, script);
      ASSERT_EQ(fast, plain) << "round " << round << " indent " << indent;
      // For each newline, counts the spaces that follow it, giving the widest indentation seen
      // across all rounds.
      for (size_t at = fast.find('\n'); at != std::string::npos; at = fast.find('\n', at + 1)) {
        deepest = std::max(deepest, fast.find_first_not_of(' ', at + 1) - at - 1);
      }
    }
  }
  // At two spaces per level, this shows the scripts nested more than ten levels past the prepared
  // depths, so the fallback beyond them was exercised.
  EXPECT_GT(deepest, 2 * internal::kLineDepths + 20);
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
    // A second Raw element gets the usual comma and indentation, like any other value.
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
    // Default options: compact output with HTML escaping on, as the expected text shows.
    Writer w(out);
    ASSERT_EQ(w.Raw("{\"<k>\":\"\xff\"}"), std::nullopt);
    EXPECT_EQ(out, "{\"\\u003ck\\u003e\":\"\xff\"}");
  }
}

TEST(WriterRawTest, RejectsAnythingButOneValueAndWritesNothing) {
  // One level over kMaxDepth must fail; exactly kMaxDepth must pass.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::string ok_deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  struct Case {
    std::string in;
    std::string err;
  };
  // Offsets are zero-based byte positions. In "[1,]" the ']' is at 3. In "01", the 0 is taken as a
  // complete value, so the '1' counts as trailing. A leading UTF-8 byte order mark is rejected at
  // offset 0.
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
    // Each failing Raw comes after one element, so a partial write or a stray comma would show in
    // out.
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
  // At exactly the limit the text is accepted, and the compact writer copies it unchanged since it
  // has no whitespace or strings to rewrite.
  EXPECT_EQ(w.Raw(ok_deep), std::nullopt);
  EXPECT_EQ(out, ok_deep);
}

}  // namespace
}  // namespace ostravel::json
