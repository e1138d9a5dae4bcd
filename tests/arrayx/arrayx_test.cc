/*
 * Checks that In finds a value in a sequence by exact, case-sensitive equality, across string
 * vectors searched with string or string_view, int vectors and a span over a plain array.
 */
#include "arrayx/arrayx.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostravel::arrayx {
namespace {

TEST(In, Texts) {
  const std::vector<std::string> tags = {"a", "b", "CWE-79"};
  EXPECT_TRUE(In(tags, std::string("b")));
  EXPECT_TRUE(In(tags, std::string_view("CWE-79")));
  EXPECT_FALSE(In(tags, std::string("cwe-79")));  // exact, case-sensitive
  EXPECT_FALSE(In(tags, std::string("")));
  // An empty sequence never matches.
  EXPECT_FALSE(In(std::vector<std::string>{}, std::string("a")));
}

TEST(In, OtherElementTypes) {
  const std::vector<int> nums = {3, -1, 0};
  EXPECT_TRUE(In(nums, 0));
  EXPECT_FALSE(In(nums, 2));
  const int raw[] = {7, 8};
  EXPECT_TRUE(In(std::span<const int>(raw), 8));
}

}  // namespace
}  // namespace ostravel::arrayx
