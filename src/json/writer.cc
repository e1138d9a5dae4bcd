#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/scan.h"
#include "text/bytes.h"

namespace ostravel::json {

namespace internal {

std::string SyntaxErrorText(std::string_view s, size_t pos, std::string_view context) {
  if (pos >= s.size()) return "unexpected end of JSON input";
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  std::string msg = "invalid character '";
  if (c == '\'') {
    msg += "\\'";
  } else if (c == '\t') {
    msg += "\\t";
  } else if (c == '\n') {
    msg += "\\n";
  } else if (c == '\r') {
    msg += "\\r";
  } else if (c >= 0x20 && c < 0x7F) {
    msg.push_back(static_cast<char>(c));
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    msg += "\\x";
    msg.push_back(kHex[c >> 4]);
    msg.push_back(kHex[c & 15]);
  }
  msg += "' ";
  msg += context;
  msg += " at offset ";
  msg += std::to_string(pos);
  return msg;
}

std::string DepthErrorText(size_t pos) {
  return "exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " + std::to_string(pos);
}

}  // namespace internal

namespace {

// Bytes copied as they are: printable ASCII other than '"' and '\\' (and, in the HTML table, '<',
// '>' and '&'). Control bytes and bytes >= 0x80 need a closer look.
constexpr std::array<bool, 256> MakeSafeTable(bool html) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  if (html) {
    t['<'] = false;
    t['>'] = false;
    t['&'] = false;
  }
  return t;
}
constexpr std::array<bool, 256> kSafe = MakeSafeTable(false);
constexpr std::array<bool, 256> kSafeHTML = MakeSafeTable(true);

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of every ASCII byte that has one, padded to eight bytes so that it is stored in one
// move; the length is in the last byte.
struct AsciiEscape {
  char bytes[8];
};
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> t{};
  for (int c = 0; c < 128; ++c) {
    char* e = t[c].bytes;
    e[0] = '\\';
    switch (c) {
      case '"':
      case '\\':
        e[1] = static_cast<char>(c);
        e[7] = 2;
        break;
      case '\n':
        e[1] = 'n';
        e[7] = 2;
        break;
      case '\r':
        e[1] = 'r';
        e[7] = 2;
        break;
      case '\t':
        e[1] = 't';
        e[7] = 2;
        break;
      default:  // control bytes, and '<', '>' and '&' in HTML mode
        e[1] = 'u';
        e[2] = '0';
        e[3] = '0';
        e[4] = kHexDigits[c >> 4];
        e[5] = kHexDigits[c & 15];
        e[7] = 6;
    }
  }
  return t;
}();

inline void Store8(char* q, const char* from) {
  std::memcpy(q, from, 8);
}

// Copies n <= 32 bytes with at most two overlapping moves.
inline void CopyUpTo32(char* q, const char* p, size_t n);

