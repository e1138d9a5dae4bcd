/*
 * Decoder steps that read one JSON value at a time from data_ at pos_ into typed fields. The first
 * syntax error is kept in syntax_ and makes every step return false so callers unwind. A value of
 * the wrong kind is noted once in type_ and skipped, and its step returns true so decoding goes
 * on. Finish reports the syntax error if there is one, otherwise the type error. The slow string
 * path unescapes JSON escapes and turns bad UTF-8 and unpaired surrogates into U+FFFD.
 */
#include "json/codec.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "bytes/bytes.h"
#include "json/scan.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace ostravel::json::internal {

namespace {

// Lets FoldEqual take the byte-wise path only when both texts are pure ASCII.
bool IsASCII(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+3], or -1 at the first byte that is not one (its index in *bad).
int32_t Hex4(std::string_view s, size_t i, size_t* bad) {
  int32_t r = 0;
  for (size_t k = i; k < i + 4; ++k) {
    // A digit position past the end counts as bad, so a truncated escape reports the end of the
    // data as its offset.
    const int h = k < s.size() ? HexValue(s[k]) : -1;
    if (h < 0) {
      if (bad != nullptr) *bad = k;
      return -1;
    }
    r = r * 16 + h;
  }
  return r;
}

}  // namespace

// Each call hands out the next id, counting from 0 for the process.
size_t NextElementStackId() {
  static size_t next = 0;
  return next++;
}

bool FoldEqual(std::string_view a, std::string_view b) {
  // Two ASCII texts fold alike exactly when they match letter for letter, ignoring ASCII case;
  // only texts with other characters need the full folding.
  if (IsASCII(a) && IsASCII(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (bytes::LowerASCII(a[i]) != bytes::LowerASCII(b[i])) return false;
    }
    return true;
  }
  return text::EqualFold(a, b);
}

// Only the first syntax error is kept. Later failures still return false but leave its text and
// offset alone.
bool Decoder::Fail(std::string_view context) {
  if (!syntax_) syntax_ = Error(SyntaxErrorText(data_, pos_, context));
  return false;
}

bool Decoder::FailDepth() {
  if (!syntax_) syntax_ = Error(DepthErrorText(pos_, kMaxDepth));
  return false;
}

// A syntax error outranks a type error. The type error comes back only when the whole text parsed.
MaybeError Decoder::Finish() {
  if (syntax_) return syntax_;
  return type_;
}

void Decoder::SkipSpaceSlow() {
  pos_ = bytes::SkipSpace(data_.data(), pos_, data_.size());
}

bool Decoder::ReadStringRest(text::Str& out, size_t start, size_t i) {
  std::string_view text;
  bool plain;
  if (!ReadText(start, i, text_, text, plain)) return false;
  // A borrowed view only when the text needed no unescaping and borrowing is on; otherwise the
  // text is copied.
  out = plain && borrow_ ? text::Str::Borrow(text) : text::Str(text);
  return true;
}

bool Decoder::ReadStringSlow(std::string& out, size_t i) {
  const char* p = data_.data();
  const size_t n = data_.size();
  // Unchanged stretches between stop bytes are appended in one piece instead of byte by byte.
  size_t run = i;  // start of the bytes not yet copied
  for (;;) {
    i = bytes::FindFirst<StringStopHigh>(p, i, n);
    // Data ends before the closing quote: the error is reported at the end position.
    if (i >= n) {
      pos_ = i;
      return Fail("");
    }
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      const size_t w = bytes::Utf8Width(p + i, n - i);
      // For example, bytes C3 28 give U+FFFD for C3, then "(" is kept as it is.
      if (w == 0) {  // not valid UTF-8: one U+FFFD per byte
        out.append(p + run, i - run);
        out.append("\xEF\xBF\xBD", 3);
        run = ++i;
      } else {
        i += w;
      }
      continue;
    }
    out.append(p + run, i - run);
    if (c == '"') {
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) {
      pos_ = i;
      return Fail("in string literal");
    }
    // A backslash.
    ++i;
    if (i >= n) {
      pos_ = i;
      return Fail("");
    }
    switch (p[i]) {
      case '"':
      case '\\':
      case '/':
        out.push_back(p[i]);
        ++i;
        break;
      case 'b':
        out.push_back('\b');
        ++i;
        break;
      case 'f':
        out.push_back('\f');
        ++i;
        break;
      case 'n':
        out.push_back('\n');
        ++i;
        break;
      case 'r':
        out.push_back('\r');
        ++i;
        break;
      case 't':
        out.push_back('\t');
        ++i;
        break;
      case 'u': {
        size_t bad = 0;
        int32_t r = Hex4(data_, i + 1, &bad);
        if (r < 0) {
          pos_ = bad;
          return Fail("in \\u hexadecimal character escape");
        }
        // Steps over the "u" and its four digits.
        i += 5;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate counts only with a low one right after it; a second escape that is
          // not one is read on its own.
          const int32_t r2 =
              (i + 1 < n && p[i] == '\\' && p[i + 1] == 'u') ? Hex4(data_, i + 2, nullptr) : -1;
          if (r2 >= 0xDC00 && r2 < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
            i += 6;
          } else {
            // i is not moved past a following escape, so it is decoded on its own in the next
            // round.
            r = text::kRuneError;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = text::kRuneError;
        }
        text::AppendRune(out, static_cast<char32_t>(r));
        break;
      }
      default:
        pos_ = i;
        return Fail("in string escape code");
    }
    // The next copied stretch starts right after the escape.
    run = i;
  }
}

