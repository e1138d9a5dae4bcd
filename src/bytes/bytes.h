// Byte-level primitives for the text and JSON code: short copies, sixteen-byte blocks, finding the
// first byte of a set, skipping white space, UTF-8 validation, ASCII case folding and hex digits.
//
// Where a primitive has a fast form that relies on the machine (SSE2 vector instructions), a
// plain portable twin that goes one byte at a time sits beside it, and the plain one is what the
// rest of the code gets on other machines or when OSTRAVEL_PORTABLE is defined (the CMake option
// of that name). Both always compile where the fast one can, so tests compare them.
//
// Must never: know about JSON documents, reports or anything else of the adapter; read a byte
// outside the range it is given.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__) && !defined(OSTRAVEL_PORTABLE)
#define OSTRAVEL_BYTES_SSE2 1
#include <emmintrin.h>
#endif

namespace ostravel::bytes {

// Whether the fast forms are in use.
#if defined(OSTRAVEL_BYTES_SSE2)
inline constexpr bool kFast = true;
#else
inline constexpr bool kFast = false;
#endif

// ---------------------------------------------------------------------------------------------
// Short copies. Formatting and escaping copy many runs of a few bytes (a name, a version, a piece
// of a format); a library call costs more than such a copy, so runs of up to sixteen bytes are
// moved in at most two overlapping words. This is portable as it is: no twin.

// Copies n <= 16 bytes from p to q.
inline void CopyUpTo16(char* q, const char* p, size_t n) {
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    std::memcpy(q, &head, 8);
    std::memcpy(q + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    std::memcpy(q, &head, 4);
    std::memcpy(q + n - 4, &tail, 4);
  } else if (n > 0) {
    q[0] = p[0];
    q[n / 2] = p[n / 2];
    q[n - 1] = p[n - 1];
  }
}

// Copies n <= 32 bytes from p to q.
inline void CopyUpTo32(char* q, const char* p, size_t n) {
  if (n >= 16) {
    char head[16], tail[16];
    std::memcpy(head, p, 16);
    std::memcpy(tail, p + n - 16, 16);
    std::memcpy(q, head, 16);
    std::memcpy(q + n - 16, tail, 16);
  } else {
    CopyUpTo16(q, p, n);
  }
}

// Copies n bytes from p to q (p may be null when n is 0); returns q + n.
inline char* CopyBytes(char* q, const char* p, size_t n) {
  if (n <= 16) {
    CopyUpTo16(q, p, n);
  } else {
    std::memcpy(q, p, n);
  }
  return q + n;
}

// ---------------------------------------------------------------------------------------------
// Sixteen-byte blocks. A Block is loaded from sixteen readable bytes and classified all at once;
// each test gives Hits, which combine with |, and Bits() turns them into a mask in which bit k
// stands for byte k. PlainBlock does the same a byte at a time.

inline constexpr size_t kBlock = 16;

struct PlainHits {
  uint32_t bits = 0;
  friend PlainHits operator|(PlainHits a, PlainHits b) { return {a.bits | b.bits}; }
  uint32_t Bits() const { return bits; }
};

struct PlainBlock {
  unsigned char b[kBlock];

  static PlainBlock Load(const char* p) {
    PlainBlock v;
    std::memcpy(v.b, p, kBlock);
    return v;
  }
  static PlainBlock Fill(char c) {
    PlainBlock v;
    std::memset(v.b, c, kBlock);
    return v;
  }
  void Store(char* q) const { std::memcpy(q, b, kBlock); }

  // The bytes equal to c.
  PlainHits Eq(char c) const {
    return Where([c](unsigned char x) { return x == static_cast<unsigned char>(c); });
  }
  // The bytes equal to a or b, two bytes that differ in one bit.
  template <char a, char b>
  PlainHits EqEither() const {
    return Eq(a) | Eq(b);
  }
  // The bytes below n, taken as unsigned.
  template <unsigned char n>
  PlainHits Below() const {
    static_assert(n > 0, "nothing is below 0");
    return Where([](unsigned char x) { return x < n; });
  }
  // The bytes below n (below 0x80), taken as signed: those below n and those from 0x80 on.
  template <unsigned char n>
  PlainHits SignedBelow() const {
    static_assert(n < 0x80, "n is taken as signed too");
    return Where([](unsigned char x) { return x < n || x >= 0x80; });
  }
  // The block with every byte exclusive-or c.
  PlainBlock Xor(char c) const {
    PlainBlock r;
    for (size_t k = 0; k < kBlock; ++k) r.b[k] = static_cast<unsigned char>(b[k] ^ c);
    return r;
  }
  // The bytes equal to o's at the same place.
  PlainHits Same(const PlainBlock& o) const {
    PlainHits h;
    for (size_t k = 0; k < kBlock; ++k) h.bits |= uint32_t{b[k] == o.b[k]} << k;
    return h;
  }

