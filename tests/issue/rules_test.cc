#include "issue/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace ostravel::issue {
namespace {

using fixtures::Named;

std::vector<sarif::Rule> Rules(std::vector<std::string> ids) {
  std::vector<sarif::Rule> rules;
  for (std::string& id : ids) rules.push_back(Named(std::move(id)));
  return rules;
}

// The index must answer exactly what the plain walk answers.
TEST(RulesTest, ContainsAndIndexAgree) {
  struct Case {
    std::vector<std::string> ids;
    std::string ruleId;
    bool want;
  };
  const Case cases[] = {
      {{}, "", false},
      {{}, "XSS", false},
      {{"XSS"}, "xss", true},
      {{"a", "CVE-1 Lib 1.0: Org"}, "cve-1 lib 1.0: org", true},
      {{"stra\xc3\x9f"
        "e"},
       "STRASSE",
       false},  // sharp s does not fold to "ss"
      {{"stra\xc3\x9f"
        "e"},
       "STRA\xe1\xba\x9e"
       "E",
       true},                            // capital sharp s folds to it
      {{"\xce\xa3"}, "\xcf\x83", true},  // Greek capital and small sigma
      {{"K"}, "\xe2\x84\xaa", true},     // Kelvin sign folds to k
      {{"x "}, "x", false},
      {{""}, "", true},
  };
  for (const Case& c : cases) {
    const std::vector<sarif::Rule> rules = Rules(c.ids);
    EXPECT_EQ(contains(rules, c.ruleId), c.want) << c.ruleId;
    EXPECT_EQ(RuleIndex(rules).contains(c.ruleId), c.want) << c.ruleId;
  }
}

TEST(RulesTest, InsertKeepsTheFirst) {
  RuleIndex index;
  EXPECT_TRUE(index.insert("XSS"));
  EXPECT_FALSE(index.insert("xss"));
  EXPECT_FALSE(index.insert("Xss"));
  EXPECT_TRUE(index.insert("xss2"));
  EXPECT_EQ(index.size(), 2u);
  EXPECT_TRUE(index.contains("XSS2"));
}

// Many ids, so that the table grows several times: each one is found in any case afterwards.
TEST(RulesTest, IndexKeepsEveryIdAsItGrows) {
  RuleIndex index;
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(index.insert("Rule-" + std::to_string(i) + "-\xc3\x84"));
  EXPECT_EQ(index.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    EXPECT_FALSE(index.insert("RULE-" + std::to_string(i) + "-\xc3\xa4")) << i;
    EXPECT_TRUE(index.contains("rule-" + std::to_string(i) + "-\xc3\x84")) << i;
  }
  EXPECT_FALSE(index.contains("rule-5000-\xc3\x84"));
  EXPECT_EQ(index.size(), 5000u);
}

// Ids folded a block of sixteen bytes at a time: every length around the blocks, the letters
// next to 'A' and 'Z', and a non-ASCII letter at each place, against the plain walk.
TEST(RulesTest, IndexFoldsAtBlockEdges) {
  const std::string letters = "@AZ[`az{-09";  // the neighbours of both letter ranges
  for (size_t n = 0; n <= 40; ++n) {
    std::string id;
    for (size_t i = 0; i < n; ++i) id.push_back(letters[i % letters.size()]);
    std::string other = id;
    for (char& c : other) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
      else if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 32);
    }
    const std::vector<sarif::Rule> rules = Rules({id});
    EXPECT_TRUE(RuleIndex(rules).contains(other)) << id;
    EXPECT_EQ(contains(rules, other + "@"), RuleIndex(rules).contains(other + "@")) << id;
    for (size_t at = 0; at <= n; ++at) {
      // Capital and small A with diaeresis put in at one place.
      const std::string upper = id.substr(0, at) + "\xc3\x84" + id.substr(at);
      const std::string lower = other.substr(0, at) + "\xc3\xa4" + other.substr(at);
      EXPECT_TRUE(RuleIndex(Rules({upper})).contains(lower)) << upper;
      EXPECT_EQ(RuleIndex(Rules({upper})).contains(lower + "["), false) << upper;
    }
  }
}

}  // namespace
}  // namespace ostravel::issue
