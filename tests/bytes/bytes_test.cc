#include "bytes/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/byte_sets.h"

namespace ostravel::bytes {
namespace {

// Sixteen bytes in which byte `at` is c and the others change with c and their place.
std::string BlockWith(unsigned c, unsigned at) {
  std::string s(kBlock, '\0');
  for (unsigned k = 0; k < kBlock; ++k) s[k] = static_cast<char>(k == at ? c : c * 7 + k * 37 + 11);
  return s;
}

template <class Pred>
uint32_t Expected(const std::string& block, Pred pred) {
  uint32_t m = 0;
  for (unsigned k = 0; k < kBlock; ++k) {
    if (pred(static_cast<unsigned char>(block[k]))) m |= uint32_t{1} << k;
  }
  return m;
}

// Every test of a block, fast and plain, against its definition: each byte value at each place.
TEST(BlockTest, EveryTestFindsExactlyItsBytes) {
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned at = 0; at < kBlock; ++at) {
      const std::string s = BlockWith(c, at);
      const Block v = Block::Load(s.data());
      const PlainBlock w = PlainBlock::Load(s.data());
      auto check = [&](const char* what, uint32_t fast, uint32_t plain, uint32_t want) {
        ASSERT_EQ(fast, want) << what << " byte " << c << " at " << at;
        ASSERT_EQ(plain, want) << what << " byte " << c << " at " << at;
      };
      for (const char x : {'\0', ' ', '"', '\\', '\x7f', '\x80', '\xff'}) {
        check("Eq", v.Eq(x).Bits(), w.Eq(x).Bits(),
              Expected(s, [x](unsigned char b) { return b == static_cast<unsigned char>(x); }));
      }
      check("EqEither", v.EqEither<'"', '&'>().Bits(), w.EqEither<'"', '&'>().Bits(),
            Expected(s, [](unsigned char b) { return b == '"' || b == '&'; }));
      check("EqEither", v.EqEither<'\x80', '\x81'>().Bits(), w.EqEither<'\x80', '\x81'>().Bits(),
            Expected(s, [](unsigned char b) { return b == 0x80 || b == 0x81; }));
      check("Below", v.Below<1>().Bits(), w.Below<1>().Bits(),
            Expected(s, [](unsigned char b) { return b < 1; }));
      check("Below", v.Below<0x20>().Bits(), w.Below<0x20>().Bits(),
            Expected(s, [](unsigned char b) { return b < 0x20; }));
      check("Below", v.Below<0x81>().Bits(), w.Below<0x81>().Bits(),
            Expected(s, [](unsigned char b) { return b < 0x81; }));
      check("Below", v.Below<0xff>().Bits(), w.Below<0xff>().Bits(),
            Expected(s, [](unsigned char b) { return b < 0xff; }));
      check("SignedBelow", v.SignedBelow<0>().Bits(), w.SignedBelow<0>().Bits(),
            Expected(s, [](unsigned char b) { return b >= 0x80; }));
      check("SignedBelow", v.SignedBelow<0x20>().Bits(), w.SignedBelow<0x20>().Bits(),
            Expected(s, [](unsigned char b) { return b < 0x20 || b >= 0x80; }));
      check("SignedBelow", v.SignedBelow<0x7f>().Bits(), w.SignedBelow<0x7f>().Bits(),
            Expected(s, [](unsigned char b) { return b != 0x7f; }));
      // Xor, then a test of the result: the result holds the flipped bytes.
      check("Xor", v.Xor('\x02').Eq('"').Bits(), w.Xor('\x02').Eq('"').Bits(),
            Expected(s, [](unsigned char b) { return b == ' '; }));
      const std::string other = BlockWith(c ^ 1, (at + 3) % kBlock);
      check("Same", v.Same(Block::Load(other.data())).Bits(), w.Same(PlainBlock::Load(other.data())).Bits(),
            [&] {
              uint32_t m = 0;
              for (unsigned k = 0; k < kBlock; ++k) m |= uint32_t{s[k] == other[k]} << k;
              return m;
            }());
      check("|", (v.Eq(' ') | v.Below<0x20>()).Bits(), (w.Eq(' ') | w.Below<0x20>()).Bits(),
            Expected(s, [](unsigned char b) { return b <= 0x20; }));
    }
  }
}

