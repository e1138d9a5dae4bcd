/*
 * Tests a JSON codec driven by per-type member tables. Each record type lists its members in a
 * static Fields() tuple of Field entries whose tag gives the key, "omitempty" or "-", and an
 * optional TypeName names the type in errors. Decoding goes through Unmarshal, UnmarshalBorrowing,
 * or the lower-level `internal::Decoder` with `DecodeDocument`; encoding goes through Marshal, or
 * Writer with Encode. The tests cover key matching (exact, then without case, in place or plain),
 * strings, numbers and offsets in errors, borrowed texts, inputs around block edges, type errors
 * that let decoding continue, nulls, the nesting limit, omission on encoding, and a full
 * state-document round trip.
 */
#include "json/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "../support/byte_sets.h"
#include "../support/skeleton.h"
#include "state/state.h"

namespace ostravel::json {
namespace {

// This small record is used as a nested member, and its TypeName shows up in errors such as "field
// test.Inner.s".
struct Inner {
  std::string S;
  int64_t N = 0;

  static constexpr std::string_view TypeName = "test.Inner";
  static constexpr auto Fields() {
    return std::tuple{
        Field{"S", "s,omitempty", "", &Inner::S, nullptr},
        Field{"N", "n,omitempty", "", &Inner::N, nullptr},
    };
  }
};

// Every member kind the library supports, all left out when empty so that an encoding shows
// just what a decoding filled.
struct Rec {
  std::string Str;
  int64_t Int = 0;
  bool Flag = false;
  Inner In;
  std::optional<Inner> Ref;
  std::vector<Inner> Vals;
  std::vector<std::optional<Inner>> Refs;
  std::vector<std::string> Texts;
  std::map<std::string, int64_t> Counts;
  std::optional<std::map<std::string, std::optional<Inner>>> RefMap;
  RawValue Raw;
  // This member and the next have keys that differ only in case, which shows that an exact key
  // match beats an earlier member that matches without case.
  std::string Lower;
  std::string Upper;
  // A "-" tag means the member is never read from or written to a document.
  std::string Hidden;
  // A tag with no name keys the member by its own name, "Untagged".
  std::string Untagged;

  static constexpr std::string_view TypeName = "test.Rec";
  static constexpr auto Fields() {
    using R = Rec;
    return std::tuple{
        Field{"Str", "str,omitempty", "", &R::Str, nullptr},
        Field{"Int", "int,omitempty", "", &R::Int, nullptr},
        Field{"Flag", "flag,omitempty", "", &R::Flag, nullptr},
        Field{"In", "in,omitempty", "", &R::In, nullptr},
        Field{"Ref", "ref,omitempty", "", &R::Ref, nullptr},
        Field{"Vals", "vals,omitempty", "", &R::Vals, nullptr},
        Field{"Refs", "refs,omitempty", "", &R::Refs, nullptr},
        Field{"Texts", "texts,omitempty", "", &R::Texts, nullptr},
        Field{"Counts", "counts,omitempty", "", &R::Counts, nullptr},
        Field{"RefMap", "refMap,omitempty", "", &R::RefMap, nullptr},
        Field{"Raw", "raw,omitempty", "", &R::Raw, nullptr},
        Field{"Lower", "kk,omitempty", "", &R::Lower, nullptr},
        Field{"Upper", "KK,omitempty", "", &R::Upper, nullptr},
        Field{"Hidden", "-", "", &R::Hidden, nullptr},
        Field{"Untagged", ",omitempty", "", &R::Untagged, nullptr},
    };
  }
};

// The compact encoding, without the record member "in" while it is empty (records are always
// written), so that the tables show only what a decoding filled.
std::string Compact(const Rec& r) {
  // With `escape_html` false, '<' and non-ASCII text are written as they are, so expected strings
  // can hold them directly.
  Result<std::string> out = Marshal(r, {.indent = false, .escape_html = false});
  EXPECT_FALSE(out.err.has_value());
  // The three patterns cover "in" followed by another member, "in" preceded by one, and "in"
  // alone. The loop stops after the first pattern that matches, so at most one occurrence is
  // removed.
  for (std::string_view empty_in : {R"("in":{},)", R"(,"in":{})", R"("in":{})"}) {
    if (const size_t at = out.value.find(empty_in); at != std::string::npos) {
      out.value.erase(at, empty_in.size());
      break;
    }
  }
  return out.value;
}

// An empty want skips the encoding check, which suits error cases whose partial result does not
// matter.
struct DecodeCase {
  std::string in;
  std::string want;  // compact encoding of the record decoded from empty
  std::string err;   // empty: no error
};

// Only Rec has its empty "in" stripped. Other types use the plain compact encoding, and any
// encoding error is ignored.
template <class R>
std::string CompactOf(const R& r) {
  if constexpr (std::is_same_v<R, Rec>) {
    return Compact(r);
  } else {
    return Marshal(r, {.indent = false, .escape_html = false}).value;
  }
}

// Each case is also decoded with trailing whitespace, so that keys and values near the end are
// read by the paths that look ahead a block at a time and not only by those for the last bytes,
// and without matching keys in place, which must decode alike.
template <class R = Rec>
void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    for (const std::string& in : {c.in, c.in + std::string(40, ' ')}) {
      for (const bool match_keys : {true, false}) {
        R r;
        // Borrowing is off here. `match_keys` switches the in-place key matcher on or off, and
        // both settings must give the same error text, offset included, and the same record.
        internal::Decoder d(in, /*borrow=*/false, match_keys);
        const MaybeError err = internal::DecodeDocument(d, r);
        EXPECT_EQ(err ? err->Message() : "", c.err) << in << " match_keys=" << match_keys;
        if (!c.want.empty()) {
          EXPECT_EQ(CompactOf(r), c.want) << in << " match_keys=" << match_keys;
        }
      }
    }
  }
}

