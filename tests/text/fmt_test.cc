/*
 * Checks the formatting functions against fixed expected strings. Sprintf and Errorf take a format
 * with verbs: %v for any operand, %q for quoted text, and %w for an Error's message. A verb that
 * does not fit its operand, a missing or extra operand, or a trailing % is written into the output
 * as a marked note instead of failing. Sprint joins operands with no format, and the Append forms
 * add to a string that already holds text.
 */
#include "text/fmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ostravel::text {
namespace {

TEST(Fmt, Verbs) {
  EXPECT_EQ(Sprintf("plain"), "plain");
  EXPECT_EQ(Sprintf("%s|%v|%v", "a", std::string("b"), std::string_view("c")), "a|b|c");
  // %d and %v print the full range of 64-bit values, both signed and unsigned.
  EXPECT_EQ(Sprintf("%d %d %v", -42, uint64_t{18446744073709551615u}, int64_t{INT64_MIN}),
            "-42 18446744073709551615 -9223372036854775808");
  EXPECT_EQ(Sprintf("%v %v %v %v", true, false, 1.5, 1e6), "true false 1.5 1e+06");
  EXPECT_EQ(Sprintf("%v %v %v", std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()),
            "NaN +Inf -Inf");
  EXPECT_EQ(Sprintf("%q", "a\"b\n"), R"("a\"b\n")");
  EXPECT_EQ(Sprintf("100%% of %d%%", 3), "100% of 3%");
  const Error cause("open x: no such file or directory");
  EXPECT_EQ(Sprintf("load: %w", cause), "load: open x: no such file or directory");
  // %v and %s of an Error both give its message, while %q quotes that message like text and
  // escapes the tab.
  EXPECT_EQ(Sprintf("%v / %s / %q", cause, cause, Error("e\t")),
            "open x: no such file or directory / "
            "open x: no such file or directory / \"e\\t\"");
  // An empty operand under %q still yields the two quote marks.
  EXPECT_EQ(Errorf("unknown component origin id %q", "").Message(), R"(unknown component origin id "")");
  EXPECT_EQ(Errorf("step: %w", Error("cause")).Message(), "step: cause");
}

TEST(Fmt, BadVerbsAndOperands) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Sprintf("%d", true), "%!d(bool=true)");
  EXPECT_EQ(Sprintf("%w", "x"), "%!w(string=x)");
  EXPECT_EQ(Sprintf("%z", 1u), "%!z(uint=1)");
  EXPECT_EQ(Sprintf("a %s and %d", "x"), "a x and %!d(MISSING)");
  // The %% pair gives one % first, so the note for the missing operand follows right after it.
  EXPECT_EQ(Sprintf("%%%s"), "%%!s(MISSING)");
  // Operands beyond the verbs are listed after the text, each as type=value and separated by
  // commas.
  EXPECT_EQ(Sprintf("x", 1, "b"), "x%!(EXTRA int=1, string=b)");
  EXPECT_EQ(Sprintf("end %"), "end %!(NOVERB)");
}

TEST(Fmt, SprintSpacesOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint(), "");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  // A space goes only between two neighbouring non-text operands: 1 and 2 are spaced, but a and 1,
  // or 2 and b, are not. Two Errors, or an Error and a bool, are spaced too, yet an Error followed
  // by text joins directly.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3), "a1 2b3");
  EXPECT_EQ(Sprint(Error("e1"), Error("e2"), true), "e1 e2 true");
  EXPECT_EQ(Sprint(Error("e"), "x"), "ex");
}

TEST(Fmt, AppendKeepsPrefix) {
  std::string out = ">";
  const Arg args[] = {Arg("x"), Arg(7)};
  // Both calls use the same args: Sprintf fills the verbs, then Sprint joins x and 7 with no space
  // because x is text.
  AppendSprintf(out, "%s=%d;", args);
  AppendSprint(out, args);
  EXPECT_EQ(out, ">x=7;x7");
}

// Formats of texts only take a shorter path: verbs on both sides of a 16-byte block, empty and
// storage-less operands, %% next to verbs, and the shapes that leave that path.
TEST(Fmt, TextOnlyFormatsAtBlockEdges) {
  // The first %s starts at byte k, so k = 15 splits it across the first and second 16-byte blocks,
  // and k = 16 starts it on the second.
  for (size_t k = 0; k <= 40; ++k) {
    const std::string pad(k, 'a');
    const std::string format = pad + "%s" + pad + "%%%v" + pad + "%s";
    const std::string operand(k, 'z');
    std::string out = ">";
    const Arg args[] = {Arg("X"), Arg(std::string_view()), Arg(operand)};
    AppendSprintf(out, format, args);
    // The empty string_view adds nothing after the % that %% gives.
    EXPECT_EQ(out, ">" + pad + "X" + pad + "%" + pad + operand) << k;
    EXPECT_EQ(Sprintf(pad + "%s", ""), pad) << k;
    EXPECT_EQ(Sprintf(pad + "%"), pad + "%!(NOVERB)") << k;
  }
  EXPECT_EQ(Sprintf("%s%s", "a", "b"), "ab");
  EXPECT_EQ(Sprintf("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", "b"), "a%!(EXTRA string=b)");
  EXPECT_EQ(Sprintf("%s %d", "a", 1), "a 1");
  EXPECT_EQ(Sprintf("", "a"), "%!(EXTRA string=a)");
  EXPECT_EQ(Sprintf("%s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s", "1", "2", "3", "4", "5", "6", "7",
                    "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"),
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17");
  // Each %% pair yields one %, so 29 pairs give 29 % before %s takes x.
  EXPECT_EQ(Sprintf("%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%s", "x"),
            std::string(29, '%') + "x");
}

}  // namespace
}  // namespace ostravel::text