TEST(BlockTest, LoadStoreAndFillMoveSixteenBytes) {
  const std::string s = BlockWith(0xa5, 5);
  char fast[kBlock + 2] = {};
  char plain[kBlock + 2] = {};
  Block::Load(s.data()).Store(fast + 1);
  PlainBlock::Load(s.data()).Store(plain + 1);
  EXPECT_EQ(std::string(fast + 1, kBlock), s);
  EXPECT_EQ(std::string(plain + 1, kBlock), s);
  EXPECT_EQ(fast[0] | fast[kBlock + 1] | plain[0] | plain[kBlock + 1], 0);
  Block::Fill('x').Store(fast);
  PlainBlock::Fill('x').Store(plain);
  EXPECT_EQ(std::string(fast, kBlock), std::string(kBlock, 'x'));
  EXPECT_EQ(std::string(plain, kBlock), std::string(kBlock, 'x'));
}

// A set with members below, inside and above ASCII, for the scans.
struct TestSet {
  static constexpr bool Has(unsigned char c) { return c == 'x' || c < 0x20 || c >= 0x80; }
  template <class B>
  static auto In(const B& v) {
    return v.Eq('x') | v.template SignedBelow<0x20>();
  }
};

TEST(ByteSetTest, BlocksFindTheSet) {
  testing::ExpectBlocksFindTheSet<TestSet>();
}

TEST(ByteSetTest, TableHoldsTheSet) {
  for (unsigned c = 0; c < 256; ++c)
    EXPECT_EQ(kTable<TestSet>[c], TestSet::Has(static_cast<unsigned char>(c))) << c;
}

// Texts of every length across a few blocks with one member (or none) at every place, scanned
// from every start: the scans agree with the byte at a time one, and SkipBlocks passes over no
// member and stops at one or short of a whole block.
TEST(ByteSetTest, FindFirstAgreesWithItsPlainTwinAcrossBlockEdges) {
  for (size_t n = 0; n <= 70; ++n) {
    for (const char member : {'x', '\n', '\xc3'}) {
      for (size_t place = 0; place <= n; ++place) {
        std::string s(n, 'a');
        if (place < n) s[place] = member;
        for (size_t pos = 0; pos <= n; ++pos) {
          const size_t want = place >= pos ? place : n;
          ASSERT_EQ(FindFirstPlain<TestSet>(s.data(), pos, n), want) << n << " " << place << " " << pos;
          ASSERT_EQ(FindFirst<TestSet>(s.data(), pos, n), want) << n << " " << place << " " << pos;
          bool found = false;
          const size_t skipped = SkipBlocks<TestSet>(s.data(), pos, n, &found);
          ASSERT_GE(skipped, pos);
          ASSERT_LE(skipped, want);
          if (found) {
            ASSERT_EQ(skipped, want);
          } else if (kFast) {
            ASSERT_LT(n - skipped, kBlock);
          } else {
            ASSERT_EQ(skipped, pos);
          }
        }
      }
    }
  }
}

// Runs of spaces of every length up to several blocks, after each kind of white space and before
// each kind of byte that may follow, skipped from every start.
TEST(SkipSpaceTest, AgreesWithItsPlainTwin) {
  for (size_t run = 0; run <= 150; ++run) {
    for (const std::string head : {"", "\n", "\r\n", "\t"}) {
      for (const std::string& tail :
           {std::string(), std::string("x"), std::string("\t"), std::string("\n  \r y"), std::string(1, '\0'),
            std::string("\x80"), std::string("!")}) {
        const std::string s = head + std::string(run, ' ') + tail + "z";
        for (size_t pos = 0; pos <= s.size(); ++pos) {
          const size_t plain = SkipSpacePlain(s.data(), pos, s.size());
          ASSERT_EQ(SkipSpace(s.data(), pos, s.size()), plain) << run << " " << pos;
          // The plain twin against the definition.
          ASSERT_TRUE(plain == s.size() || !IsSpace(static_cast<unsigned char>(s[plain])));
          for (size_t k = pos; k < plain; ++k) ASSERT_TRUE(IsSpace(static_cast<unsigned char>(s[k])));
        }
        // The same run without the byte after it: the text ends in white space.
        const std::string open = head + std::string(run, ' ');
        EXPECT_EQ(SkipSpace(open.data(), 0, open.size()), open.size());
      }
    }
  }
}

