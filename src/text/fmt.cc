/*
 * Formats values into text in printf style, with the verbs %v (any value in its default form), %s,
 * %w, %d, %q and %% for a literal percent sign. AppendSprintf first tries AppendTexts, a fast path
 * for formats made only of text verbs, and falls back to a scan piece by piece when that declines.
 * A misuse never fails the call: it is written into the output instead, as "%!d(string=x)",
 * "%!(NOVERB)", "%!s(MISSING)" or "%!(EXTRA ...)". Sprintf and Sprint build a new string around
 * the Append functions.
 */
#include "text/fmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bytes/bytes.h"
#include "text/quote.h"

namespace ostravel::text {
namespace {

void AppendInt(std::string& out, int64_t v) {
  // 24 bytes hold any int64, whose longest form is 20 characters with the sign, so the result of
  // to_chars is not checked.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Shortest representation that reads back exactly, in exponent form when the decimal exponent is
// below -4 or at least 6 (1e+06, 1e-05).
void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  out.append(buf, res.ptr);
}

// An Error operand prints its text like a string, and a Bool is read through int_value.
void AppendDefault(std::string& out, const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::String:
    case Arg::Kind::Error:
      out.append(a.str());
      break;
    case Arg::Kind::Int:
      AppendInt(out, a.int_value());
      break;
    case Arg::Kind::Uint:
      AppendUint(out, a.uint_value());
      break;
    case Arg::Kind::Bool:
      out.append(a.int_value() ? "true" : "false");
      break;
    case Arg::Kind::Float:
      AppendFloat(out, a.float_value());
      break;
  }
}

// These names appear in the reports of bad verbs and extra operands; "?" is returned only for a
// kind the switch does not list.
const char* TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::String:
      return "string";
    case Arg::Kind::Error:
      return "error";
    case Arg::Kind::Int:
      return "int";
    case Arg::Kind::Uint:
      return "uint";
    case Arg::Kind::Bool:
      return "bool";
    case Arg::Kind::Float:
      return "float64";
  }
  return "?";
}

// For example, %d given the string "x" appends "%!d(string=x)".
void AppendBadVerb(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  out += TypeName(a);
  out.push_back('=');
  AppendDefault(out, a);
  out.push_back(')');
}

// The byte class handed to bytes::FindFirst: it matches only '%', with one test for a single byte
// and one for a block value.
struct Percent {
  static constexpr bool Has(unsigned char c) { return c == '%'; }
  template <class B>
  static auto In(const B& v) {
    return v.Eq('%');
  }
};

// The first '%' in [p, end), or end. Formats are short, so a library call per piece would cost
// more than the scan.
const char* FindPercent(const char* p, const char* end) {
  return p + bytes::FindFirst<Percent>(p, 0, static_cast<size_t>(end - p));
}

