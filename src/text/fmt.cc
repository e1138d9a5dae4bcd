#include "text/fmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/quote.h"

namespace ostravel::text {
namespace {

void AppendInt(std::string& out, int64_t v) {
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
// below -4 or at least 6 (1e+06, 1e-05), the way %v shows a float.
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

void AppendBadVerb(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  out += TypeName(a);
  out.push_back('=');
  AppendDefault(out, a);
  out.push_back(')');
}

}  // namespace

void AppendSprintf(std::string& out, std::string_view format, Args args) {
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
    i = pct + 2;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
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
    if (k > 0 && args[k - 1].kind() != Arg::Kind::String && args[k].kind() != Arg::Kind::String) {
      out.push_back(' ');
    }
    AppendDefault(out, args[k]);
  }
}

std::string Sprintf(std::string_view format, Args args) {
  std::string out;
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