 private:
  template <class Pred>
  PlainHits Where(Pred pred) const {
    PlainHits h;
    for (size_t k = 0; k < kBlock; ++k) h.bits |= uint32_t{pred(b[k])} << k;
    return h;
  }
};

#if defined(OSTRAVEL_BYTES_SSE2)
// A lane is hit when its top bit is set; the other bits do not count.
struct Sse2Hits {
  __m128i v;
  friend Sse2Hits operator|(Sse2Hits a, Sse2Hits b) { return {_mm_or_si128(a.v, b.v)}; }
  uint32_t Bits() const { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

struct Sse2Block {
  __m128i v;

  static Sse2Block Load(const char* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
  static Sse2Block Fill(char c) { return {_mm_set1_epi8(c)}; }
  void Store(char* q) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v); }

  Sse2Hits Eq(char c) const { return {_mm_cmpeq_epi8(v, _mm_set1_epi8(c))}; }
  // Setting the one bit in which a and b differ turns both into the one that has it.
  template <char a, char b>
  Sse2Hits EqEither() const {
    static_assert(std::popcount(static_cast<unsigned char>(a ^ b)) == 1, "a and b must differ in one bit");
    return {_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(static_cast<char>(a ^ b))), _mm_set1_epi8(a | b))};
  }
  // x < n exactly when min(x, n - 1) == x.
  template <unsigned char n>
  Sse2Hits Below() const {
    static_assert(n > 0, "nothing is below 0");
    return {_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(n - 1))), v)};
  }
  // x - n, saturated, is negative exactly when x < n as signed bytes: its top bit is the hit.
  template <unsigned char n>
  Sse2Hits SignedBelow() const {
    static_assert(n < 0x80, "n is taken as signed too");
    return {_mm_subs_epi8(v, _mm_set1_epi8(static_cast<char>(n)))};
  }
  Sse2Block Xor(char c) const { return {_mm_xor_si128(v, _mm_set1_epi8(c))}; }
  Sse2Hits Same(const Sse2Block& o) const { return {_mm_cmpeq_epi8(v, o.v)}; }
};

using Block = Sse2Block;
#else
using Block = PlainBlock;
#endif

// ---------------------------------------------------------------------------------------------
// Byte sets. A set is a type with
//   static constexpr bool Has(unsigned char c);     // the definition
//   template <class B> static auto In(const B& v);  // the Hits of a block's bytes in the set
// where In must agree with Has for every byte of either kind of block (the tests check each set).

// Has as a table, for loops that test bytes of a set with many members one at a time.
template <class Set>
inline constexpr std::array<bool, 256> kTable = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0; c < t.size(); ++c) t[c] = Set::Has(static_cast<unsigned char>(c));
  return t;
}();

// The first byte of p[pos, n) in Set, or n; one byte at a time.
template <class Set>
inline size_t FindFirstPlain(const char* p, size_t pos, size_t n) {
  const char* q = p + pos;
  const char* const end = p + n;
  while (q < end && !Set::Has(static_cast<unsigned char>(*q))) ++q;
  return static_cast<size_t>(q - p);
}

// Advances pos over bytes outside Set a whole block at a time; stops at the first byte in Set, or
// where fewer than a block's bytes are left (without the fast form: at once). Every byte passed
// over is outside Set. Sets *found when it stops at a byte in Set.
template <class Set>
inline size_t SkipBlocks(const char* p, size_t pos, size_t n, bool* found = nullptr) {
#if defined(OSTRAVEL_BYTES_SSE2)
  const char* q = p + pos;
  for (; p + n - q >= static_cast<ptrdiff_t>(kBlock); q += kBlock) {
    const uint32_t hits = Set::In(Block::Load(q)).Bits();
    if (hits != 0) {
      if (found != nullptr) *found = true;
      return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_zero(hits));
    }
  }
  return static_cast<size_t>(q - p);
#else
  (void)p;
  (void)n;
  (void)found;
  return pos;
#endif
}

// The first byte of p[pos, n) in Set, or n.
template <class Set>
inline size_t FindFirst(const char* p, size_t pos, size_t n) {
  bool found = false;
  pos = SkipBlocks<Set>(p, pos, n, &found);
  return found ? pos : FindFirstPlain<Set>(p, pos, n);
}

// ---------------------------------------------------------------------------------------------
// White space: ' ', '\t', '\n' and '\r'.

