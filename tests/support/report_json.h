// A report file read back for tests that look at a few members of its rules and results: the
// run's rules and results are kept as JSON objects with their members as written, and a test
// decodes only the members it asks for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "files.h"
#include "json/codec.h"
#include "json/raw.h"

namespace ostravel::testing {

// A JSON object with its members kept as written.
using Object = std::map<std::string, json::RawValue>;

struct DriverJson {
  std::vector<Object> Rules;
  static constexpr std::string_view TypeName = "test.Driver";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Rules", "rules", "", &DriverJson::Rules, nullptr}};
  }
};
struct ToolJson {
  DriverJson Driver;
  static constexpr std::string_view TypeName = "test.Tool";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Driver", "driver", "", &ToolJson::Driver, nullptr}};
  }
};
struct RunJson {
  ToolJson Tool;
  std::vector<Object> Results;
  static constexpr std::string_view TypeName = "test.Run";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Tool", "tool", "", &RunJson::Tool, nullptr},
                      json::Field{"Results", "results", "", &RunJson::Results, nullptr}};
  }
};
struct ReportJson {
  std::vector<RunJson> Runs;
  static constexpr std::string_view TypeName = "test.Report";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Runs", "runs", "", &ReportJson::Runs, nullptr}};
  }
};

// The member key of object decoded as T; none when the object has no such member.
template <class T>
std::optional<T> Member(const Object& object, const std::string& key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  T value{};
  EXPECT_FALSE(json::Unmarshal(it->second.text, value)) << key << ": " << it->second.text;
  return value;
}

// The one run of the report file at path (empty, with a failure, when it is not one).
inline RunJson ReadRun(const std::filesystem::path& report) {
  ReportJson r;
  EXPECT_FALSE(json::Unmarshal(ReadAll(report), r)) << report;
  EXPECT_EQ(r.Runs.size(), 1u) << report;
  return r.Runs.empty() ? RunJson{} : r.Runs[0];
}

}  // namespace ostravel::testing
