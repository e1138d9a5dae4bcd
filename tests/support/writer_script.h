// A script of JSON writer calls read from bytes, for comparing two writers on the same calls (the
// writer's prepared lines against its plain layout step). Every byte picks the next call and its
// operand; the calls are kept in an order the writer accepts: a key before each member value, one
// value at the top, every container closed at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace ostravel::testing {

inline void PlayWriterScript(json::Writer& w, std::string_view script) {
  static const std::string kTexts[] = {
      "",
      "a",
      "plain text",
      "quote \" and backslash \\",
      "<tag> & more",
      "line\nbreak\ttab\x01",
      "sep\u2028arator\u2029",
      "bad \xff utf-8 \xe2\x82",
      "caf\u00e9 \U0001F600",
      std::string(70, 'k'),
      std::string(40, 'x') + "<\n>" + std::string(40, 'y'),
      std::string(3000, 'z'),
  };
  // Keys that no escaping changes, for QuotedKey; one longer than the writer's inline limit.
  static const std::string kPlainKeys[] = {"id",
                                           "a",
                                           "ruleId",
                                           std::string(17, 'q'),
                                           std::string(63, 'k'),
                                           std::string(65, 'l'),
                                           std::string(200, 'm')};
  static const std::string kRaw[] = {
      "null",
      " -1.5e3 ",
      "\"raw <text> \\u2028 \u2028\"",
      "[ ]",
      "{ }",
      "[1, [2, [3, [4, {\"k\": [5]}]]]]",
      "{\"a\": {\"b\": {\"c\": {\"<d>\": [true, false, null]}}}, \"e\": \"x\u2029\"}",
      "{\"bad\": }",
      "[1,]",
  };
  const size_t n_texts = sizeof kTexts / sizeof kTexts[0];
  const size_t n_keys = sizeof kPlainKeys / sizeof kPlainKeys[0];
  const size_t n_raw = sizeof kRaw / sizeof kRaw[0];

  std::vector<char> open;  // '{' or '[' per open container
  bool want_key = false;   // inside an object, before a member's key
  bool done = false;       // the top value is complete
  auto after_value = [&] {
    if (open.empty()) {
      done = true;
    } else {
      want_key = open.back() == '{';
    }
  };
  auto close = [&] {
    if (open.back() == '{') {
      w.EndObject();
    } else {
      w.EndArray();
    }
    open.pop_back();
    after_value();
  };

  for (size_t i = 0; i < script.size() && !done; ++i) {
    const auto b = static_cast<unsigned char>(script[i]);
    const unsigned op = b & 7;
    const unsigned arg = b >> 3;
    if (want_key) {
      switch (op & 3) {
        case 0:
          w.Key(kTexts[arg % n_texts]);
          want_key = false;
          break;
        case 1:
        case 2:
          w.QuotedKey("\"" + kPlainKeys[arg % n_keys] + "\"");
          want_key = false;
          break;
        default:
          close();
      }
      continue;
    }
    switch (op) {
      case 0:
        w.String(kTexts[arg % n_texts]);
        after_value();
        break;
      case 1:
        w.Int(static_cast<int64_t>(arg) * 1000003 - 7000000);
        after_value();
        break;
      case 2:
        if (arg % 3 == 2) {
          w.Null();
        } else {
          w.Bool(arg % 3 == 1);
        }
        after_value();
        break;
      case 3:
        // A bad raw value writes nothing, and the value is still to come.
        if (!w.Raw(kRaw[arg % n_raw])) after_value();
        break;
      case 4:
        w.BeginObject();
        open.push_back('{');
        want_key = true;
        break;
      case 5:
        w.BeginArray();
        open.push_back('[');
        break;
      case 6:
        // The end of an array; in an object after its key (or at the top), a number instead.
        if (!open.empty() && open.back() == '[') {
          close();
        } else {
          w.Uint(arg);
          after_value();
        }
        break;
      default:
        w.Uint(uint64_t{arg} << 58);
        after_value();
    }
  }
  if (!done && open.empty()) return;  // nothing written at the top
  while (!open.empty()) {
    if (!want_key && open.back() == '{') w.Null();  // the value of the last key
    close();
  }
}

}  // namespace ostravel::testing