// The common shape, a format whose verbs are all %s or %v, each with a text operand, and exactly
// as many operands as verbs: the result's length is known after one look at the format, so the
// output grows once and the pieces are copied in without a check per piece. False, appending
// nothing, for any other shape.
bool AppendTexts(std::string& out, std::string_view format, Args args) {
  constexpr size_t kMostVerbs = 16;
  if (format.empty() || args.size() > kMostVerbs) return false;
  const char* const begin = format.data();
  const char* const end = begin + format.size();
  // Where each verb or %% sits, in order; %% marked by a null operand.
  const char* at[kMostVerbs + 8];
  const Arg* operand[kMostVerbs + 8];
  size_t marks = 0;
  size_t next = 0;
  size_t total = format.size();
  for (const char* p = begin; p < end;) {
    p = FindPercent(p, end);
    if (p == end) break;
    // A '%' at the very end, or too many marks, is left to the slow path, which reports NOVERB.
    if (p + 1 == end || marks == std::size(at)) return false;
    const char verb = p[1];
    const Arg* a = nullptr;
    if (verb != '%') {
      if ((verb != 's' && verb != 'v') || next == args.size()) return false;
      a = &args[next++];
      // Any operand that is not text sends the format to the slow path, which writes the bad-verb
      // report.
      if (a->kind() != Arg::Kind::String && a->kind() != Arg::Kind::Error) return false;
      total += a->str().size();
    } else {
      total += 1;
    }
    // Each mark removes its two format bytes and adds either the operand's length or one '%'. For
    // "a%sb" with "xy", the total is 4 + 2 − 2 = 4, giving "axyb".
    total -= 2;
    at[marks] = p;
    operand[marks++] = a;
    p += 2;
  }
  // A verb without an operand, or an operand left over, is left to the slow path so that it
  // reports MISSING or EXTRA.
  if (next != args.size()) return false;

  const size_t base = out.size();
  // The length is exact, so the string grows once and the last copy ends precisely at out's end.
  out.resize(base + total);
  char* q = out.data() + base;
  const char* from = begin;
  for (size_t k = 0; k < marks; ++k) {
    const size_t literal = static_cast<size_t>(at[k] - from);
    q = bytes::CopyBytes(q, from, literal);
    if (operand[k] == nullptr) {
      *q++ = '%';
    } else {
      const std::string_view s = operand[k]->str();
      q = bytes::CopyBytes(q, s.data(), s.size());
    }
    from = at[k] + 2;
  }
  bytes::CopyBytes(q, from, static_cast<size_t>(end - from));
  return true;
}

}  // namespace

void AppendSprintf(std::string& out, std::string_view format, Args args) {
  // When AppendTexts declines it has appended nothing, so this scan starts from the same out.
  if (AppendTexts(out, format, args)) return;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    if (pct + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[pct + 1];
    // The index moves past the verb even when the verb is unknown, so the scan always advances.
    i = pct + 2;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // A missing operand takes nothing from args, so every verb after it is reported MISSING as
    // well.
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'v':
        AppendDefault(out, a);
        break;
      case 's':
        if (a.kind() == Arg::Kind::String || a.kind() == Arg::Kind::Error) {
          out.append(a.str());
        } else {
          AppendBadVerb(out, verb, a);
        }
        break;
      // %w accepts only an Error operand; a plain string given to it is a bad verb.
      case 'w':
        if (a.kind() == Arg::Kind::Error) {
          out.append(a.str());
        } else {
          AppendBadVerb(out, verb, a);
        }
        break;
      case 'd':
        if (a.kind() == Arg::Kind::Int) {
          AppendInt(out, a.int_value());
        } else if (a.kind() == Arg::Kind::Uint) {
          AppendUint(out, a.uint_value());
        } else {
          AppendBadVerb(out, verb, a);
        }
        break;
      case 'q':
        if (a.kind() == Arg::Kind::String || a.kind() == Arg::Kind::Error) {
          AppendQuote(out, a.str());
        } else {
          AppendBadVerb(out, verb, a);
        }
        break;
      default:
        AppendBadVerb(out, verb, a);
    }
  }
  // For example, Sprintf("%s", "a", "b") gives "a%!(EXTRA string=b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += TypeName(args[k]);
      out.push_back('=');
      AppendDefault(out, args[k]);
    }
    out.push_back(')');
  }
}

void AppendSprint(std::string& out, Args args) {
  for (size_t k = 0; k < args.size(); ++k) {
    // A space goes in only between two operands that are both not strings: Sprint(1, 2) gives "1
    // 2", while Sprint("a", 1) gives "a1".
    if (k > 0 && args[k - 1].kind() != Arg::Kind::String && args[k].kind() != Arg::Kind::String) {
      out.push_back(' ');
    }
    AppendDefault(out, args[k]);
  }
}

std::string Sprintf(std::string_view format, Args args) {
  std::string out;
  // The reserve is a guess of 16 bytes per operand; the output still grows past it when needed.
  out.reserve(format.size() + 16 * args.size());
  AppendSprintf(out, format, args);
  return out;
}

std::string Sprint(Args args) {
  std::string out;
  AppendSprint(out, args);
  return out;
}

}  // namespace ostravel::text