// The width by the definition: the bit pattern of the lead byte gives the length, every byte
// after it must be a continuation byte, and the value must need that length, lie outside the
// surrogates and not pass U+10FFFF.
size_t WidthByDefinition(const unsigned char* p, size_t n) {
  const unsigned char c0 = p[0];
  size_t w = 0;
  char32_t v = 0;
  if (c0 < 0x80) return 1;
  if ((c0 & 0xE0) == 0xC0) {
    w = 2;
    v = c0 & 0x1F;
  } else if ((c0 & 0xF0) == 0xE0) {
    w = 3;
    v = c0 & 0x0F;
  } else if ((c0 & 0xF8) == 0xF0) {
    w = 4;
    v = c0 & 0x07;
  } else {
    return 0;
  }
  if (n < w) return 0;
  for (size_t k = 1; k < w; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[k] & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[w] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
  return w;
}

TEST(Utf8WidthTest, AgreesWithTheDefinition) {
  // Every lead byte with followers at the edges of the ranges that decide validity, cut short
  // at every length.
  const unsigned char seconds[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  const unsigned char others[] = {0x41, 0x80, 0xbf, 0xc0};
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (const unsigned char c1 : seconds) {
      for (const unsigned char c2 : others) {
        for (const unsigned char c3 : others) {
          const unsigned char seq[] = {static_cast<unsigned char>(lead), c1, c2, c3};
          for (size_t n = 1; n <= 4; ++n) {
            ASSERT_EQ(Utf8Width(reinterpret_cast<const char*>(seq), n), WidthByDefinition(seq, n))
                << lead << " " << unsigned{c1} << " " << unsigned{c2} << " " << unsigned{c3} << " n=" << n;
          }
        }
      }
    }
  }
}

TEST(LowerASCIITest, AgreesWithItsPlainTwinAndStopsAtTheFirstByteBeyondASCII) {
  EXPECT_EQ(LowerASCII('A'), 'a');
  EXPECT_EQ(LowerASCII('Z'), 'z');
  EXPECT_EQ(LowerASCII('@'), '@');
  EXPECT_EQ(LowerASCII('['), '[');
  EXPECT_EQ(LowerASCII('\xc1'), '\xc1');
  for (size_t n = 0; n <= 40; ++n) {
    for (unsigned c = 0; c < 256; ++c) {
      for (size_t place = 0; place < n; place += 3) {
        std::string s;
        for (size_t k = 0; k < n; ++k) s += static_cast<char>(k == place ? c : 'A' + (k * 5) % 40);
        size_t want = 0;
        std::string lower;
        while (want < n && static_cast<unsigned char>(s[want]) < 0x80) {
          const char b = s[want++];
          lower += b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b;
        }
        std::string fast(n, '?'), plain(n, '?');
        ASSERT_EQ(LowerASCII(s.data(), n, fast.data()), want) << s;
        ASSERT_EQ(LowerASCIIPlain(s.data(), n, plain.data()), want) << s;
        ASSERT_EQ(fast.substr(0, want), lower) << s;
        ASSERT_EQ(plain.substr(0, want), lower) << s;
      }
    }
  }
}

TEST(HexTest, AgreesWithItsPlainTwinAndThePrintfDigits) {
  for (size_t n = 0; n <= 40; ++n) {
    for (unsigned seed = 0; seed < 256; seed += 5) {
      std::vector<unsigned char> in(n);
      std::string want;
      for (size_t k = 0; k < n; ++k) {
        in[k] = static_cast<unsigned char>(seed + k * 77);
        char two[3];
        std::snprintf(two, sizeof two, "%02x", in[k]);
        want += two;
      }
      std::string fast(2 * n, '?'), plain(2 * n, '?');
      WriteHex(in.data(), n, fast.data());
      WriteHexPlain(in.data(), n, plain.data());
      ASSERT_EQ(fast, want);
      ASSERT_EQ(plain, want);
    }
  }
}

TEST(CopyTest, ShortCopiesMoveExactlyTheirBytes) {
  std::string src;
  for (int k = 0; k < 40; ++k) src += static_cast<char>('A' + k);
  for (size_t n = 0; n <= 32; ++n) {
    auto run = [&](const char* what, auto copy) {
      std::string dst(40, '.');
      copy(dst.data() + 2, src.data(), n);
      EXPECT_EQ(dst, std::string(2, '.') + src.substr(0, n) + std::string(38 - n, '.')) << what << " " << n;
    };
    if (n <= 16) run("CopyUpTo16", CopyUpTo16);
    run("CopyUpTo32", CopyUpTo32);
    run("CopyBytes", [](char* q, const char* p, size_t k) { EXPECT_EQ(CopyBytes(q, p, k), q + k); });
  }
}

}  // namespace
}  // namespace ostravel::bytes
