// JSON output into one growing buffer: compact, or indented with two spaces ("key": value, one
// member or element per line, the closing bracket on its own line at its opening's level, {} and
// [] for empty containers). Texts are escaped one way only: \" \\ \n \r \t, other control bytes
// as \u00XX (lower-case hex), U+2028 and U+2029 as \u2028 and \u2029, every byte that is not valid
// UTF-8 as \ufffd, and, when escape_html is on, "<", ">" and "&" as \u003c, \u003e and \u0026;
// everything else ("/" and 0x7F included) is copied as UTF-8.
//
// The writer trusts its caller for the order of calls (a Key before each member value, balanced
// Begin/End); it does not check them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"
#include "text/sink.h"

namespace ostravel::json {

// The deepest nesting of objects and arrays that the library reads or re-lays out.
inline constexpr int kMaxDepth = 10000;

struct WriterOptions {
  bool indent = false;
  bool escape_html = true;
};

// Appends s as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s, bool escape_html);
// Appends s escaped as the inside of a JSON string, without the quotes.
void AppendEscaped(std::string& out, std::string_view s, bool escape_html);

// Appends every piece escaped on its own, so that a text written piece by piece lands inside a
// JSON string (the caller writes the quotes). Escaping pieces one by one gives the bytes of
// escaping their concatenation unless one UTF-8 sequence is split between two pieces. With
// text_escaped, a template's own text is taken as escaped already (see tmpl::Template::MapText
// with EscapedText) and appended as it is.
class EscapeSink final : public text::Sink {
 public:
  EscapeSink(std::string& out, bool escape_html, bool text_escaped = false)
      : out_(out), escape_html_(escape_html), text_escaped_(text_escaped) {}
  void Append(std::string_view piece) override;
  void AppendText(std::string_view piece) override;