// "Kk" has no exact match, so it goes to the first member that matches without case, which is
// Lower. The key "-" is not Hidden's key, and "untagged" reaches Untagged only through matching
// without case. The error offset counts from 0 at the opening brace, so the ']' in "[1,]" is at
// 10.
TEST(UnmarshalTest, KeysMatchExactlyThenWithoutCase) {
  RunDecodeCases({
      {R"({"str":"a","int":5,"flag":true})", R"({"str":"a","int":5,"flag":true})", ""},
      {R"({"STR":"a","Int":5,"fLaG":true})", R"({"str":"a","int":5,"flag":true})", ""},
      // An exact match wins over an earlier field that matches without case.
      {R"({"KK":"up","kk":"low"})", R"({"kk":"low","KK":"up"})", ""},
      {R"({"Kk":"first"})", R"({"kk":"first"})", ""},
      // An untagged field is keyed by its name; "-" fields are never read.
      {R"({"untagged":"u","Hidden":"h","-":"h"})", R"({"Untagged":"u"})", ""},
      // Unknown keys are skipped, however nested.
      {R"({"zzz":{"a":[1,-2.5e3,{"b":null,"c":"\u00e9"}],"d":true},"str":"a"})", R"({"str":"a"})", ""},
      {R"({"zzz":[1,],"str":"a"})", "", "invalid character ']' looking for beginning of value at offset 10"},
      // Keys with escapes and non-ASCII text are decoded before matching.
      {R"({"\u0073tr":"a"})", R"({"str":"a"})", ""},
      {"{\"\xc5\xbftr\":\"long s folds to s\"}", R"({"str":"long s folds to s"})", ""},
  });
}

// Keys that fill a block of sixteen bytes with their quote and colon, or spill just over it.
struct LongKeys {
  // The key lengths are 14, 15, 30 and 31 bytes. With the quote and colon these make 16, 17, 32
  // and 33 bytes: one full block, one byte over, two full blocks, and one byte over two.
  std::string A, B, C, D;

  static constexpr std::string_view TypeName = "test.LongKeys";
  static constexpr auto Fields() {
    return std::tuple{
        Field{"A", "abcdefghijklmn,omitempty", "", &LongKeys::A, nullptr},
        Field{"B", "abcdefghijklmno,omitempty", "", &LongKeys::B, nullptr},
        Field{"C", "abcdefghijklmnopqrstuvwxyzABCD,omitempty", "", &LongKeys::C, nullptr},
        Field{"D", "abcdefghijklmnopqrstuvwxyzABCDE,omitempty", "", &LongKeys::D, nullptr},
    };
  }
};

// The fourth case shows that keys one letter shorter or longer never match, while a key differing
// only in case still does. In the error cases, the '}' after the colon is at offset 18 and the
// stray quote right after the key is at 17.
TEST(UnmarshalTest, KeysAtBlockEdges) {
  RunDecodeCases<LongKeys>({
      {R"({"abcdefghijklmn":"a","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":"c",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDE":"d"})",
       R"({"abcdefghijklmn":"a","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":"c",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDE":"d"})",
       ""},
      // Out of order, and each key once more: the later value wins.
      {R"({"abcdefghijklmnopqrstuvwxyzABCDE":"d","abcdefghijklmno":"b","abcdefghijklmn":"a",)"
       R"("abcdefghijklmnopqrstuvwxyzABCD":"c","abcdefghijklmn":"a2","abcdefghijklmnopqrstuvwxyzABCDE":"d2"})",
       R"({"abcdefghijklmn":"a2","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":"c",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDE":"d2"})",
       ""},
      // Differing in the last letter's case, in the middle, by a letter more or less.
      {R"({"abcdefghijklmN":"a","abcdefghijklmnO":"b","abcdefghijklmnopqrstuvwxyzABCd":"c",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDe":"d"})",
       R"({"abcdefghijklmn":"a","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":"c",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDE":"d"})",
       ""},
      {R"({"abcdefgHijklmn":"a","abcdefghijklm":"x","abcdefghijklmnop":"x","abcdefghijklmnopqrstuvwxyzABC":"x",)"
       R"("abcdefghijklmnopqrstuvwxyzABCDEF":"x"})",
       R"({"abcdefghijklmn":"a"})", ""},
      // Whitespace before the colon, an escape, or none after it.
      {R"({"abcdefghijklmn" : "a","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":  "c"})",
       R"({"abcdefghijklmn":"a","abcdefghijklmno":"b","abcdefghijklmnopqrstuvwxyzABCD":"c"})", ""},
      {R"({"abcdefghijklmn":})", "", "invalid character '}' looking for beginning of value at offset 18"},
      {R"({"abcdefghijklmn""a"})", "", "invalid character '\"' after object key at offset 17"},
      {R"({"abcdefghijklmn")", "", "unexpected end of JSON input"},
  });
}

