#include "text/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../support/byte_sets.h"

namespace ostravel::text {
namespace {

TEST(URIReference, WritesWhatAURIPathCannotHold) {
  const std::pair<std::string, std::string> cases[] = {
      // Their own references: nothing to write.
      {"", ""},
      {"src/a.c", "src/a.c"},
      {"/abs/x.c", "/abs/x.c"},
      {"a-b_c.d~e/A-Z/0-9", "a-b_c.d~e/A-Z/0-9"},
      {"x!$&'()*+,;=@/y", "x!$&'()*+,;=@/y"},
      // A colon after the first slash, or anywhere in an absolute path, reads as no scheme.
      {"a/b:c", "a/b:c"},
      {"/C:/x", "/C:/x"},
      {"./a:b", "./a:b"},
      // A colon before the first slash of a relative path would.
      {"a:b/c.js", "a%3Ab/c.js"},
      {"a:b:c", "a%3Ab%3Ac"},
      {":/x:y", "%3A/x:y"},
      {"C:\\win\\p.c", "C%3A%5Cwin%5Cp.c"},
      // Bytes a URI path may not hold, each on its own, in upper-case hex.
      {"dir with space/é.js", "dir%20with%20space/%C3%A9.js"},
      {"a#b?c%d", "a%23b%3Fc%25d"},
      {"%20", "%2520"},
      {"\"<>[]^`{|}\\", "%22%3C%3E%5B%5D%5E%60%7B%7C%7D%5C"},
      {std::string("\t\n\x7f\x00", 4), "%09%0A%7F%00"},
      {"\xff\xfe", "%FF%FE"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
      // Longer than a block, so that whole blocks are scanned at once.
      {"0123456789abcdefghij:k/0123456789abcdefghij:k", "0123456789abcdefghij%3Ak/0123456789abcdefghij:k"},
      {"src/main/java/org/example/Some Class#1.java", "src/main/java/org/example/Some%20Class%231.java"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(URIReference(path), want) << path;
}

TEST(URIReference, BlocksFindTheBytesToLookAt) {
  testing::ExpectBlocksFindTheSet<internal::URIWritten>();
  testing::ExpectBlocksFindTheSet<internal::URIStop>();
}

}  // namespace
}  // namespace ostravel::text
