#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "bytes/bytes.h"
#include "json/scan.h"

namespace ostravel::json {

namespace {

using bytes::kBlock;

// What escaping stops at: what a string scan stops at (internal::StringStopHigh), and with html
// also '<', '>' and '&'. Control bytes and bytes from 0x80 on need a closer look.
struct HtmlStop {
  static constexpr bool Has(unsigned char c) {
    return internal::StringStopHigh::Has(c) || c == '<' || c == '>' || c == '&';
  }
  template <class B>
  static auto In(const B& v) {
    // Control bytes and bytes from 0x80 on are below 0x20 as signed bytes. '"' (0x22) and '&'
    // (0x26) differ in one bit, and so do '<' (0x3c) and '>' (0x3e).
    return v.template SignedBelow<0x20>() | v.Eq('\\') | v.template EqEither<'"', '&'>() |
           v.template EqEither<'<', '>'>();
  }
};
template <bool html>
using EscapeStop = std::conditional_t<html, HtmlStop, internal::StringStopHigh>;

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
        bytes::PutHexByte(e + 4, static_cast<unsigned char>(c));
        e[7] = 6;
    }
  }
  return t;
}();

inline void Store8(char* q, const char* from) {
  std::memcpy(q, from, 8);
}

// Output gathered on the stack and appended to the string in few pieces: each append checks the
// capacity and stores the size, so one per value (or per block of a long text) instead of one
// per separator, quote or escape. Writers keep the write position in a local and hand it over;
// Room() keeps at least kMargin bytes free after it, so a step of up to kMargin bytes needs no
// check of its own.
class Staging {
 public:
  static constexpr size_t kSize = 2048;
  static constexpr size_t kMargin = 128;
  // The largest steps after one Room(): escaping stores two blocks of text at once and returns
  // with at least kMargin - 2 * kBlock bytes free, after which a closing quote, ':' and ' ' follow;
  // a line of the prepared indentation is followed by a bracket.
  static_assert(kMargin >= 2 * kBlock + 3, "room for two blocks of a text and what follows it");
  static_assert(kMargin >= internal::kLineRoom + 1, "room for a prepared line and a bracket");

  explicit Staging(std::string& out) : out_(out) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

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
      bytes::CopyUpTo32(q, p, n);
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
  // The line of depth (internal::PutLine), after a ',' when comma is set: from the prepared line
  // for depths 1 to prepared, else through the plain step.
  char* Line(char* q, bool comma, size_t depth, size_t prepared) {
    q = Room(q);
    if (internal::Prepared(depth, prepared)) [[likely]] {
      return q + internal::PutLine(q, comma, depth);
    }
    q = Flush(q);
    internal::AppendLine(out_, comma, depth);
    return q;
  }

 private:
  std::string& out_;
  char buf_[kSize];
};