// In-place key matching against its plain twin: every key's pattern (key, '"' and ':') as it is
// and with each of its bytes replaced, with every hint and different bytes after the pattern.
template <class C>
void ExpectKeyMatchingAgrees() {
  using Info = internal::RecordInfo<C>;
  // Every type passed here must have the fast matcher compiled, or the build fails.
  static_assert(Info::kFastKeys);
  for (size_t i = 0; i < Info::kCount; ++i) {
    // The pattern runs through the closing quote and colon, so a key that is a prefix of a longer
    // key cannot match it.
    const std::string pattern = std::string(Info::kEntries[i].key) + "\":";
    for (size_t k = 0; k <= pattern.size(); ++k) {
      for (const char other : {'\0', '"', ':', 'A', 'a', 'z', '\x80'}) {
        // The pattern is padded with `kKeyBytes` filler bytes so that a matcher reading a whole
        // block past the colon stays inside the buffer. The filler varies, so the result must
        // never depend on what follows.
        std::string buf = pattern + std::string(Info::kKeyBytes, other);
        if (k < pattern.size()) {
          // Replacing a byte with itself would just repeat the unchanged case, so that combination
          // is skipped.
          if (buf[k] == other) continue;
          buf[k] = other;
        }
        const int plain = Info::MatchKeyPlain(buf.data());
        if (k == pattern.size()) {
          // Only the unchanged pattern has a known answer: its own index for a readable entry, and
          // -1 for an entry marked as not read. For altered patterns, only agreement between the
          // two matchers is required.
          ASSERT_EQ(plain, Info::kEntries[i].read ? static_cast<int>(i) : -1) << buf;
        }
        // Hints run from 0 up to and including `kCount`, one past the last entry. Each one must
        // give the plain matcher's answer, so a hint can only ever change speed, never the result.
        for (size_t hint = 0; hint <= Info::kCount; ++hint) {
          ASSERT_EQ(Info::MatchKey(buf.data(), hint), plain) << buf << " hint " << hint;
        }
      }
    }
  }
}

// The matcher is checked against both the test records and the real state types that the program
// decodes.
TEST(UnmarshalTest, InPlaceKeyMatchingAgreesWithItsPlainTwin) {
  ExpectKeyMatchingAgrees<LongKeys>();
  ExpectKeyMatchingAgrees<Rec>();
  ExpectKeyMatchingAgrees<state::SCAIssue>();
  ExpectKeyMatchingAgrees<state::SASTIssue>();
  ExpectKeyMatchingAgrees<state::Vulnerability>();
}

TEST(UnmarshalTest, StringScansFindTheirBytes) {
  testing::ExpectBlocksFindTheSet<internal::StringStop>();
  testing::ExpectBlocksFindTheSet<internal::StringStopHigh>();
}

TEST(UnmarshalTest, StringsAndNumbers) {
  RunDecodeCases({
      {R"({"str":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       "{\"str\":\"\\\"\\\\/\\u0008\\u000c\\n\\r\\t\u00e9\U0001F600\"}", ""},
      // Unpaired surrogates and bytes that are not UTF-8 become U+FFFD, one per byte.
      {R"({"str":"\ud800x\udc00\ud800\u0041\ud800\ud800\udc00"})",
       "{\"str\":\"\ufffdx\ufffd\ufffdA\ufffd\U00010000\"}", ""},
      {"{\"str\":\"a\xff\xc0\xafz \xe2\x82\"}", "{\"str\":\"a\ufffd\ufffd\ufffdz \ufffd\ufffd\"}", ""},
      {"{\"str\":\"tab\tin\"}", "", "invalid character '\\t' in string literal at offset 11"},
      {R"({"str":"\x"})", "", "invalid character 'x' in string escape code at offset 9"},
      {R"({"str":"\u00g0"})", "", "invalid character 'g' in \\u hexadecimal character escape at offset 12"},
      {R"({"str":"open)", "", "unexpected end of JSON input"},
      {R"({"int":-9223372036854775808})", R"({"int":-9223372036854775808})", ""},
      {R"({"int":9223372036854775807})", R"({"int":9223372036854775807})", ""},
      {R"({"int":-0})", R"({})", ""},
      {R"({"int":9223372036854775808})", R"({})",
       "cannot unmarshal number 9223372036854775808 into field test.Rec.int of type int at offset 7"},
      {R"({"int":1.5})", "", "cannot unmarshal number 1.5 into field test.Rec.int of type int at offset 7"},
      {R"({"int":1e3})", "", "cannot unmarshal number 1e3 into field test.Rec.int of type int at offset 7"},
      {R"({"int":01})", "", "invalid character '1' after object key:value pair at offset 8"},
      {R"({"int":-})", "", "invalid character '}' in numeric literal at offset 8"},
      {R"({"int":1.})", "", "invalid character '}' after decimal point in numeric literal at offset 9"},
      {R"({"int":1e})", "", "invalid character '}' in exponent of numeric literal at offset 9"},
      {R"({"flag":tru})", "", "invalid character '}' in literal true at offset 11"},
      {R"({"int":0})", R"({})", ""},
      {R"({"int":7 ,"str":"x"})", R"({"str":"x","int":7})", ""},
      {R"({"int":123456789012345678})", R"({"int":123456789012345678})", ""},
      {R"({"int":1234567890123456789})", R"({"int":1234567890123456789})", ""},
      {R"({"int":12345678901234567890})", R"({})",
       "cannot unmarshal number 12345678901234567890 into field test.Rec.int of type int at offset 7"},
      {R"({"int":-12})", R"({"int":-12})", ""},
      {R"({"int":12.0})", "", "cannot unmarshal number 12.0 into field test.Rec.int of type int at offset 7"},
      {R"({"int":12E1})", "", "cannot unmarshal number 12E1 into field test.Rec.int of type int at offset 7"},
      {R"({"int":12x})", "", "invalid character 'x' after object key:value pair at offset 9"},
      {R"({"int":12)", "", "unexpected end of JSON input"},
  });
}

// `text::Str` may either own its bytes or point into the decoded document, as `owned()` reports.
struct Texts {
  text::Str A;
  text::Str B;
  std::vector<text::Str> List;

  static constexpr std::string_view TypeName = "test.Texts";
  static constexpr auto Fields() {
    return std::tuple{
        Field{"A", "a,omitempty", "", &Texts::A, nullptr},
        Field{"B", "b,omitempty", "", &Texts::B, nullptr},
        Field{"List", "list,omitempty", "", &Texts::List, nullptr},
    };
  }
};

// Texts that decode to their own bytes point into the document when borrowing is asked for;
// anything that needed decoding, and everything without borrowing, is owned. The values and the
// encoding are the same either way, and a copy never borrows.
TEST(UnmarshalTest, BorrowedTextsPointIntoTheDocument) {
  // "a" needs its escapes decoded and "b" is raw UTF-8 needing none. In the list, "\n" is an
  // escape and "\xff" is replaced by U+FFFD, while "" is empty.
  const std::string doc = R"({"a":"plain \u00e9t\u00e9","b":"caf)"
                          "\xc3\xa9"
                          R"(","list":["x","\n",")"
                          "\xff"
                          R"(",""],"b":null})";
  // This checks whether a text's bytes lie wholly inside the document's buffer.
  auto inside = [&](const text::Str& t) {
    return t.data() >= doc.data() && t.data() + t.size() <= doc.data() + doc.size();
  };
  for (const bool borrow : {false, true}) {
    Texts t;
    ASSERT_EQ(borrow ? UnmarshalBorrowing(doc, t) : Unmarshal(doc, t), std::nullopt);
    EXPECT_EQ(t.A, "plain \u00e9t\u00e9");
    EXPECT_EQ(t.B, "caf\u00e9");  // a null leaves a text as it was
    ASSERT_EQ(t.List.size(), 4u);
    EXPECT_EQ(t.List[0], "x");
    EXPECT_EQ(t.List[1], "\n");
    EXPECT_EQ(t.List[2], "\ufffd");
    EXPECT_TRUE(t.List[3].empty());
    EXPECT_TRUE(t.A.owned());
    EXPECT_TRUE(t.List[1].owned());
    EXPECT_TRUE(t.List[2].owned());
    EXPECT_EQ(inside(t.B), borrow);
    EXPECT_EQ(inside(t.List[0]), borrow);
    EXPECT_EQ(t.B.owned(), !borrow);

    // The copy must own its bytes even when the source borrows them, so it stays valid after the
    // document is gone.
    const Texts copy = t;
    EXPECT_TRUE(copy.B.owned());
    EXPECT_FALSE(inside(copy.B));
    EXPECT_EQ(copy.B, t.B);
    // The default writer options are used; whether borrowing was on must not change a single byte
    // of the output.
    EXPECT_EQ(Marshal(t).value,
              "{\"a\":\"plain \u00e9t\u00e9\",\"b\":\"caf\u00e9\",\"list\":[\"x\",\"\\n\",\"\ufffd\",\"\"]}");
  }
}

