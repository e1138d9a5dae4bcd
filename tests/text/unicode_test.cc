#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace ostravel::text {
namespace {

struct MapCase {
  std::string in, lower, upper, title, fold;
};

TEST(Unicode, CaseMappings) {
  const MapCase cases[] = {
      {"", "", "", "", ""},
      {"High", "high", "HIGH", "High", "high"},
      {"CWE-79", "cwe-79", "CWE-79", "CWE-79", "cwe-79"},
      {"hello world-wide web_x", "hello world-wide web_x", "HELLO WORLD-WIDE WEB_X", "Hello World-Wide Web_x",
       "hello world-wide web_x"},
      {"a.b,c/d1e", "a.b,c/d1e", "A.B,C/D1E", "A.B,C/D1e", "a.b,c/d1e"},
      // Greek, Cyrillic, Latin-1: simple one-to-one mappings.
      {"ÄÖÜ éΣσς Жж", "äöü éσσς жж", "ÄÖÜ ÉΣΣΣ ЖЖ", "ÄÖÜ ÉΣσς Жж", "äöü éσσσ жж"},
      // Sharp s has no simple upper case; the Kelvin sign lowers and folds to k.
      {"ß\u212A", "ßk", "ß\u212A", "ß\u212A", "ßk"},
      // Title case differs from upper case for the digraph dz.
      {"ǆemal", "ǆemal", "ǄEMAL", "ǅemal", "ǆemal"},
      // A no-break space separates; a letter after a non-ASCII symbol does not start a word.
      {"a\u00A0b é\u2192c", "a\u00A0b é\u2192c", "A\u00A0B É\u2192C", "A\u00A0B É\u2192c",
       "a\u00A0b é\u2192c"},
      // Invalid bytes become U+FFFD.
      {"a\xff"
       "B\xc3",
       "a\uFFFDb\uFFFD", "A\uFFFDB\uFFFD", "A\uFFFDB\uFFFD", "a\uFFFDb\uFFFD"},
      // Outside the basic plane.
      {"\U00010400\U00010428", "\U00010428\U00010428", "\U00010400\U00010400", "\U00010400\U00010428",
       "\U00010428\U00010428"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
    EXPECT_EQ(Title(c.in), c.title);
    EXPECT_EQ(Fold(c.in), c.fold);
  }
}

TEST(Unicode, EqualFold) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"RULE-1", "rule-1", true},
      {"Go", "GO", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"@", "`", false},  // differ by the case bit but are not letters
      {"[", "{", false},
      {"k", "\u212A", true},
      {"K", "\u212A", true},
      {"s", "\u017F", true},
      {"ß", "ss", false},
      {"ß", "SS", false},
      {"ß", "ẞ", true},
      {"Σσς", "σΣΣ", true},
      {"é", "É", true},
      {"é", "e", false},
      {"\xff", "\uFFFD", true},
      {"a\xff", "A\xfe", true},
      {"\U00010400", "\U00010428", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
    EXPECT_EQ(Fold(c.a) == Fold(c.b), c.equal);
  }
}

}  // namespace
}  // namespace ostravel::text
