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

// Every "uri" of a report file's text in the order written (a result's location, then its
// thread-flow locations). A URI reference holds no byte that JSON escapes, and a quote inside
// another text is escaped, so the members are found as they stand.
inline std::vector<std::string> UrisOf(const std::string& report) {
  const std::string key = R"("uri":")";
  std::vector<std::string> uris;
  for (std::size_t at = report.find(key); at != std::string::npos; at = report.find(key, at)) {
    at += key.size();
    uris.push_back(report.substr(at, report.find('"', at) - at));
  }
  return uris;
}

// The mark that opens the advisory line of a composition rule's help (normal mode): what stands
// under its heading before the first link; "-" for a rule without that line.
inline std::string AdvisoryMark(const Object& rule) {
  using Help = std::map<std::string, std::string>;
  const std::string markdown = Member<Help>(rule, "help").value_or(Help{})["markdown"];
  const std::string heading = "## Vulnerabilities(MRVA,CVE)\n";
  const std::size_t line = markdown.find(heading);
  if (line == std::string::npos) return "-";
  const std::size_t from = line + heading.size();
  return markdown.substr(from, markdown.find(" [", from) - from);
}

}  // namespace ostravel::testing