// Texts of every length up to a few blocks, with one byte or escape that needs attention at
// every place, read from the middle of a document and from its very end.
TEST(UnmarshalTest, TextsAroundBlockEdges) {
  struct Special {
    std::string raw;      // as written in the document
    std::string decoded;  // as decoded
    bool borrowed;        // whether the decoded text can point into the document
  };
  const Special specials[] = {
      {"b", "b", true},
      {"\\n", "\n", false},
      {"\\u00e9", "\u00e9", false},
      {"\u00e9", "\u00e9", true},
      {"\u20ac", "\u20ac", true},
      {"\xff", "\ufffd", false},
      {"\xe2\x82", "\ufffd\ufffd", false},
  };
  // Texts run from 0 to 40 bytes, with the special inserted at every position, and each document
  // is tried with and without 40 trailing spaces. With n = 3 and at = 1, for example, the text is
  // "a", then the special, then "zz".
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (const Special& sp : specials) {
        const std::string before(at, 'a');
        const std::string after(n - at, 'z');
        for (const std::string& tail : {std::string(), std::string(40, ' ')}) {
          const std::string doc = "{\"a\":\"" + before + sp.raw + after + "\"}" + tail;
          Texts t;
          ASSERT_EQ(UnmarshalBorrowing(doc, t), std::nullopt) << doc;
          ASSERT_EQ(t.A, before + sp.decoded + after) << doc;
          EXPECT_EQ(t.A.owned(), !sp.borrowed) << doc;
        }
      }
      // An unterminated text, and a control byte in it.
      Texts t;
      // `Unmarshal` returns an optional error, and dereferencing it here assumes that an error is
      // present.
      EXPECT_EQ(Unmarshal("{\"a\":\"" + std::string(n, 'a'), t)->Message(), "unexpected end of JSON input");
      // The expected offset is 6 + at because the prefix {"a":" is 6 bytes long, so the control
      // byte sits right after the `at` filler bytes.
      EXPECT_EQ(Unmarshal("{\"a\":\"" + std::string(at, 'a') + "\x01" + std::string(n - at, 'a') + "\"}", t)
                    ->Message(),
                "invalid character '\\x01' in string literal at offset " + std::to_string(6 + at));
    }
  }
}