bool Decoder::ReadInt(int64_t& v, const FieldRef* field, std::string (*type_text)()) {
  const size_t start = pos_;
  {
    // Line numbers and counts: up to 18 digits without a sign or a leading zero, and no fraction
    // or exponent after them, always fit. Anything else takes the full reading below.
    const char* p = data_.data();
    const size_t n = data_.size();
    size_t i = start;
    // Eighteen digits are at most 999…9 (eighteen nines), below the int64 limit. For example,
    // "42," gives 42 and stops at the comma.
    if (i < n && p[i] >= '1' && p[i] <= '9') {
      int64_t x = 0;
      while (i < n && i - start < 18 && IsDigit(static_cast<unsigned char>(p[i]))) {
        x = x * 10 + (p[i] - '0');
        ++i;
      }
      // A 19th digit, a fraction or an exponent leaves pos_ at start, and the full scan below
      // rereads the number.
      if (i >= n ||
          (!IsDigit(static_cast<unsigned char>(p[i])) && p[i] != '.' && p[i] != 'e' && p[i] != 'E')) {
        v = x;
        pos_ = i;
        return true;
      }
    }
  }
  bool integer = false;
  std::string err;
  if (!ScanNumber(data_, pos_, &integer, err)) {
    if (!syntax_) syntax_ = Error(std::move(err));
    return false;
  }
  if (integer) {
    int64_t x = 0;
    const char* first = data_.data() + start;
    const char* last = data_.data() + pos_;
    const auto res = std::from_chars(first, last, x);
    // from_chars fails on overflow, such as 9223372036854775808. The number is then noted as a
    // type mismatch and v is left untouched.
    if (res.ec == std::errc() && res.ptr == last) {
      v = x;
      return true;
    }
  }
  NoteType("number " + std::string(data_.substr(start, pos_ - start)), start, field, type_text);
  // True because the number was consumed: a type mismatch does not stop decoding.
  return true;
}

bool Decoder::ReadBool(bool& v) {
  // The first byte decides the value; ScanLiteral only checks that the literal is complete.
  const bool value = Peek() == 't';
  std::string err;
  if (!ScanLiteral(data_, pos_, err)) {
    if (!syntax_) syntax_ = Error(std::move(err));
    return false;
  }
  v = value;
  return true;
}

bool Decoder::ReadNull() {
  std::string err;
  if (!ScanLiteral(data_, pos_, err)) {
    if (!syntax_) syntax_ = Error(std::move(err));
    return false;
  }
  return true;
}

bool Decoder::Skip() {
  std::string err;
  NullSink sink;
  if (!ScanValue(data_, pos_, depth_, kMaxDepth, sink, err)) {
    if (!syntax_) syntax_ = Error(std::move(err));
    return false;
  }
  return true;
}

bool Decoder::ReadRaw(std::string& out) {
  const size_t start = pos_;
  if (!Skip()) return false;
  // The exact source bytes of the value, with any whitespace inside it.
  out.assign(data_.data() + start, pos_ - start);
  return true;
}

void Decoder::NoteType(std::string got, size_t offset, const FieldRef* field, std::string (*type_text)()) {
  // Only the first mismatch is kept, for example "cannot unmarshal string into field R.k of type T
  // at offset 12".
  if (type_) return;
  std::string msg = "cannot unmarshal " + got + " into ";
  if (field != nullptr) {
    msg += "field ";
    msg += field->record;
    msg += '.';
    msg += field->key;
  } else {
    msg += "value";
  }
  msg += " of type " + type_text() + " at offset " + std::to_string(offset);
  type_ = Error(std::move(msg));
}

// Called when the value at pos_ does not fit the target. It notes the kind found and skips the
// value, and returns false only on malformed JSON.
bool Decoder::Mismatch(const FieldRef* field, std::string (*type_text)()) {
  const char c = Peek();
  const char* got = nullptr;
  switch (c) {
    case '"':
      got = "string";
      break;
    case '{':
      got = "object";
      break;
    case '[':
      got = "array";
      break;
    case 't':
    case 'f':
      got = "bool";
      break;
    default:
      break;
  }
  // Numbers are scanned here so that the message shows the number text itself.
  if (got == nullptr && (c == '-' || IsDigit(static_cast<unsigned char>(c)))) {
    const size_t start = pos_;
    std::string err;
    if (!ScanNumber(data_, pos_, nullptr, err)) {
      if (!syntax_) syntax_ = Error(std::move(err));
      return false;
    }
    NoteType("number " + std::string(data_.substr(start, pos_ - start)), start, field, type_text);
    return true;
  }
  // Anything else cannot start a value: the skip reports the syntax error.
  if (got != nullptr) NoteType(got, pos_, field, type_text);
  return Skip();
}

}  // namespace ostravel::json::internal