// Sixteen bytes moved and classified at once. A set bit k of a mask of stops stands for byte k
// needing escaping or a closer look.
#if defined(__SSE2__)
using Chunk = __m128i;
inline Chunk LoadChunk(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreChunk(char* q, Chunk v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v);
}
inline Chunk SpaceChunk() {
  return _mm_set1_epi8(' ');
}
template <bool html>
inline unsigned Stops(Chunk v) {
  // The mask takes the sign bit of each byte. Subtracting 0x20 with signed saturation leaves it
  // set exactly for the control bytes and the bytes >= 0x80 (negative as signed bytes).
  __m128i hit = _mm_or_si128(_mm_subs_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  if constexpr (html) {
    // '"' (0x22) and '&' (0x26) differ only in bit 2, '<' (0x3c) and '>' (0x3e) only in bit 1:
    // one comparison each pair.
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
  } else {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#else
struct Chunk {
  char b[16];
};
inline Chunk LoadChunk(const char* p) {
  Chunk v;
  std::memcpy(v.b, p, 16);
  return v;
}
inline void StoreChunk(char* q, const Chunk& v) {
  std::memcpy(q, v.b, 16);
}
inline Chunk SpaceChunk() {
  Chunk v;
  std::memset(v.b, ' ', 16);
  return v;
}
template <bool html>
inline unsigned Stops(const Chunk& v) {
  const auto& safe = html ? kSafeHTML : kSafe;
  unsigned m = 0;
  for (unsigned k = 0; k < 16; ++k) {
    if (!safe[static_cast<unsigned char>(v.b[k])]) m |= 1u << k;
  }
  return m;
}
#endif

inline void CopyUpTo32(char* q, const char* p, size_t n) {
  if (n >= 16) {
    StoreChunk(q, LoadChunk(p));
    StoreChunk(q + n - 16, LoadChunk(p + n - 16));
  } else {
    text::CopyUpTo16(q, p, n);
  }
}

using internal::kIndentLine;
using internal::kLineDepths;

// Output gathered on the stack and appended to the string in few pieces: each append checks the
// capacity and stores the size, so one per value (or per block of a long text) instead of one
// per separator, quote or escape. Writers keep the write position in a local and hand it over;
// Room() keeps at least kMargin bytes free after it, so a step of up to kMargin bytes (a chunk,
// an escape, a short separator) needs no check of its own.
class Block {
 public:
  static constexpr size_t kSize = 2048;
  static constexpr size_t kMargin = 128;

  explicit Block(std::string& out) : out_(out) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* begin() { return buf_; }
  char* Room(char* q) {
    if (q > buf_ + (kSize - kMargin)) [[unlikely]] {
      q = Flush(q);
    }
    return q;
  }
  char* Flush(char* q) {
    out_.append(buf_, static_cast<size_t>(q - buf_));
    return buf_;
  }
  // Appends what the block holds up to q; the block is not used afterwards.
  void Finish(char* q) { out_.append(buf_, static_cast<size_t>(q - buf_)); }

  // Any number of bytes; short ones (a key, a number) are moved without a call.
  char* Bytes(char* q, const char* p, size_t n) {
    if (n <= 32) {
      q = Room(q);
      CopyUpTo32(q, p, n);
      return q + n;
    }
    if (n > static_cast<size_t>(buf_ + kSize - q)) {
      q = Flush(q);
      if (n > kSize) {
        out_.append(p, n);
        return q;
      }
    }
    std::memcpy(q, p, n);
    return q + n;
  }
  // A line break and the indentation of depth, after a ',' when comma is set.
  char* Line(char* q, bool comma, size_t depth) {
    q = Room(q);
    const char* from = kIndentLine.data() + (comma ? 0 : 1);
    const size_t n = (comma ? 2 : 1) + 2 * depth;
    if (depth <= kLineDepths) [[likely]] {
      // Whole chunks of the padded line: the bytes past n are overwritten or never appended.
      StoreChunk(q, LoadChunk(from));
      StoreChunk(q + 16, LoadChunk(from + 16));
      for (size_t i = 32; i < n; i += 16) StoreChunk(q + i, LoadChunk(from + i));
      return q + n;
    }
    q = Bytes(q, from, n - 2 * depth);
    const Chunk spaces = SpaceChunk();
    for (size_t left = 2 * depth; left != 0;) {
      q = Room(q);
      const size_t k = left < kMargin ? left : kMargin;
      for (size_t i = 0; i < k; i += 16) StoreChunk(q + i, spaces);
      q += k;
      left -= k;
    }
    return q;
  }

 private:
  std::string& out_;
  char buf_[kSize];
};

// The width of the valid UTF-8 sequence that starts at p (a byte >= 0x80), or 0 when it is not
// one: overlong forms, surrogates and values past U+10FFFF are not.
inline size_t Utf8Width(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t n = static_cast<size_t>(end - p);
  auto cont = [&](size_t k) { return (u[k] & 0xC0) == 0x80; };
  const unsigned char c0 = u[0];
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

// Escapes [p, end) into the block at q and returns the new position, with at least
// Block::kMargin - 16 bytes free after it.
template <bool html>
[[gnu::noinline]] char* EscapeLong(Block& b, char* q, const char* p, const char* const end) {
  const auto& safe = html ? kSafeHTML : kSafe;
  // The output since the source position verbatim is a copy of the source from there on.
  const char* verbatim = p;
  for (;;) {
    // Bytes that need nothing are copied sixteen at a time as they are scanned: the chunk is
    // stored whole and the position moves up to its first stop.
    unsigned stops = 0;
    // Two chunks a step while the text is long (help texts are), then one.
    while (end - p >= 32) {
      q = b.Room(q);
      const Chunk v0 = LoadChunk(p);
      const Chunk v1 = LoadChunk(p + 16);
      StoreChunk(q, v0);
      StoreChunk(q + 16, v1);
      stops = Stops<html>(v0) | Stops<html>(v1) << 16;
      if (stops != 0) break;
      p += 32;
      q += 32;
    }
    if (stops == 0 && end - p >= 16) {
      q = b.Room(q);
      const Chunk v = LoadChunk(p);
      StoreChunk(q, v);
      stops = Stops<html>(v);
      if (stops == 0) {
        p += 16;
        q += 16;
      }
    }
    if (stops == 0) {
      const size_t rem = static_cast<size_t>(end - p);
      if (rem == 0) return q;
      const size_t back = 16 - rem;
      q = b.Room(q);
      if (static_cast<size_t>(p - verbatim) >= back && static_cast<size_t>(q - b.begin()) >= back) {
        // The last sixteen bytes, stored over output that holds the first of them already.
        const Chunk v = LoadChunk(end - 16);
        StoreChunk(q - back, v);
        stops = Stops<html>(v) >> back;
      } else {
        // The last bytes, followed by spaces (which never stop the scan).
        alignas(16) char tmp[16];
        StoreChunk(tmp, SpaceChunk());
        text::CopyUpTo16(tmp, p, rem);
        const Chunk v = LoadChunk(tmp);
        StoreChunk(q, v);
        stops = Stops<html>(v);
      }
      if (stops == 0) return q + rem;
    }
    const unsigned k = static_cast<unsigned>(std::countr_zero(stops));
    p += k;
    q += k;
    // The byte at p needs a look; so may those right after it (help texts break lines often,
    // and letters beyond ASCII come in words), which are handled without going back to the scan.
    do {
      q = b.Room(q);
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x80) {
        const AsciiEscape& e = kAsciiEscapes[c];
        Store8(q, e.bytes);
        q += e.bytes[7];
        verbatim = ++p;
        continue;
      }
      const size_t w = Utf8Width(p, end);
      if (w == 0) {
        Store8(q, "\\ufffd\0");
        q += 6;
        verbatim = ++p;
      } else if (w == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                 (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        Store8(q, static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028\0" : "\\u2029\0");
        q += 6;
        verbatim = p += 3;
      } else {
        if (end - p >= 4) {
          std::memcpy(q, p, 4);
        } else {
          std::memcpy(q, p, w);
        }
        q += w;
        p += w;
      }
    } while (p < end && !safe[static_cast<unsigned char>(*p)]);
  }
}

// The same, with short texts that need nothing (most names, versions and paths) done in line.
template <bool html>
inline char* Escape(Block& b, char* q, const char* p, const char* const end) {
  const size_t n = static_cast<size_t>(end - p);
  if (n < 16) {
    if (n == 0) return q;
    alignas(16) char tmp[16];
    StoreChunk(tmp, SpaceChunk());
    text::CopyUpTo16(tmp, p, n);
    const Chunk v = LoadChunk(tmp);
    q = b.Room(q);
    StoreChunk(q, v);
    if (Stops<html>(v) == 0) return q + n;
  }
  return EscapeLong<html>(b, q, p, end);
}

inline char* EscapeAny(Block& b, char* q, std::string_view s, bool html) {
  const char* p = s.data();
  return html ? Escape<true>(b, q, p, p + s.size()) : Escape<false>(b, q, p, p + s.size());
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, bool escape_html) {
  Block b(out);
  b.Finish(EscapeAny(b, b.begin(), s, escape_html));
}

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  Block b(out);
  char* q = b.begin();
  *q++ = '"';
  q = EscapeAny(b, q, s, escape_html);
  *q++ = '"';
  b.Finish(q);
}

void EscapeSink::Append(std::string_view piece) {
  AppendEscaped(out_, piece, escape_html_);
}

void EscapeSink::AppendText(std::string_view piece) {
  if (text_escaped_) {
    out_.append(piece);
  } else {
    AppendEscaped(out_, piece, escape_html_);
  }
}

std::string EscapedText(std::string_view s) {
  std::string out;
  AppendEscaped(out, s, /*escape_html=*/false);
  return out;
}

// The layout steps written into a block, so that a value goes out with its separator, line break
// and indentation in one append.
struct Writer::Layout {
  // Before a member's key, or an element: the separator, then the line break and indentation.
  static char* Item(Writer& w, Block& b, char* q) {
    const size_t depth = w.has_items_.size();
    bool comma = false;
    if (depth != 0) {
      char& has = w.has_items_.back();
      comma = has != 0;
      has = 1;
    }
    if (w.opts_.indent) return b.Line(q, comma, depth);
    if (comma) *q++ = ',';
    return q;
  }
  // Before a value: nothing right after a key or at the top.
  static char* Value(Writer& w, Block& b, char* q) {
    if (w.after_key_) {
      w.after_key_ = false;
      return q;
    }
    if (w.has_items_.empty()) return q;
    return Item(w, b, q);
  }
  static char* KeyEnd(Writer& w, char* q) {
    *q++ = ':';
    if (w.opts_.indent) *q++ = ' ';
    w.after_key_ = true;
    return q;
  }
  // A value given as text that needs no escaping.
  static void Scalar(Writer& w, const char* text, size_t n) {
    if (w.after_key_ || w.has_items_.empty()) {
      w.after_key_ = false;
      w.out_.append(text, n);
      return;
    }
    Block b(w.out_);
    char* q = Item(w, b, b.begin());
    b.Finish(b.Bytes(q, text, n));
  }
  static void Open(Writer& w, char bracket) {
    if (w.after_key_ || w.has_items_.empty()) {
      w.after_key_ = false;
      w.out_.push_back(bracket);
    } else {
      Block b(w.out_);
      char* q = b.Room(Item(w, b, b.begin()));
      *q++ = bracket;
      b.Finish(q);
    }
    w.has_items_.push_back(0);
  }
  static void Close(Writer& w, char bracket) {
    const bool had_items = w.has_items_.back() != 0;
    w.has_items_.pop_back();
    if (!had_items || !w.opts_.indent) {
      w.out_.push_back(bracket);
      return;
    }
    Block b(w.out_);
    char* q = b.Room(b.Line(b.begin(), false, w.has_items_.size()));
    *q++ = bracket;
    b.Finish(q);
  }
};

Writer::Writer(std::string& out, WriterOptions opts) : out_(out), opts_(opts) {}

void Writer::NewLine() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  BeginMember();
}

void Writer::BeginMember() {
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = 1;
  }
  if (opts_.indent) NewLine();
}

void Writer::EndKey() {
  if (opts_.indent) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::Key(std::string_view key) {
  Block b(out_);
  char* q = Layout::Item(*this, b, b.begin());
  q = b.Room(q);
  *q++ = '"';
  q = EscapeAny(b, q, key, opts_.escape_html);
  *q++ = '"';
  b.Finish(Layout::KeyEnd(*this, q));
}

void Writer::QuotedKeyAny(std::string_view quoted) {
  Block b(out_);
  char* q = Layout::Item(*this, b, b.begin());
  q = b.Room(b.Bytes(q, quoted.data(), quoted.size()));
  b.Finish(Layout::KeyEnd(*this, q));
}

void Writer::OpenAny(char bracket) {
  const size_t depth = has_items_.size();
  if (!after_key_ && opts_.indent && depth - 1 < kLineDepths) {
    // An element of an array: its separator, line and bracket straight from the prepared line.
    char buf[2 + 2 * kLineDepths + 1];
    char& has = has_items_.back();
    const size_t n = internal::PutLine(buf, has != 0, depth);
    has = 1;
    buf[n] = bracket;
    out_.append(buf, n + 1);
    has_items_.push_back(0);
    return;
  }
  Layout::Open(*this, bracket);
}

void Writer::CloseAny(char bracket) {
  const size_t depth = has_items_.size() - 1;
  if (has_items_.back() != 0 && opts_.indent && depth <= kLineDepths) {
    has_items_.pop_back();
    char buf[2 + 2 * kLineDepths];
    const size_t n = internal::PutLine(buf, false, depth);
    buf[n] = bracket;
    out_.append(buf, n + 1);
    return;
  }
  Layout::Close(*this, bracket);
}

void Writer::String(std::string_view s) {
  Block b(out_);
  char* q = Layout::Value(*this, b, b.begin());
  q = b.Room(q);
  *q++ = '"';
  q = EscapeAny(b, q, s, opts_.escape_html);
  *q++ = '"';
  b.Finish(q);
}

void Writer::Int(int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  Layout::Scalar(*this, buf, static_cast<size_t>(res.ptr - buf));
}

void Writer::Uint(uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  Layout::Scalar(*this, buf, static_cast<size_t>(res.ptr - buf));
}

void Writer::Bool(bool b) {
  if (b) {
    Layout::Scalar(*this, "true", 4);
  } else {
    Layout::Scalar(*this, "false", 5);
  }
}

void Writer::Null() {
  Layout::Scalar(*this, "null", 4);
}

void Writer::AppendRawString(std::string_view quoted) {
  // The text is a valid string literal, so '<', '>', '&' and the bytes of U+2028 and U+2029 can
  // only stand for themselves (never inside an escape sequence).
  const char* p = quoted.data();
  const size_t n = quoted.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (opts_.escape_html && (c == '<' || c == '>' || c == '&')) {
      out_.append(p + start, i - start);
      out_.append(kAsciiEscapes[c].bytes, static_cast<size_t>(kAsciiEscapes[c].bytes[7]));
      start = i + 1;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(p[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(p[i + 2]) == 0xA9)) {
      out_.append(p + start, i - start);
      out_ += static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      start = i + 1;
    }
  }
  out_.append(p + start, n - start);
}

// Replays the tokens of a raw value through the writer's layout.
struct RawSink {
  Writer& w;
  void BeginObject() { w.BeginObject(); }
  void EndObject() { w.EndObject(); }
  void BeginArray() { w.BeginArray(); }
  void EndArray() { w.EndArray(); }
  void Key(std::string_view quoted) {
    w.BeginMember();
    w.AppendRawString(quoted);
    w.EndKey();
  }
  void String(std::string_view quoted) {
    w.BeforeValue();
    w.AppendRawString(quoted);
  }
  void Scalar(std::string_view text) {
    w.BeforeValue();
    w.out_.append(text);
  }
};

MaybeError Writer::Raw(std::string_view json) {
  // Check the whole text before writing anything: an error leaves the output as it was, and
  // a bad value costs no layout work.
  std::string err;
  const size_t start = internal::SkipSpace(json, 0);
  size_t pos = start;
  internal::NullSink check;
  if (!internal::ScanValue(json, pos, 0, kMaxDepth, check, err)) return Error(err);
  pos = internal::SkipSpace(json, pos);
  if (pos < json.size()) return Error(internal::SyntaxErrorText(json, pos, "after top-level value"));

  pos = start;
  RawSink sink{*this};
  internal::ScanValue(json, pos, 0, kMaxDepth, sink, err);
  return std::nullopt;
}

}  // namespace ostravel::json