// The first type error is kept and decoding goes on, so later members such as "str" and "in.s" are
// still filled. Later type errors, like "flag":1 and "n":"x", are not reported. A map entry with a
// bad value stays as null under its key. A list of strings reports the list member with the
// element type, string.
TEST(UnmarshalTest, WrongTypesAreReportedAfterTheRestIsDecoded) {
  RunDecodeCases({
      {R"({"int":"7","flag":1,"str":"after","in":{"n":"x","s":"kept"}})",
       R"({"str":"after","in":{"s":"kept"}})",
       "cannot unmarshal string into field test.Rec.int of type int at offset 7"},
      {R"({"in":"x"})", "", "cannot unmarshal string into field test.Rec.in of type test.Inner at offset 6"},
      {R"({"ref":[1]})", "", "cannot unmarshal array into field test.Rec.ref of type test.Inner at offset 7"},
      {R"({"vals":{}})", "",
       "cannot unmarshal object into field test.Rec.vals of type []test.Inner at offset 8"},
      {R"({"vals":[{"s":true}]})", "",
       "cannot unmarshal bool into field test.Inner.s of type string at offset 14"},
      {R"({"texts":["a",2]})", "",
       "cannot unmarshal number 2 into field test.Rec.texts of type string at offset 14"},
      {R"({"counts":[]})", "",
       "cannot unmarshal array into field test.Rec.counts of type map[string]int at offset 10"},
      {R"({"refMap":{"k":5},"ref":"x"})", R"({"refMap":{"k":null}})",
       "cannot unmarshal number 5 into field test.Rec.refMap of type test.Inner at offset 15"},
      {R"({"str":{"a":[}})", "", "invalid character '}' looking for beginning of value at offset 13"},
      // A syntax error after a type error wins.
      {R"({"int":"x","str":})", "", "invalid character '}' looking for beginning of value at offset 17"},
  });
}

// For repeated keys, a scalar or list takes the later value, records and present optional records
// merge member by member, and maps merge key by key, with the later value winning. A null element
// of a list of records becomes an empty record, and a null in a list of strings becomes "". Empty
// lists are left out by omitempty.
TEST(UnmarshalTest, ListsMapsRawAndRepeatedKeys) {
  RunDecodeCases({
      {R"({"refs":[null,{"s":"a"}],"vals":[null,{"n":1}],"texts":[null,"t"]})",
       R"({"vals":[{},{"n":1}],"refs":[null,{"s":"a"}],"texts":["","t"]})", ""},
      {R"({"vals":[],"refs":[ ],"texts":[]})", R"({})", ""},
      {R"({"raw" :  {"a" : [1, 2.50, "\u003c"]} })", R"({"raw":{"a":[1,2.50,"\u003c"]}})", ""},
      {R"({"raw":null})", R"({"raw":null})", ""},
      {R"({"str":"a","str":"b","int":1,"int":2})", R"({"str":"b","int":2})", ""},
      {R"({"texts":["a","b"],"texts":["c"]})", R"({"texts":["c"]})", ""},
      {R"({"in":{"s":"a"},"in":{"n":2},"ref":{"s":"b"},"ref":{"n":3}})",
       R"({"in":{"s":"a","n":2},"ref":{"s":"b","n":3}})", ""},
      {R"({"counts":{"a":1,"b":2},"counts":{"b":3,"c":4,"c":5}})", R"({"counts":{"a":1,"b":3,"c":5}})", ""},
      {R"({"refMap":{"n":null,"x":{"s":"v"}},"refMap":{"y":{}}})",
       R"({"refMap":{"n":null,"x":{"s":"v"},"y":{}}})", ""},
  });
}

// Whitespace here means only space, tab, CR and LF, so a form feed or a byte-order mark is an
// error. A top-level null leaves the record untouched, and an array where a record is expected is
// a type error at offset 0.
TEST(UnmarshalTest, OnlyOneValueWithWhitespaceAround) {
  RunDecodeCases({
      {" \t\r\n{\"str\":\"a\"} \t\r\n", R"({"str":"a"})", ""},
      {"", "", "unexpected end of JSON input"},
      {" \n ", "", "unexpected end of JSON input"},
      {"{", "", "unexpected end of JSON input"},
      {R"({"str":"a",})", "",
       "invalid character '}' looking for beginning of object key string at offset 11"},
      {R"({"str" "a"})", "", "invalid character '\"' after object key at offset 7"},
      {"{} x", "", "invalid character 'x' after top-level value at offset 3"},
      {"{}{}", "", "invalid character '{' after top-level value at offset 2"},
      {"{}\f", "", "invalid character '\\x0c' after top-level value at offset 2"},
      {"\xef\xbb\xbf{}", "", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"[]", "", "cannot unmarshal array into value of type test.Rec at offset 0"},
      {"null", R"({})", ""},
  });
}

// Indentation of every width up to a few blocks, with tabs and carriage returns at its ends, and
// a byte that is not whitespace where the run stops.
TEST(UnmarshalTest, IndentationOfEveryWidth) {
  // Widths run to 140 so that whitespace runs cross several blocks before the next token.
  for (size_t width = 0; width <= 140; ++width) {
    const std::string run(width, ' ');
    for (const std::string& extra :
         {std::string(), std::string("\t"), std::string("\r"), std::string(" \r\n \t")}) {
      const std::string line = "\n" + run + extra;
      const std::string doc = "{" + line + "\"str\": \"a\"," + line + "\"int\":" + line + "5," + line +
                              "\"texts\": [" + line + "\"x\"" + line + "]" + line + "}" + line;
      Rec r;
      ASSERT_EQ(Unmarshal(doc, r), std::nullopt) << doc;
      EXPECT_EQ(Compact(r), R"({"str":"a","int":5,"texts":["x"]})") << doc;
    }
    for (const char stray : {'x', '\f', '\0'}) {
      const std::string doc = std::string("{\"str\": \"a\",\n") + run + stray + "\"int\": 5}";
      Rec r;
      const MaybeError err = Unmarshal(doc, r);
      ASSERT_TRUE(err.has_value()) << doc;
      // The expected offset is 13 + width because `{"str": "a",` plus its newline is 13 bytes; the
      // stray byte comes right after the run of spaces.
      EXPECT_EQ(err->Message(), std::string("invalid character '") +
                                    (stray == 'x'    ? "x"
                                     : stray == '\f' ? "\\x0c"
                                                     : "\\x00") +
                                    "' looking for beginning of object key string at offset " +
                                    std::to_string(13 + width))
          << doc;
    }
  }
}