inline constexpr bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first byte of p[pos, n) that is not white space, or n; one byte at a time.
inline size_t SkipSpacePlain(const char* p, size_t pos, size_t n) {
  while (pos < n && IsSpace(static_cast<unsigned char>(p[pos]))) ++pos;
  return pos;
}

// The same. Indentation comes in long runs of ' ' after a line break: the fast form passes over
// them a block at a time.
inline size_t SkipSpace(const char* p, size_t pos, size_t n) {
#if defined(OSTRAVEL_BYTES_SSE2)
  while (pos < n && IsSpace(static_cast<unsigned char>(p[pos]))) {
    ++pos;
    for (; pos + kBlock <= n; pos += kBlock) {
      const uint32_t others = ~Block::Load(p + pos).Eq(' ').Bits() & 0xffff;
      if (others != 0) {
        pos += static_cast<size_t>(std::countr_zero(others));
        // Mostly a token after the run.
        if (static_cast<unsigned char>(p[pos]) > ' ') return pos;
        break;
      }
    }
  }
  return pos;
#else
  return SkipSpacePlain(p, pos, n);
#endif
}

// ---------------------------------------------------------------------------------------------
// UTF-8. One validator for everything that decodes or escapes text. It is plain code on every
// machine, so it has no twin.

// The width of the valid UTF-8 sequence that starts at p[0] (n >= 1 bytes readable), or 0 when
// none starts there: overlong forms, surrogates, values past U+10FFFF, truncated sequences and
// stray continuation bytes are not valid. An ASCII byte is a sequence of width 1.
inline size_t Utf8Width(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  auto cont = [u](size_t k) { return (u[k] & 0xC0) == 0x80; };
  const unsigned char c0 = u[0];
  if (c0 < 0x80) return 1;
  if (c0 < 0xC2) return 0;
  if (c0 < 0xE0) return n >= 2 && cont(1) ? 2 : 0;
  if (c0 < 0xF0) {
    if (n < 3 || !cont(1) || !cont(2)) return 0;
    if (c0 == 0xE0 && u[1] < 0xA0) return 0;   // overlong
    if (c0 == 0xED && u[1] >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c0 < 0xF5) {
    if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c0 == 0xF0 && u[1] < 0x90) return 0;   // overlong
    if (c0 == 0xF4 && u[1] >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// ASCII case folding: 'A' to 'Z' become 'a' to 'z', every other byte stays.

inline constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Writes p[0, n) lower-cased into out up to the first byte from 0x80 on; returns how many bytes
// were written (n when all are ASCII). One byte at a time.
inline size_t LowerASCIIPlain(const char* p, size_t n, char* out) {
  size_t i = 0;
  for (; i < n && static_cast<unsigned char>(p[i]) < 0x80; ++i) out[i] = LowerASCII(p[i]);
  return i;
}

// The same; the fast form does sixteen bytes a round while they are ASCII.
inline size_t LowerASCII(const char* p, size_t n, char* out) {
  size_t i = 0;
#if defined(OSTRAVEL_BYTES_SSE2)
  // As signed bytes, 'A' to 'Z' are the ones above 'A' - 1 and below 'Z' + 1, and the bytes from
  // 0x80 on are negative.
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) != 0) break;
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A'))));
  }
#endif
  return i + LowerASCIIPlain(p + i, n - i, out + i);
}

// ---------------------------------------------------------------------------------------------
// Hex digits, lower case.

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The two digits of c at q.
constexpr void PutHexByte(char* q, unsigned char c) {
  q[0] = kHexDigits[c >> 4];
  q[1] = kHexDigits[c & 15];
}

// The low `digits` hex digits of v, high digit first, appended to out.
inline void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(v >> shift) & 0xf]);
}

// The 2 * n digits of p[0, n) at out, high digit first; one byte at a time.
inline void WriteHexPlain(const unsigned char* p, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) PutHexByte(out + 2 * i, p[i]);
}

// The same; the fast form does sixteen bytes a round.
inline void WriteHex(const unsigned char* p, size_t n, char* out) {
  size_t i = 0;
#if defined(OSTRAVEL_BYTES_SSE2)
  const __m128i low = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  // A nibble x becomes '0' + x, plus the step from '9' + 1 to 'a' when it is above nine.
  auto digits = [&](__m128i nibbles) {
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letter);
  };
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low));
    const __m128i lo = digits(_mm_and_si128(v, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + kBlock), _mm_unpackhi_epi8(hi, lo));
  }
#endif
  WriteHexPlain(p + i, n - i, out + 2 * i);
}

}  // namespace ostravel::bytes