 private:
  std::string& out_;
  bool escape_html_;
  bool text_escaped_;
};

// s escaped as the inside of a compact report string ("<", ">" and "&" as they are).
std::string EscapedText(std::string_view s);

// True when key is written the same quoted with or without escaping: printable ASCII other than
// '"', '\\', '<', '>' and '&'.
constexpr bool PlainKey(std::string_view key) {
  for (const char c : key) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

class Writer;

namespace internal {

// The layout of indented output. Before every member or element: a ',' unless it is the first in
// its container, then a line break and two spaces for each open container (the depth). Before
// the closing bracket of a container that has items: the same without the ',', at the depth
// outside it.
//
// The line of a depth up to kLineDepths is copied from a prepared one in whole words: PutLine.
// AppendLine, its plain twin, writes the same bytes one step at a time, for any depth.
inline constexpr size_t kLineDepths = 32;
// The most bytes PutLine stores, which its caller must have room for.
inline constexpr size_t kLineRoom = 2 + 2 * kLineDepths;
inline constexpr size_t kLineWord = 32;
static_assert(kLineRoom >= kLineWord, "PutLine stores at least one whole word");
// ",\n" and spaces: PutLine reads kLineRoom bytes from offset 0 (with the comma) or 1.
inline constexpr std::array<char, 1 + kLineRoom> kIndentLine = [] {
  std::array<char, 1 + kLineRoom> line{};
  line[0] = ',';
  line[1] = '\n';
  for (size_t i = 2; i < line.size(); ++i) line[i] = ' ';
  return line;
}();

// Puts the line of depth (at most kLineDepths) at buf, which has room for kLineRoom bytes;
// returns how many bytes count. Whole words of the prepared line are stored: the bytes past the
// count are overwritten later or never appended.
[[gnu::always_inline]] inline size_t PutLine(char* buf, bool comma, size_t depth) {
  const char* line = kIndentLine.data() + (comma ? 0 : 1);
  const size_t n = (comma ? 2 : 1) + 2 * depth;
  std::memcpy(buf, line, kLineWord);
  if (n > kLineWord) std::memcpy(buf + kLineWord, line + kLineWord, kLineRoom - kLineWord);
  return n;
}

// Appends the line of any depth to out.
inline void AppendLine(std::string& out, bool comma, size_t depth) {
  if (comma) out.push_back(',');
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

// Whether a step at depth takes the prepared line, for depths 1 to most. At depth 0 (no open
// container, so none to look at) the subtraction wraps around to the largest size_t.
constexpr bool Prepared(size_t depth, size_t most) {
  return depth - 1 < most;
}
static_assert(!Prepared(0, kLineDepths) && Prepared(1, kLineDepths) && Prepared(kLineDepths, kLineDepths) &&
                  !Prepared(kLineDepths + 1, kLineDepths) && !Prepared(0, 0) && !Prepared(1, 0),
              "depths 1 to most only");

// Makes every line of w go through the plain layout step (AppendLine): the reference that tests
// compare the prepared lines with.
void UsePlainLayout(Writer& w);

}  // namespace internal

class Writer {
 public:
  explicit Writer(std::string& out, WriterOptions opts = {});

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The member name of the next value inside an object.
  void Key(std::string_view key);
  // The same for a name given already quoted that holds nothing either escaping changes (what
  // PlainKey() accepts): its bytes are copied as they are.
  void QuotedKey(std::string_view quoted);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool b);
  void Null();
  // One JSON value given as text, re-laid out: whitespace between tokens dropped, then written
  // with this writer's layout; inside strings U+2028 and U+2029 escaped, and "<", ">" and "&"
  // when escape_html is on; all else (numbers, escapes, key order, repeated keys) exactly as
  // written. Fails, writing nothing, unless the text is exactly one valid JSON value with only
  // whitespace around it (nesting deeper than kMaxDepth included).
  MaybeError Raw(std::string_view json);

  const WriterOptions& options() const { return opts_; }
  std::string& buffer() { return out_; }

 private:
  friend struct RawSink;
  friend void internal::UsePlainLayout(Writer& w);
  struct Layout;
  void QuotedKeyAny(std::string_view quoted);
  void OpenAny(char bracket);
  void CloseAny(char bracket);

  std::string& out_;
  WriterOptions opts_;
  // Depths 1 up to this take the prepared line (internal::Prepared): kLineDepths when indenting,
  // 0 for compact output or the plain layout.
  size_t prepared_depths_;
  // Per open container: whether it has members yet (one byte each, 0 or 1).
  std::string has_items_;
  bool after_key_ = false;
};

// The steps that come up for nearly every member of a record are defined here, so that the
// encoder's calls (with a key of known length) become a few moves and one append.

[[gnu::always_inline]] inline void Writer::QuotedKey(std::string_view quoted) {
  const size_t depth = has_items_.size();
  if (internal::Prepared(depth, prepared_depths_) && quoted.size() <= 64) {
    char buf[internal::kLineRoom + 64 + 2];
    char& has = has_items_.back();
    const size_t n = internal::PutLine(buf, has != 0, depth);
    has = 1;
    std::memcpy(buf + n, quoted.data(), quoted.size());
    buf[n + quoted.size()] = ':';
    buf[n + quoted.size() + 1] = ' ';
    out_.append(buf, n + quoted.size() + 2);
    after_key_ = true;
    return;
  }
  QuotedKeyAny(quoted);
}

inline void Writer::BeginObject() {
  if (after_key_) {
    after_key_ = false;
    out_.push_back('{');
    has_items_.push_back(0);
    return;
  }
  OpenAny('{');
}

inline void Writer::BeginArray() {
  if (after_key_) {
    after_key_ = false;
    out_.push_back('[');
    has_items_.push_back(0);
    return;
  }
  OpenAny('[');
}

inline void Writer::EndObject() {
  CloseAny('}');
}

inline void Writer::EndArray() {
  CloseAny(']');
}

}  // namespace ostravel::json