// A null leaves strings, integers, booleans and plain records as they were. It resets optional
// records, optional maps, lists and maps, and gives a RawValue the text "null".
TEST(UnmarshalTest, NullLeavesScalarsAndRecordsAndEmptiesTheRest) {
  Rec r;
  r.Str = "s";
  r.Int = 7;
  r.Flag = true;
  r.In.S = "in";
  r.Ref = Inner{"ref", 1};
  r.Vals = {Inner{}};
  r.Refs = {Inner{}};
  r.Texts = {"t"};
  r.Counts = {{"a", 1}};
  r.RefMap.emplace();
  r.Raw.text = "1";
  ASSERT_EQ(Unmarshal(R"({"str":null,"int":null,"flag":null,"in":null,"ref":null,"vals":null,"refs":null,)"
                      R"("texts":null,"counts":null,"refMap":null,"raw":null})",
                      r),
            std::nullopt);
  EXPECT_EQ(r.Str, "s");
  EXPECT_EQ(r.Int, 7);
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.In.S, "in");
  EXPECT_FALSE(r.Ref.has_value());
  EXPECT_TRUE(r.Vals.empty());
  EXPECT_TRUE(r.Refs.empty());
  EXPECT_TRUE(r.Texts.empty());
  EXPECT_TRUE(r.Counts.empty());
  EXPECT_FALSE(r.RefMap.has_value());
  EXPECT_EQ(r.Raw.text, "null");
}

// A record type that contains itself, so the typed walk (not only the skipping scanner) can be
// driven past the nesting limit.
struct Node {
  // There is no TypeName, and the "k" tag has no omitempty, so empty lists are written as [] and
  // the tree below round-trips byte for byte.
  std::vector<Node> Kids;
  static constexpr auto Fields() { return std::tuple{Field{"Kids", "k", "", &Node::Kids, nullptr}}; }
};

// Lists of records that hold lists of their own type are decoded element by element into the
// right places, and a syntax error leaves a list with the elements read up to it.
TEST(UnmarshalTest, NestedListsOfOneTypeAndPartialLists) {
  const std::string tree =
      R"({"k":[{"k":[{"k":[]},{"k":[{"k":[]},{"k":[]},{"k":[]}]}]},{"k":[]},{"k":[{"k":[]}]}]})";
  Node n;
  ASSERT_EQ(Unmarshal(tree, n), std::nullopt);
  EXPECT_EQ(Marshal(n).value, tree);
  // A long list, over many chunks of the element stack.
  std::string long_list = R"({"vals":[)";
  // The elements go 1 to 5000, so the last element's n must equal 5000.
  for (int i = 1; i <= 5000; ++i) long_list += (i > 1 ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
  long_list += "]}";
  Rec r;
  ASSERT_EQ(Unmarshal(long_list, r), std::nullopt);
  ASSERT_EQ(r.Vals.size(), 5000u);
  // The capacity must equal the size exactly, so the decoded vector is left with no spare room.
  EXPECT_EQ(r.Vals.capacity(), 5000u);
  EXPECT_EQ(r.Vals[4999].N, 5000);

  Rec p;
  // The third element is created and its "n" set before the error at offset 44, and its "s" stays
  // empty.
  EXPECT_EQ(Unmarshal(R"({"vals":[{"n":1},{"n":2,"s":"x"},{"n":3,"s":x]})", p)->Message(),
            "invalid character 'x' looking for beginning of value at offset 44");
  ASSERT_EQ(p.Vals.size(), 3u);
  EXPECT_EQ(p.Vals[1].S, "x");
  EXPECT_EQ(p.Vals[2].N, 3);
  EXPECT_EQ(p.Vals[2].S, "");
}

TEST(UnmarshalTest, NestingLimit) {
  // The result holds `levels` alternating containers plus an innermost empty one, so it is levels
  // + 1 deep. An object level uses key "k", which matches Node's list of Nodes.
  auto nested = [](int levels) {  // levels objects and arrays in all, alternating
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += i % 2 == 0 ? "{\"k\":" : "[";
      close.insert(0, i % 2 == 0 ? "}" : "]");
    }
    return open + (levels % 2 == 0 ? "{}" : "[]") + close;
  };
  {
    Node n;
    // `kMaxDepth - 1` opened levels plus the innermost one make exactly `kMaxDepth` levels, which
    // is accepted; one more is rejected.
    EXPECT_EQ(Unmarshal(nested(kMaxDepth - 1), n), std::nullopt);
    const MaybeError err = Unmarshal(nested(kMaxDepth), n);
    ASSERT_TRUE(err.has_value());
    // Only the message prefix is compared, so the exact offset reported here is not pinned down.
    EXPECT_EQ(err->Message().substr(0, 36), "exceeded max depth of 10000 at offse");
  }
  {
    // The same through a key that no member takes.
    Rec r;
    // The outer object adds one level, so `kMaxDepth - 2` here also totals `kMaxDepth` levels.
    EXPECT_EQ(Unmarshal("{\"zzz\":" + nested(kMaxDepth - 2) + "}", r), std::nullopt);
    const MaybeError err = Unmarshal("{\"zzz\":" + std::string(100000, '[') + "}", r);
    ASSERT_TRUE(err.has_value());
    // `{"zzz":` is 7 bytes long, so offset 10006 is the 10000th '['. Counting the outer brace,
    // that bracket is the 10001st open level.
    EXPECT_EQ(err->Message(), "exceeded max depth of 10000 at offset 10006");
  }
}

