#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "json/scan.h"
#include "text/utf8.h"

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

void AppendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
      out.append(esc, 6);
    }
  }
}

// Advances i over bytes that need no escaping, eight at a time while possible.
template <bool html>
inline size_t SkipSafe(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const unsigned stops = internal::StringStops16<true, html>(p + i);
    if (stops != 0) return i + static_cast<size_t>(std::countr_zero(stops));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    const uint64_t v = internal::Load8(p + i);
    uint64_t hit = internal::HasByte(v, '"') | internal::HasByte(v, '\\') | internal::HasLess(v, 0x20) |
                   (v & internal::kHighs);
    if constexpr (html) {
      hit |= internal::HasByte(v, '<') | internal::HasByte(v, '>') | internal::HasByte(v, '&');
    }
    if (hit) {
      i += internal::FirstFlagged(hit);
      break;
    }
    i += 8;
  }
  const auto& safe = html ? kSafeHTML : kSafe;
  while (i < n && safe[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Escaped output gathered in a small block and appended in one piece: a text with many bytes to
// escape (help texts break lines often) then costs one append per block instead of two per byte.
class EscapedBlock {
 public:
  explicit EscapedBlock(std::string& out) : out_(out) {}
  ~EscapedBlock() { Flush(); }
  EscapedBlock(const EscapedBlock&) = delete;
  EscapedBlock& operator=(const EscapedBlock&) = delete;

  // Bytes copied as they are; long runs go to the output directly.
  void Copy(const char* p, size_t n) {
    if (n > kDirect) {
      Flush();
      out_.append(p, n);
      return;
    }
    if (len_ + n > sizeof buf_) Flush();
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  // The escape of an ASCII byte.
  void Escape(unsigned char c) {
    if (len_ + 6 > sizeof buf_) Flush();
    char* q = buf_ + len_;
    switch (c) {
      case '"':
      case '\\':
        q[0] = '\\';
        q[1] = static_cast<char>(c);
        len_ += 2;
        return;
      case '\n':
        q[0] = '\\';
        q[1] = 'n';
        len_ += 2;
        return;
      case '\r':
        q[0] = '\\';
        q[1] = 'r';
        len_ += 2;
        return;
      case '\t':
        q[0] = '\\';
        q[1] = 't';
        len_ += 2;
        return;
      default:
        Unicode(kHexDigits[c >> 4], kHexDigits[c & 15], "00");
    }
  }
  // "\u" and four hex digits: high, then lo1 and lo2.
  void Unicode(char lo1, char lo2, const char (&high)[3]) {
    if (len_ + 6 > sizeof buf_) Flush();
    char* q = buf_ + len_;
    q[0] = '\\';
    q[1] = 'u';
    q[2] = high[0];
    q[3] = high[1];
    q[4] = lo1;
    q[5] = lo2;
    len_ += 6;
  }
  void Flush() {
    if (len_ == 0) return;
    out_.append(buf_, len_);
    len_ = 0;
  }

 private:
  static constexpr size_t kDirect = 64;
  std::string& out_;
  size_t len_ = 0;
  char buf_[512];
};

template <bool html>
void AppendEscapedImpl(std::string& out, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = SkipSafe<html>(p, 0, n);
  if (i >= n) {  // the common case: nothing to escape
    out.append(p, n);
    return;
  }
  EscapedBlock block(out);
  size_t start = 0;
  for (;;) {
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      char32_t r;
      const size_t w = text::DecodeRune(s, i, r);
      if (w == 1) {  // not valid UTF-8
        block.Copy(p + start, i - start);
        block.Unicode('f', 'd', "ff");
        start = ++i;
      } else if (r == 0x2028 || r == 0x2029) {
        block.Copy(p + start, i - start);
        block.Unicode('2', r == 0x2028 ? '8' : '9', "20");
        start = i += w;
      } else {
        i += w;  // stays in the run copied in bulk
      }
    } else {
      block.Copy(p + start, i - start);
      block.Escape(c);  // also '<', '>' and '&' in the HTML table, as \u00XX
      start = ++i;
    }
    i = SkipSafe<html>(p, i, n);
  }
  block.Copy(p + start, n - start);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, bool escape_html) {
  if (escape_html) {
    AppendEscapedImpl<true>(out, s);
  } else {
    AppendEscapedImpl<false>(out, s);
  }
}

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  AppendEscaped(out, s, escape_html);
  out.push_back('"');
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

Writer::Writer(std::string& out, WriterOptions opts) : out_(out), opts_(opts) {}

void Writer::NewLine() {
  // A line break and the indentation of the usual depths in one piece.
  static constexpr size_t kDepths = 32;
  static constexpr std::array<char, 1 + 2 * kDepths> kLine = [] {
    std::array<char, 1 + 2 * kDepths> line{};
    line[0] = '\n';
    for (size_t i = 1; i < line.size(); ++i) line[i] = ' ';
    return line;
  }();
  const size_t depth = has_items_.size();
  if (depth <= kDepths) {
    out_.append(kLine.data(), 1 + 2 * depth);
    return;
  }
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = 1;
  if (opts_.indent) NewLine();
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
  BeginMember();
  AppendString(out_, key, opts_.escape_html);
  EndKey();
}

void Writer::QuotedKey(std::string_view quoted) {
  // Separator, line break, indentation, key and colon gathered into one append where they fit.
  char buf[192];
  const size_t depth = has_items_.size();
  if (quoted.size() + 2 * depth + 4 > sizeof buf) {
    BeginMember();
    out_.append(quoted);
    EndKey();
    return;
  }
  size_t len = 0;
  if (depth != 0) {
    if (has_items_.back()) buf[len++] = ',';
    has_items_.back() = 1;
  }
  if (opts_.indent) {
    buf[len++] = '\n';
    std::memset(buf + len, ' ', 2 * depth);
    len += 2 * depth;
  }
  std::memcpy(buf + len, quoted.data(), quoted.size());
  len += quoted.size();
  buf[len++] = ':';
  if (opts_.indent) buf[len++] = ' ';
  out_.append(buf, len);
  after_key_ = true;
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  has_items_.push_back(0);
}

void Writer::EndObject() {
  const bool had_items = has_items_.back() != 0;
  has_items_.pop_back();
  if (had_items && opts_.indent) NewLine();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  has_items_.push_back(0);
}

void Writer::EndArray() {
  const bool had_items = has_items_.back() != 0;
  has_items_.pop_back();
  if (had_items && opts_.indent) NewLine();
  out_.push_back(']');
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s, opts_.escape_html);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Bool(bool b) {
  BeforeValue();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::Null() {
  BeforeValue();
  out_.append("null", 4);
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
      AppendControl(out_, c);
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
