#include "text/quote.h"

#include <gtest/gtest.h>

namespace ostravel::text {
namespace {

TEST(Quote, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"name/1.0", R"("name/1.0")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Bytes that are not UTF-8: a stray byte, a truncated sequence, an overlong form, a surrogate.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Printable characters outside ASCII stand as they are, U+FFFD itself included.
      {"é日本\U0001F600\uFFFD", "\"é日本\U0001F600\uFFFD\""},
      // Other non-printables: C1 controls, spaces other than U+0020, format, private use, unassigned.
      {"\u0085\u00a0\u2028\u200b\ue000", R"("\u0085\u00a0\u2028\u200b\ue000")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

TEST(Quote, AppendKeepsPrefix) {
  std::string out = "id ";
  AppendQuote(out, "x\ty");
  EXPECT_EQ(out, R"(id "x\ty")");
}

}  // namespace
}  // namespace ostravel::text