// Encoding.

struct Omit {
  std::string S;
  int64_t N = 0;
  bool B = false;
  std::optional<Inner> Ref;
  std::vector<int64_t> List;
  std::optional<std::vector<std::string>> MaybeList;
  std::map<std::string, std::string> Map;
  RawValue Raw;
  Inner Rec;
  std::variant<std::string, std::vector<std::string>> Either;

  static constexpr auto Fields() {
    using R = Omit;
    return std::tuple{
        Field{"S", "s,omitempty", "", &R::S, nullptr},
        Field{"N", "n,omitempty", "", &R::N, nullptr},
        Field{"B", "b,omitempty", "", &R::B, nullptr},
        Field{"Ref", "ref,omitempty", "", &R::Ref, nullptr},
        Field{"List", "list,omitempty", "", &R::List, nullptr},
        Field{"MaybeList", "maybeList,omitempty", "", &R::MaybeList, nullptr},
        Field{"Map", "map,omitempty", "", &R::Map, nullptr},
        Field{"Raw", "raw,omitempty", "", &R::Raw, nullptr},
        Field{"Rec", "rec,omitempty", "", &R::Rec, nullptr},
        Field{"Either", "either,omitempty", "", &R::Either, nullptr},
    };
  }
};

struct Keep {
  std::string S;
  int64_t N = 0;
  bool B = false;
  std::optional<Inner> Ref;
  std::vector<int64_t> List;
  std::optional<std::vector<std::string>> MaybeList;
  std::optional<std::map<std::string, int64_t>> MaybeMap;
  std::map<std::string, std::string> Map;
  RawValue Raw;
  std::vector<std::optional<Inner>> Refs;
  std::variant<std::string, std::vector<std::string>> Either;
  std::string Hidden;

  static constexpr auto Fields() {
    using R = Keep;
    return std::tuple{
        Field{"S", "s", "", &R::S, nullptr},
        Field{"N", "n", "", &R::N, nullptr},
        Field{"B", "b", "", &R::B, nullptr},
        Field{"Ref", "ref", "", &R::Ref, nullptr},
        Field{"List", "list", "", &R::List, nullptr},
        Field{"MaybeList", "maybeList", "", &R::MaybeList, nullptr},
        Field{"MaybeMap", "maybeMap", "", &R::MaybeMap, nullptr},
        Field{"Map", "map", "", &R::Map, nullptr},
        Field{"Raw", "raw", "", &R::Raw, nullptr},
        Field{"Refs", "refs", "", &R::Refs, nullptr},
        Field{"Either", "either", "", &R::Either, nullptr},
        Field{"Hidden", "-", "", &R::Hidden, nullptr},
    };
  }
};

// Records are written even with omitempty, so the default Omit gives only "rec":{}. A present but
// empty list, and a variant holding an empty vector, still count as empty, while a present empty
// optional record is written as {}. Without omitempty, absent optionals are written as null, lists
// as [], maps as {}, and the variant as its first alternative, "". Map keys are sorted by byte
// order, which puts "B" before "a" and "é" last.
TEST(EncodeTest, OmitEmptyAndNull) {
  const WriterOptions compact{.indent = false, .escape_html = false};
  Omit omit;
  EXPECT_EQ(Marshal(omit, compact).value, R"({"rec":{}})");
  omit.MaybeList.emplace();  // present but empty is still empty
  omit.Either = std::vector<std::string>{};
  EXPECT_EQ(Marshal(omit, compact).value, R"({"rec":{}})");
  omit.Either = std::vector<std::string>{"x"};
  omit.Ref.emplace();
  EXPECT_EQ(Marshal(omit, compact).value, R"({"ref":{},"rec":{},"either":["x"]})");

  Keep keep;
  keep.Hidden = "never written";
  EXPECT_EQ(Marshal(keep, compact).value,
            R"({"s":"","n":0,"b":false,"ref":null,"list":[],"maybeList":null,"maybeMap":null,"map":{},)"
            R"("raw":null,"refs":[],"either":""})");
  keep.MaybeList.emplace();
  keep.MaybeMap.emplace();
  keep.Refs = {std::nullopt, Inner{"a", -3}};
  keep.Map = {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"\xc3\xa9", "4"}, {"a<", "5"}};
  EXPECT_EQ(Marshal(keep, compact).value,
            R"({"s":"","n":0,"b":false,"ref":null,"list":[],"maybeList":[],"maybeMap":{},)"
            R"("map":{"B":"3","a":"2","a<":"5","b":"1","é":"4"},"raw":null,"refs":[null,{"s":"a","n":-3}],)"
            R"("either":""})");
}

// The raw text is checked while writing. A RawValue holding unfinished JSON gives an error, and
// its place is filled with null.
TEST(EncodeTest, BadRawValueFailsTheEncoding) {
  Keep keep;
  keep.Raw.text = "{\"a\":";
  keep.Refs = {Inner{"after", 0}};
  Result<std::string> out = Marshal(keep);
  ASSERT_TRUE(out.err.has_value());
  EXPECT_EQ(out.err->Message(), "unexpected end of JSON input");
  // The rest is still written, with null in the bad value's place.
  EXPECT_NE(out.value.find(R"("raw":null,"refs":[{"s":"after"}])"), std::string::npos);
}

