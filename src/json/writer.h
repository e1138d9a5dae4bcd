// JSON output into one growing buffer: compact, or indented with two spaces ("key": value, one
// member or element per line, {} and [] for empty containers). Texts are escaped one way only:
// \" \\ \n \r \t, other control bytes as \u00XX (lower-case hex), U+2028 and U+2029 as \u2028 and
// \u2029, every byte that is not valid UTF-8 as \ufffd, and, when escape_html is on, "<", ">" and
// "&" as \u003c, \u003e and \u0026; everything else is copied as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace ostravel::json {

struct WriterOptions {
  bool indent = false;
  bool escape_html = true;
};

// Appends s as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s, bool escape_html);

class Writer {
 public:
  explicit Writer(std::string& out, WriterOptions opts = {});

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The member name of the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool b);
  void Null();
  // One JSON value given as text, re-laid out: whitespace between tokens dropped, then written
  // with this writer's layout; "<", ">", "&", U+2028 and U+2029 inside strings escaped, all else
  // (numbers, escapes, key order) exactly as written. Fails, writing nothing, unless the text is
  // exactly one valid JSON value.
  MaybeError Raw(std::string_view json);

  const WriterOptions& options() const { return opts_; }
  std::string& buffer() { return out_; }

 private:
  void BeforeValue();

  std::string& out_;
  WriterOptions opts_;
  // Per open container: whether it has members yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace ostravel::json
