/*
 * Turns a finished log entry into one output line in one of three forms: a console line, a JSON
 * object, or a key=value text line. Field values are rendered by two families of helpers: one for
 * plain text, where lists become "[a b]", and one for compact JSON. Every form starts from
 * FormatTime, which gives local time with a four-digit fraction. Each Format in this file returns
 * its line ending in '\n' and never sets the Result's error.
 */
#include <time.h>

#include <cstdio>
#include <string>

#include "json/writer.h"
#include "log/log.h"
#include "text/quote.h"

namespace ostravel::log {
namespace {

// Strings are appended raw, with no quoting or escaping. The last branch covers Error, the only
// LogScalar alternative left, which is shown by its message.
void AppendScalarText(std::string& out, const LogScalar& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.append(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.append(std::to_string(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(x ? "true" : "false");
        } else {
          out.append(x.Message());
        }
      },
      v);
}

void AppendScalarJSON(std::string& out, const LogScalar& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          json::AppendString(out, x, true);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.append(std::to_string(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(x ? "true" : "false");
        } else {
          // An error is shown by its text, also inside a list.
          json::AppendString(out, x.Message(), true);
        }
      },
      v);
}

// Lists become compact arrays with no spaces: {"a","b"} gives ["a","b"]. A single value is
// rewrapped as a LogScalar so that one scalar printer serves both cases.
void AppendValueJSON(std::string& out, const LogValue& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out.push_back('[');
          for (size_t k = 0; k < x.size(); ++k) {
            if (k > 0) out.push_back(',');
            json::AppendString(out, x[k], true);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, std::vector<LogScalar>>) {
          out.push_back('[');
          for (size_t k = 0; k < x.size(); ++k) {
            if (k > 0) out.push_back(',');
            AppendScalarJSON(out, x[k]);
          }
          out.push_back(']');
        } else {
          AppendScalarJSON(out, LogScalar(x));
        }
      },
      value);
}

// Only the last two decimal digits of v are written, for v from 0 to 99: 7 gives "07" and 123
// gives "23".
void AppendTwoDigits(std::string& out, int v) {
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

// A text formatter value needs quotes unless it is a plain word.
bool NeedsQuoting(std::string_view s) {
  // An empty value would leave nothing after '=', so it is quoted.
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Any byte outside this set forces quoting, including space, '=', '"' and every byte of 0x80
    // or above. For example, "v1.2" stays bare while "a b" is quoted.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void AppendTextValue(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    text::AppendQuote(out, s);
  } else {
    out.append(s);
  }
}

}  // namespace

// List elements are joined by single spaces inside brackets, without quoting. So {"a b","c"} gives
// "[a b c]", and element boundaries cannot be seen in the result.
void AppendValueText(std::string& out, const LogValue& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out.push_back('[');
          for (size_t k = 0; k < x.size(); ++k) {
            if (k > 0) out.push_back(' ');
            out.append(x[k]);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, std::vector<LogScalar>>) {
          out.push_back('[');
          for (size_t k = 0; k < x.size(); ++k) {
            if (k > 0) out.push_back(' ');
            AppendScalarText(out, x[k]);
          }
          out.push_back(']');
        } else {
          AppendScalarText(out, LogScalar(x));
        }
      },
      value);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // C++ division truncates toward zero, so for times before the epoch the remainder is negative.
  // This step borrows one second: ns = -1 gives secs = -1 and frac = 999999999.
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  // If the local-time conversion fails, the stamp is taken in UTC instead.
  if (localtime_r(&tt, &tm) == nullptr) gmtime_r(&tt, &tm);

  std::string out;
  out.reserve(32);
  char year[16];
  // "%04d" pads short years (5 gives "0005") but never cuts long ones. The 16-byte buffer has room
  // for any int.
  std::snprintf(year, sizeof year, "%04d", tm.tm_year + 1900);
  out.append(year);
  out.push_back('-');
  AppendTwoDigits(out, tm.tm_mon + 1);
  out.push_back('-');
  AppendTwoDigits(out, tm.tm_mday);
  out.push_back(' ');
  AppendTwoDigits(out, tm.tm_hour);
  out.push_back(':');
  AppendTwoDigits(out, tm.tm_min);
  out.push_back(':');
  AppendTwoDigits(out, tm.tm_sec);
  out.push_back('.');
  // Cut to four digits, never rounded up into the next second.
  const int tenth_ms = static_cast<int>(frac / 100000);
  AppendTwoDigits(out, tenth_ms / 100);
  AppendTwoDigits(out, tenth_ms % 100);
  out.push_back(' ');
  // With no zone abbreviation the offset is written as sign, hours and minutes: tm_gmtoff = -19800
  // gives "-0530" (19800 / 3600 = 5, 19800 / 60 % 60 = 30).
  if (tm.tm_zone != nullptr && tm.tm_zone[0] != '\0') {
    out.append(tm.tm_zone);
  } else {
    long off = tm.tm_gmtoff;
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    AppendTwoDigits(out, static_cast<int>(off / 3600));
    AppendTwoDigits(out, static_cast<int>(off / 60 % 60));
  }
  return out;
}