// The state document as the frame writes it: the record under "data" plus pass-through sections.
struct Document {
  // Schema maps keys to optional records, and Adapters holds raw values that pass through
  // unchanged.
  std::optional<state::State> Data;
  std::map<std::string, std::optional<Inner>> Schema;
  std::vector<RawValue> Adapters;
  std::vector<std::string> Stages;

  static constexpr auto Fields() {
    using R = Document;
    return std::tuple{
        Field{"Data", "data,omitempty", "", &R::Data, nullptr},
        Field{"Schema", "schema,omitempty", "", &R::Schema, nullptr},
        Field{"Adapters", "adapters,omitempty", "", &R::Adapters, nullptr},
        Field{"Stages", "stages,omitempty", "", &R::Stages, nullptr},
    };
  }
};

std::string Save(const Document& doc) {
  std::string out;
  Writer w(out, {.indent = true, .escape_html = true});
  EXPECT_EQ(Encode(w, doc), std::nullopt);
  // A newline is appended so the output can be compared with a saved file that ends in one.
  out.push_back('\n');
  return out;
}

TEST(StateDocumentTest, EmptyObjectIsSavedAsTheSkeleton) {
  Document doc;
  doc.Data.emplace();
  // Data was made present before decoding "{}", so it stays present and is written as the full
  // default state.
  ASSERT_EQ(Unmarshal("{}", doc), std::nullopt);
  EXPECT_EQ(Save(doc), ostravel::testing::kSkeleton);
  // A null data resets the optional, and empty schema and stages stay empty and are omitted, so
  // only {} remains.
  ASSERT_EQ(Unmarshal(R"({"data":null,"schema":{},"stages":[]})", doc), std::nullopt);
  EXPECT_EQ(Save(doc), "{}\n");
}

TEST(StateDocumentTest, RoundTrip) {
  Document doc;
  doc.Data.emplace();
  const std::string in = R"({
  "extra": 1,
  "data": {
    "trellan": {"log": {"debug": true}},
    "merrowick": {"reports": {"SARIF": {"issues": [
      {"toolName": "t<1>", "sca": [null, {
        "name": "lib", "isDirect": false, "GroupId": "g", "originID": "maven:a:b:1",
        "vulnerabilities": [{"name": "CVE-1", "cwes": ["CWE-79", null]}],
        "locations": [{"filePath": "", "startLine": 0}, null],
        "dependencyTrees": [{"dependencyTree": [{"originID": "n1"}, null]}]
      }]}
    ], "groupSCAIssues": true}}},
    "quarnel": {"reports": {"sarif": {"issues": [], "file": {"path": "out.sarif"}}}},
    "adapter": {"home": "/h"}
  },
  "schema": {"a": null, "b": {"s": "x", "other": 1}},
  "adapters": [{"name" : "x<y",
                "cfg": {"n": 1.0e2, "l": [ ]}}, null],
  "stages": ["one"]
})";
  // Unknown keys such as "extra" and schema's "other" are dropped. Members come out in table
  // order, not input order, so "quarnel" comes before "merrowick". "SARIF" and "originID" match
  // their members without case and are written under each member's own key. A null inside "cwes"
  // becomes "", and a location with empty and zero values becomes {}. The adapter raw values keep
  // "1.0e2" but lose their whitespace.
  ASSERT_EQ(Unmarshal(in, doc), std::nullopt);
  EXPECT_EQ(Save(doc), R"({
  "data": {
    "quarnel": {
      "reports": {
        "sarif": {
          "issues": [],
          "file": {
            "path": "out.sarif"
          }
        }
      }
    },
    "merrowick": {
      "reports": {
        "sarif": {
          "issues": [
            {
              "toolName": "t\u003c1\u003e",
              "sca": [
                null,
                {
                  "name": "lib",
                  "originID": "maven:a:b:1",
                  "vulnerabilities": [
                    {
                      "name": "CVE-1",
                      "cwes": [
                        "CWE-79",
                        ""
                      ]
                    }
                  ],
                  "locations": [
                    {},
                    null
                  ],
                  "dependencyTrees": [
                    {
                      "dependencyTree": [
                        {
                          "originId": "n1"
                        },
                        null
                      ]
                    }
                  ]
                }
              ]
            }
          ],
          "file": {},
          "groupSCAIssues": true
        }
      }
    },
    "adapter": {
      "home": "/h"
    }
  },
  "schema": {
    "a": null,
    "b": {
      "s": "x"
    }
  },
  "adapters": [
    {
      "name": "x\u003cy",
      "cfg": {
        "n": 1.0e2,
        "l": []
      }
    },
    null
  ],
  "stages": [
    "one"
  ]
}
)");
}

TEST(StateDocumentTest, FractionalStartLineFailsTheLoad) {
  state::State st;
  // The fractional start line inside the SAST location must fail the whole load with a type error.
  const MaybeError err = Unmarshal(
      R"({"quarnel":{"reports":{"sarif":{"issues":[{"sast":[{"location":{"startLine":1.5}}]}]}}}})", st);
  ASSERT_TRUE(err.has_value());
  // The message names the state type, SARIFLocation, and gives offset 76, where the number 1.5
  // begins.
  EXPECT_EQ(err->Message(),
            "cannot unmarshal number 1.5 into field state.SARIFLocation.startLine of type int at offset 76");
}

}  // namespace
}  // namespace ostravel::json