// Escapes [p, end) into the staging room at q and returns the new position (see Staging::kMargin).
template <bool html>
[[gnu::noinline]] char* EscapeLong(Staging& b, char* q, const char* p, const char* const end) {
  using Stop = EscapeStop<html>;
  using bytes::Block;
  // The output since the source position verbatim is a copy of the source from there on.
  const char* verbatim = p;
  for (;;) {
    // Bytes that need nothing are copied a block at a time as they are scanned: the block is
    // stored whole and the position moves up to its first stop.
    uint32_t stops = 0;
    // Two blocks a step while the text is long (help texts are), then one.
    while (end - p >= static_cast<ptrdiff_t>(2 * kBlock)) {
      q = b.Room(q);
      const Block v0 = Block::Load(p);
      const Block v1 = Block::Load(p + kBlock);
      v0.Store(q);
      v1.Store(q + kBlock);
      stops = Stop::In(v0).Bits() | Stop::In(v1).Bits() << kBlock;
      if (stops != 0) break;
      p += 2 * kBlock;
      q += 2 * kBlock;
    }
    if (stops == 0 && end - p >= static_cast<ptrdiff_t>(kBlock)) {
      q = b.Room(q);
      const Block v = Block::Load(p);
      v.Store(q);
      stops = Stop::In(v).Bits();
      if (stops == 0) {
        p += kBlock;
        q += kBlock;
      }
    }
    if (stops == 0) {
      const size_t rem = static_cast<size_t>(end - p);
      if (rem == 0) return q;
      const size_t back = kBlock - rem;
      q = b.Room(q);
      if (static_cast<size_t>(p - verbatim) >= back && static_cast<size_t>(q - b.begin()) >= back) {
        // The last block's bytes, stored over output that holds the first of them already.
        const Block v = Block::Load(end - kBlock);
        v.Store(q - back);
        stops = Stop::In(v).Bits() >> back;
      } else {
        // The last bytes, followed by spaces (which never stop the scan).
        char tmp[kBlock];
        Block::Fill(' ').Store(tmp);
        bytes::CopyUpTo16(tmp, p, rem);
        const Block v = Block::Load(tmp);
        v.Store(q);
        stops = Stop::In(v).Bits();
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
      const size_t w = bytes::Utf8Width(p, static_cast<size_t>(end - p));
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
    } while (p < end && bytes::kTable<Stop>[static_cast<unsigned char>(*p)]);
  }
}

// The same, with short texts that need nothing (most names, versions and paths) done in line.
template <bool html>
inline char* Escape(Staging& b, char* q, const char* p, const char* const end) {
  using bytes::Block;
  const size_t n = static_cast<size_t>(end - p);
  if (n < kBlock) {
    if (n == 0) return q;
    char tmp[kBlock];
    Block::Fill(' ').Store(tmp);
    bytes::CopyUpTo16(tmp, p, n);
    const Block v = Block::Load(tmp);
    q = b.Room(q);
    v.Store(q);
    if (EscapeStop<html>::In(v).Bits() == 0) return q + n;
  }
  return EscapeLong<html>(b, q, p, end);
}

inline char* EscapeAny(Staging& b, char* q, std::string_view s, bool html) {
  const char* p = s.data();
  return html ? Escape<true>(b, q, p, p + s.size()) : Escape<false>(b, q, p, p + s.size());
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, bool escape_html) {
  Staging b(out);
  b.Finish(EscapeAny(b, b.begin(), s, escape_html));
}

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  Staging b(out);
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

// The layout steps written into the staging room, so that a value goes out with its separator,
// line break and indentation in one append. Every step of the writer comes here, except the
// common ones that the header and OpenAny and CloseAny take straight from the prepared line.
struct Writer::Layout {
  // Before a member's key, or an element: the separator, then the line break and indentation.
  static char* Item(Writer& w, Staging& b, char* q) {
    const size_t depth = w.has_items_.size();
    bool comma = false;
    if (depth != 0) {
      char& has = w.has_items_.back();
      comma = has != 0;
      has = 1;
    }
    if (w.opts_.indent) return b.Line(q, comma, depth, w.prepared_depths_);
    if (comma) *q++ = ',';
    return q;
  }
  // Before a value: nothing right after a key or at the top.
  static char* Value(Writer& w, Staging& b, char* q) {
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
    Staging b(w.out_);
    char* q = Item(w, b, b.begin());
    b.Finish(b.Bytes(q, text, n));
  }
  static void Open(Writer& w, char bracket) {
    if (w.after_key_ || w.has_items_.empty()) {
      w.after_key_ = false;
      w.out_.push_back(bracket);
    } else {
      Staging b(w.out_);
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
    Staging b(w.out_);
    char* q = b.Room(b.Line(b.begin(), false, w.has_items_.size(), w.prepared_depths_));
    *q++ = bracket;
    b.Finish(q);
  }

  // A key or a string taken as it is written in valid JSON text, with what this writer escapes
  // that the text may have left raw escaped: '<', '>' and '&' (with escape_html), U+2028 and
  // U+2029. In a valid string literal, these bytes can only stand for themselves (never inside
  // an escape sequence).
  static char* RawText(Writer& w, Staging& b, char* q, std::string_view quoted) {
    const char* p = quoted.data();
    const size_t n = quoted.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (w.opts_.escape_html && (c == '<' || c == '>' || c == '&')) {
        q = b.Room(b.Bytes(q, p + start, i - start));
        Store8(q, kAsciiEscapes[c].bytes);
        q += kAsciiEscapes[c].bytes[7];
        start = i + 1;
      } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xA8) {
        q = b.Room(b.Bytes(q, p + start, i - start));
        Store8(q, static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028\0" : "\\u2029\0");
        q += 6;
        i += 2;
        start = i + 1;
      }
    }
    return b.Bytes(q, p + start, n - start);
  }
  static void RawKey(Writer& w, std::string_view quoted) {
    Staging b(w.out_);
    char* q = RawText(w, b, Item(w, b, b.begin()), quoted);
    b.Finish(KeyEnd(w, b.Room(q)));
  }
  static void RawString(Writer& w, std::string_view quoted) {
    Staging b(w.out_);
    b.Finish(RawText(w, b, Value(w, b, b.begin()), quoted));
  }
};

Writer::Writer(std::string& out, WriterOptions opts)
    : out_(out), opts_(opts), prepared_depths_(opts.indent ? internal::kLineDepths : 0) {}

void internal::UsePlainLayout(Writer& w) {
  w.prepared_depths_ = 0;
}

void Writer::Key(std::string_view key) {
  Staging b(out_);
  char* q = Layout::Item(*this, b, b.begin());
  q = b.Room(q);
  *q++ = '"';
  q = EscapeAny(b, q, key, opts_.escape_html);
  *q++ = '"';
  b.Finish(Layout::KeyEnd(*this, q));
}

void Writer::QuotedKeyAny(std::string_view quoted) {
  Staging b(out_);
  char* q = Layout::Item(*this, b, b.begin());
  q = b.Room(b.Bytes(q, quoted.data(), quoted.size()));
  b.Finish(Layout::KeyEnd(*this, q));
}

void Writer::OpenAny(char bracket) {
  const size_t depth = has_items_.size();
  if (!after_key_ && internal::Prepared(depth, prepared_depths_)) {
    // An element of an array: its separator, line and bracket straight from the prepared line.
    char buf[internal::kLineRoom + 1];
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
  // The container's own depth decides; its closing line is at the depth outside it.
  if (has_items_.back() != 0 && internal::Prepared(has_items_.size(), prepared_depths_)) {
    has_items_.pop_back();
    char buf[internal::kLineRoom + 1];
    const size_t n = internal::PutLine(buf, false, has_items_.size());
    buf[n] = bracket;
    out_.append(buf, n + 1);
    return;
  }
  Layout::Close(*this, bracket);
}

void Writer::String(std::string_view s) {
  Staging b(out_);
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

// Replays the tokens of a raw value through the writer's layout.
struct RawSink {
  Writer& w;
  void BeginObject() { w.BeginObject(); }
  void EndObject() { w.EndObject(); }
  void BeginArray() { w.BeginArray(); }
  void EndArray() { w.EndArray(); }
  void Key(std::string_view quoted) { Writer::Layout::RawKey(w, quoted); }
  void String(std::string_view quoted) { Writer::Layout::RawString(w, quoted); }
  void Scalar(std::string_view text) { Writer::Layout::Scalar(w, text.data(), text.size()); }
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