// Upper-cases ASCII letters only, so "warning" becomes "WARNING". Colour wraps the word in an ANSI
// escape (31 red, 33 yellow) and a reset (0). Info, debug and trace are never coloured.
std::string colorfulLevel(bool color, LogLevel level) {
  std::string word(LevelName(level));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  if (!color) return word;
  switch (level) {
    case LogLevel::Panic:
    case LogLevel::Fatal:
    case LogLevel::Error:
      return text::Sprintf("\x1b[31m%s\x1b[0m", word);
    case LogLevel::Warn:
      return text::Sprintf("\x1b[33m%s\x1b[0m", word);
    default:
      return word;
  }
}

// A text value is split at every comma without trimming: "a,b" gives " [a] [b]", "a," gives " [a]
// []", and "" gives " []". From a scalar list only the text items are kept. An integer, flag or
// error value yields "". The parts are views into the field's own text, which outlives this call.
std::string getExtraLoggerNamesInfo(const LogFields& fields) {
  auto it = fields.find("extras");
  if (it == fields.end()) return "";
  std::vector<std::string_view> parts;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          std::string_view s = x;
          for (size_t comma; (comma = s.find(',')) != std::string_view::npos; s.remove_prefix(comma + 1)) {
            parts.push_back(s.substr(0, comma));
          }
          parts.push_back(s);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          parts.assign(x.begin(), x.end());
        } else if constexpr (std::is_same_v<T, std::vector<LogScalar>>) {
          for (const LogScalar& v : x) {
            if (const std::string* s = std::get_if<std::string>(&v)) parts.push_back(*s);
          }
        }
      },
      it->second);
  if (parts.empty()) return "";
  std::string out = " [";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.append("] [");
    out.append(parts[k]);
  }
  out.push_back(']');
  return out;
}

Result<std::string> ConsoleFormatter::Format(const LogEntry& entry) {
  // Without a "logger" field the name is "unknown"; otherwise it is the field's text form, so a
  // list shows as "[a b]".
  std::string name = "unknown";
  if (auto it = entry.Fields().find("logger"); it != entry.Fields().end()) {
    name.clear();
    AppendValueText(name, it->second);
  }
  Result<std::string> res;
  res.value = text::Sprintf("%s [%s]%s %s: %s", FormatTime(entry.Time()), name,
                            getExtraLoggerNamesInfo(entry.Fields()), colorfulLevel(Color, entry.Level()),
                            entry.Message());
  // A message that already ends in '\n' is not given a second one.
  if (res.value.empty() || res.value.back() != '\n') res.value.push_back('\n');
  return res;
}

Result<std::string> LogJSONFormatter::Format(const LogEntry& entry) {
  // The entry's fields are copied, so the entry is left unchanged. User fields named time, msg or
  // level are moved to "fields.time", "fields.msg" and "fields.level" so the entry's own values
  // can take those keys. A moved field replaces an existing field of that name.
  LogFields data = entry.Fields();
  for (const char* key : {"time", "msg", "level"}) {
    auto it = data.find(key);
    if (it == data.end()) continue;
    LogValue moved = std::move(it->second);
    data.erase(it);
    data.insert_or_assign(std::string("fields.") + key, std::move(moved));
  }
  data.insert_or_assign("time", FormatTime(entry.Time()));
  data.insert_or_assign("msg", entry.Message());
  data.insert_or_assign("level", std::string(LevelName(entry.Level())));

  Result<std::string> res;
  std::string& out = res.value;
  out.reserve(64 + entry.Message().size());
  out.push_back('{');
  bool first = true;
  // The map's order is the keys' byte order.
  for (const auto& [key, value] : data) {
    if (!first) out.push_back(',');
    first = false;
    // Keys are escaped like values. The result is compact, with no spaces:
    // {"level":"info","msg":"hi",...}.
    json::AppendString(out, key, true);
    out.push_back(':');
    AppendValueJSON(out, value);
  }
  out.append("}\n");
  return res;
}

// Writes time, level and msg first, then the fields in key order, with keys written raw. The time
// always contains spaces and ':', so it is always quoted. Level names are plain words and are
// never quoted. A field is first rendered as text, then quoted as a whole if needed: a list gives
// "[a b]", which is quoted.
Result<std::string> LogTextFormatter::Format(const LogEntry& entry) {
  Result<std::string> res;
  std::string& out = res.value;
  out.append("time=");
  AppendTextValue(out, FormatTime(entry.Time()));
  out.append(" level=");
  out.append(LevelName(entry.Level()));
  out.append(" msg=");
  AppendTextValue(out, entry.Message());
  for (const auto& [key, value] : entry.Fields()) {
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    std::string v;
    AppendValueText(v, value);
    AppendTextValue(out, v);
  }
  out.push_back('\n');
  return res;
}

}  // namespace ostravel::log
