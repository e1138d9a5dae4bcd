// What the README shows, read out of README.md and checked against the real binary, so that what a
// newcomer copies from it runs as shown: the first document, the log lines, a log line cut at the
// file-size limit, what a save makes of the orchestrator's keys and the lines of those that do not
// fit, the severity table and the examples of mixed severities, the letter case of rule ids, the
// file paths' "uri", the origin-id forms, the links of composition vulnerabilities in either mode,
// the defaults of the link bases (against CMakeLists.txt) and the variables of the make commands
// (against the Makefile). The report and the saved document of the first document are held byte
// for byte by the golden case first_document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/command.h"
#include "../support/report_json.h"
#include "json/codec.h"
#include "json/writer.h"
#include "links.h"
#include "run_binary.h"

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource(OSTRAVEL_SOURCE_DIR);

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The README's lines under the heading, up to the next heading of the same level.
std::vector<std::string> Section(const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& line : Lines(ReadAll(kSource / "README.md"))) {
    if (line.rfind("## ", 0) == 0) {
      if (in) break;
      in = line == heading;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

struct Fence {
  std::string info;
  std::vector<std::string> lines;
};

std::vector<Fence> Fences(const std::vector<std::string>& section) {
  std::vector<Fence> fences;
  bool open = false;
  for (const auto& line : section) {
    if (line.rfind("```", 0) == 0) {
      if (!open) fences.push_back({line.substr(3), {}});
      open = !open;
    } else if (open) {
      fences.back().lines.push_back(line);
    }
  }
  return fences;
}

const Fence* FenceOf(const std::vector<Fence>& fences, const std::string& info) {
  for (const auto& f : fences) {
    if (f.info == info) return &f;
  }
  return nullptr;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What a transcript shows for one command: the lines after "$ COMMAND" up to the next prompt.
std::vector<std::string> OutputOf(const std::vector<std::string>& transcript, const std::string& prefix,
                                  std::string* command) {
  for (size_t i = 0; i < transcript.size(); ++i) {
    if (transcript[i].rfind("$ " + prefix, 0) != 0) continue;
    *command = transcript[i].substr(2);
    std::vector<std::string> out;
    for (size_t j = i + 1; j < transcript.size() && transcript[j].rfind("$ ", 0) != 0; ++j) {
      out.push_back(transcript[j]);
    }
    return out;
  }
  ADD_FAILURE() << "no \"$ " << prefix << "\" line in the transcript";
  return {};
}

// Every regular file under root, by its path from root.
std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  }
  return files;
}

TEST(Readme, FirstDocumentRunsAsShown) {
  const auto fences = Fences(Section("## Your first document"));
  const Fence* document = FenceOf(fences, "json");
  const Fence* transcript = FenceOf(fences, "console");
  ASSERT_NE(document, nullptr) << "no json block";
  ASSERT_NE(transcript, nullptr) << "no console block";
  // The README shows the shipped file, so copying either gives the same run.
  EXPECT_EQ(Join(document->lines), ReadAll(kSource / "examples" / "first.json"));

  std::string command;
  const std::vector<std::string> shown = OutputOf(transcript->lines, "ostravel ", &command);
  const std::vector<std::string> args = Words(command);
  ASSERT_GE(args.size(), 2u) << command;
  std::string exitCommand;
  const std::vector<std::string> shownCode = OutputOf(transcript->lines, "echo $?", &exitCommand);
  ASSERT_EQ(shownCode.size(), 1u);

  TempDir work;
  fs::copy_file(kSource / "examples" / "first.json", work.path() / args.back());
  const RunResult r = RunOstravel({args.begin() + 1, args.end()}, work.path());
  EXPECT_EQ(Join(shown), r.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(shownCode[0], std::to_string(r.code));

  // The run leaves the saved document and the reports that its log names, nothing else.
  std::set<std::string> expected = {args.back()};
  const std::string success = "SARIF report created successfully at ";
  for (const auto& line : shown) {
    if (line.rfind(success, 0) == 0) expected.insert(line.substr(success.size()));
  }
  EXPECT_EQ(Files(work.path()), expected);
}

// The text between the first pair of backquotes of a table cell, or "" when it has none.
std::string Quoted(const std::string& cell) {
  const size_t open = cell.find('`');
  if (open == std::string::npos) return "";
  return cell.substr(open + 1, cell.find('`', open + 1) - open - 1);
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
  return cells;
}

// Times differ from run to run, and the zone from machine to machine: each "2006-01-02
// 15:04:05.0000 ZONE" becomes TIME.
std::string WithoutTime(const std::string& line) {
  static constexpr std::string_view kShape = "0000-00-00 00:00:00.0000 ";
  auto matches = [&](size_t at) {
    for (size_t i = 0; i < kShape.size(); ++i) {
      const char c = line[at + i];
      if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (i + kShape.size() <= line.size() && matches(i)) {
      out += "TIME";
      i += kShape.size();
      while (i < line.size() && line[i] != ' ' && line[i] != '"') ++i;
    } else {
      out += line[i++];
    }
  }
  return out;
}

TEST(Readme, LogModeLinesAsShown) {
  // Each row of the table, in order, with the host options under data.trellan.log that the
  // README names as the other way to the same mode.
  const std::vector<std::string> hostOptions = {"", R"({"newlog":true})",
                                                R"({"newlog":true,"jsonlog":true})"};
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : Section("## Log lines")) {
    if (line.rfind("| ", 0) == 0 && line.find('`') != std::string::npos) rows.push_back(Cells(line));
  }
  ASSERT_EQ(rows.size(), hostOptions.size());

  const std::string first = ReadAll(kSource / "examples" / "first.json");
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
    const std::string shown = Quoted(rows[i][2]) + "\n";
    std::vector<std::string> options;
    if (const std::string switches = Quoted(rows[i][1]); switches.rfind("--", 0) == 0)
      options = Words(switches);

    std::vector<std::pair<std::string, std::vector<std::string>>> runs = {{first, options}};
    if (!hostOptions[i].empty()) {
      std::string withHost = first;
      const std::string data = "\"data\": {";
      withHost.replace(withHost.find(data), data.size(),
                       data + R"("trellan":{"log":)" + hostOptions[i] + "},");
      runs.push_back({withHost, {}});
    }
    for (const auto& [document, args] : runs) {
      TempDir work;
      WriteAll(work.path() / "state.json", document);
      std::vector<std::string> argv = args;
      argv.push_back("state.json");
      const RunResult r = RunOstravel(argv, work.path());
      EXPECT_EQ(WithoutTime(shown), WithoutTime(r.out)) << "row " << i << ", document:\n" << document;
      EXPECT_EQ(r.code, 0);
    }
  }
}

// The rows of the section's tables whose first cell holds a quoted text, split into cells.
std::vector<std::vector<std::string>> QuotedRows(const std::vector<std::string>& section) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : section) {
    if (line.rfind("| `", 0) == 0) rows.push_back(Cells(line));
  }
  return rows;
}

TEST(Readme, OrchestratorKeysAsShown) {
  const std::vector<std::string> section = Section("## The document's shape");
  std::vector<Fence> fences;
  for (Fence& f : Fences(section)) {
    if (f.info == "json") fences.push_back(std::move(f));
  }
  ASSERT_EQ(fences.size(), 2u) << "a document and what a save makes of it";
  {
    TempDir work;
    WriteAll(work.path() / "state.json", Join(fences[0].lines));
    const RunResult r = RunOstravel({"state.json"}, work.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ReadAll(work.path() / "state.json"), Join(fences[1].lines));
  }

  // Each document that does not fit: its line, exit code 1, nothing written.
  const auto rows = QuotedRows(section);
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u) << row[0];
    const std::string document = Quoted(row[0]);
    TempDir work;
    WriteAll(work.path() / "state.json", document);
    const RunResult r = RunOstravel({"state.json"}, work.path());
    EXPECT_EQ(r.out, Quoted(row[1]) + "\n") << document;
    EXPECT_EQ(r.err, "") << document;
    EXPECT_EQ(r.code, 1) << document;
    EXPECT_EQ(ReadAll(work.path() / "state.json"), document);
    EXPECT_EQ(Files(work.path()), std::set<std::string>{"state.json"}) << document;
  }
}

// What a rule or a result shows of a severity; none where the member is absent.
struct Shown {
  std::optional<std::string> level;
  std::optional<std::string> score;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "level " << s.level.value_or("(none)") << ", security-severity " << s.score.value_or("(none)");
}

Shown OfRule(const Object& rule) {
  Shown s;
  if (auto config = Member<Object>(rule, "defaultConfiguration"))
    s.level = Member<std::string>(*config, "level");
  if (auto properties = Member<Object>(rule, "properties"))
    s.score = Member<std::string>(*properties, "security-severity");
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A workflow section whose issue sets are the given texts, its report at path.
std::string WorkflowSection(const std::string& path, bool grouped,
                            const std::vector<std::string>& issueSets) {
  std::string s = R"({"reports":{"sarif":{"file":{"path":")" + path + R"("},)";
  if (grouped) s += R"("groupSCAIssues":true,)";
  s += R"("issues":[)";
  for (size_t i = 0; i < issueSets.size(); ++i) s += (i ? "," : "") + issueSets[i];
  return s + "]}}}";
}

std::string Document(const std::string& quarnel, const std::string& merrowick) {
  return R"({"data":{"quarnel":)" + quarnel + R"(,"merrowick":)" + merrowick + "}}";
}

// One static-analysis issue set: a finding per rule id and severity, each on a line of its own.
std::string SastSet(const std::vector<std::pair<std::string, std::string>>& findings) {
  std::string s = R"({"sast":[)";
  for (size_t i = 0; i < findings.size(); ++i) {
    s += (i ? "," : "") + std::string(R"({"name":")") + findings[i].first + R"(","severity":")" +
         findings[i].second + R"(","location":{"filePath":"a.c","startLine":)" + std::to_string(i + 1) + "}}";
  }
  return s + "]}";
}

TEST(Readme, SeverityTableAsBuilt) {
  std::vector<std::pair<std::string, Shown>> table;
  for (const auto& row : QuotedRows(Section("## Severities"))) {
    ASSERT_EQ(row.size(), 3u) << row[0];
    table.push_back({Quoted(row[0]), {Quoted(row[1]), Quoted(row[2])}});
  }
  ASSERT_EQ(table.size(), 7u);
  // Words the table does not hold, or holds only without the blank: no level, no score.
  for (const std::string word : {"severe", " high", "high ", ""}) table.push_back({word, {}});

  for (std::string (*letterCase)(std::string) :
       {+[](std::string s) { return s; }, +[](std::string s) { return Upper(s); },
        +[](std::string s) { return Capitalised(s); }}) {
    // Each word in each of the three places a severity is read: a static-analysis issue's
    // "severity", a vulnerability's "severity", a component's "maxSeverity" in grouped mode.
    std::vector<std::pair<std::string, std::string>> sast;
    std::string vulnerabilities, components;
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string word = letterCase(table[i].first);
      const std::string n = std::to_string(i);
      sast.push_back({"S" + n, word});
      vulnerabilities +=
          (i ? "," : "") + std::string(R"({"name":"V)") + n + R"(","severity":")" + word + R"("})";
      components += (i ? "," : "") + std::string(R"({"name":"c)") + n + R"(","version":"1","originID":"g:c)" +
                    n + R"(:1","maxSeverity":")" + word +
                    R"(","locations":[{"filePath":"p.xml","startLine":1}]})";
    }
    const std::string normal = R"({"sca":[{"name":"c","version":"1","originID":"g:c:1","vulnerabilities":[)" +
                               vulnerabilities + R"(],"locations":[{"filePath":"p.xml","startLine":1}]}]})";
    const std::string document =
        Document(WorkflowSection("q.sarif", true, {SastSet(sast), R"({"sca":[)" + components + "]}"}),
                 WorkflowSection("m.sarif", false, {normal}));
    TempDir work;
    WriteAll(work.path() / "state.json", document);
    const RunResult r = RunOstravel({"state.json"}, work.path());
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    // Rules come in the order of their findings: the static-analysis set, then the grouped one.
    const RunJson quarnel = ReadRun(work.path() / "q.sarif");
    const RunJson merrowick = ReadRun(work.path() / "m.sarif");
    ASSERT_EQ(quarnel.Tool.Driver.Rules.size(), 2 * table.size());
    ASSERT_EQ(merrowick.Tool.Driver.Rules.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string word = "\"" + letterCase(table[i].first) + "\"";
      EXPECT_EQ(OfRule(quarnel.Tool.Driver.Rules[i]), table[i].second) << "static analysis, " << word;
      EXPECT_EQ(OfRule(quarnel.Tool.Driver.Rules[table.size() + i]), table[i].second) << "grouped, " << word;
      EXPECT_EQ(OfRule(merrowick.Tool.Driver.Rules[i]), table[i].second) << "composition, " << word;
    }
    // A rule made from one finding alone: its results need no level of their own.
    for (const RunJson* run : {&quarnel, &merrowick}) {
      for (const Object& result : run->Results)
        EXPECT_FALSE(Member<std::string>(result, "level").has_value());
    }
  }
}

// A composition issue set: one direct component lib 1.0 per vulnerability severity, each with the
// vulnerability CVE-2024-9 and, where located, one location.
std::string ScaSet(const std::vector<std::pair<std::string, bool>>& findings) {
  std::string s = R"({"sca":[)";
  for (size_t i = 0; i < findings.size(); ++i) {
    s += (i ? "," : "") +
         std::string(R"({"name":"lib","version":"1.0","originID":"lib/1.0","isDirect":true,)") +
         R"("vulnerabilities":[{"name":"CVE-2024-9","severity":")" + findings[i].first +
         R"("}],"locations":[)" + (findings[i].second ? R"({"filePath":"p.json","startLine":1})" : "") + "]}";
  }
  return s + "]}";
}

// The examples under "Severities" of findings with one rule id at different severities, one case
// per row of the README's table, in its order.
TEST(Readme, MixedSeveritiesShowEachFindingsOwn) {
  struct Case {
    std::string name;
    std::string issueSet;
    Shown rule;
    std::vector<std::optional<std::string>> resultLevels;
    std::optional<std::string> mark = {};  // of a composition rule's advisory line
  };
  const std::vector<Case> cases = {
      {"a later critical finding",
       SastSet({{"XSS", "Low"}, {"xss", "Critical"}}),
       {"error", "9.1"},
       {"note", {}}},
      {"a later info finding",
       SastSet({{"XSS", "Critical"}, {"xss", "Info"}}),
       {"error", "9.1"},
       {{}, "note"}},
      {"an unknown word", SastSet({{"XSS", "Low"}, {"xss", "Moderate"}}), {"note", "3.8"}, {{}, "warning"}},
      {"a first finding without a location",
       ScaSet({{"Critical", false}, {"Low", true}}),
       {"note", "3.8"},
       {std::nullopt},
       ":large_blue_circle:"},
      {"results with unknown words only",
       ScaSet({{"Critical", false}, {"Moderate", true}}),
       {},
       {std::nullopt},
       ""},
  };
  const std::vector<std::string> section = Section("## Severities");
  const auto examples = std::count_if(section.begin(), section.end(), [](const std::string& line) {
    return line.rfind("| static-analysis ", 0) == 0 || line.rfind("| composition ", 0) == 0;
  });
  ASSERT_EQ(examples, static_cast<std::ptrdiff_t>(cases.size())) << "one case per example of the README";
  for (const Case& c : cases) {
    TempDir work;
    WriteAll(work.path() / "state.json", Document(WorkflowSection("q.sarif", false, {c.issueSet}),
                                                  WorkflowSection("m.sarif", false, {})));
    const RunResult r = RunOstravel({"state.json"}, work.path());
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.out << r.err;
    const RunJson run = ReadRun(work.path() / "q.sarif");
    ASSERT_EQ(run.Tool.Driver.Rules.size(), 1u) << c.name;
    EXPECT_EQ(OfRule(run.Tool.Driver.Rules[0]), c.rule) << c.name;
    if (c.mark) {
      EXPECT_EQ(AdvisoryMark(run.Tool.Driver.Rules[0]), *c.mark) << c.name;
    }
    ASSERT_EQ(run.Results.size(), c.resultLevels.size()) << c.name;
    for (size_t i = 0; i < run.Results.size(); ++i) {
      EXPECT_EQ(Member<std::string>(run.Results[i], "level"), c.resultLevels[i])
          << c.name << ", result " << i;
    }
  }
}

// Every text between backquotes in lines, a text that runs on over a line break included (joined
// by a blank).
std::vector<std::string> AllQuoted(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + " ";
  std::vector<std::string> quoted;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    quoted.push_back(text.substr(open + 1, close - open - 1));
    open = close;
  }
  return quoted;
}

// The section's text outside its fenced blocks.
std::vector<std::string> Prose(const std::vector<std::string>& section) {
  std::vector<std::string> prose;
  bool open = false;
  for (const auto& line : section) {
    if (line.rfind("```", 0) == 0) {
      open = !open;
    } else if (!open) {
      prose.push_back(line);
    }
  }
  return prose;
}

// The value of each `"KEY": "VALUE"` that the lines quote, in order.
std::vector<std::string> QuotedValuesOf(const std::vector<std::string>& lines, const std::string& key) {
  const std::string head = "\"" + key + "\": \"";
  std::vector<std::string> values;
  for (const auto& q : AllQuoted(lines)) {
    if (q.rfind(head, 0) == 0 && q.size() > head.size() && q.back() == '"')
      values.push_back(q.substr(head.size(), q.size() - head.size() - 1));
  }
  return values;
}

// The example under "Severities" of findings whose ids differ in letter case: the one rule takes
// the first finding's id, each result keeps its own finding's, and no result points at its rule by
// index instead.
TEST(Readme, RuleIdsKeepTheirLetterCaseAsShown) {
  const std::vector<std::string> section = Section("## Severities");
  const std::vector<Fence> fences = Fences(section);
  const Fence* document = FenceOf(fences, "json");
  ASSERT_NE(document, nullptr) << "no json block";
  const std::vector<std::string> prose = Prose(section);
  const std::vector<std::string> ruleIds = QuotedValuesOf(prose, "id");
  const std::vector<std::string> resultRuleIds = QuotedValuesOf(prose, "ruleId");
  ASSERT_FALSE(ruleIds.empty());
  ASSERT_FALSE(resultRuleIds.empty());

  TempDir work;
  WriteAll(work.path() / "state.json", Join(document->lines));
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string success = "SARIF report created successfully at ";
  ASSERT_EQ(r.out.rfind(success, 0), 0u) << r.out;
  const RunJson run = ReadRun(work.path() / Lines(r.out).at(0).substr(success.size()));
  std::vector<std::string> made;
  for (const Object& rule : run.Tool.Driver.Rules)
    made.push_back(Member<std::string>(rule, "id").value_or("-"));
  EXPECT_EQ(made, ruleIds);
  made.clear();
  for (const Object& result : run.Results) {
    made.push_back(Member<std::string>(result, "ruleId").value_or("-"));
    EXPECT_EQ(result.count("ruleIndex"), 0u);
  }
  EXPECT_EQ(made, resultRuleIds);
}

// Each row of the table under "File paths in reports": a static-analysis finding and a code-flow
// step at the "filePath" give that "uri".
TEST(Readme, FilePathsAsShown) {
  const auto rows = QuotedRows(Section("## File paths in reports"));
  ASSERT_GE(rows.size(), 5u);
  std::string sast;
  std::vector<std::string> uris;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u) << rows[i][0];
    std::string path;
    json::AppendString(path, Quoted(rows[i][0]), false);
    sast += (i ? "," : "") + std::string(R"({"name":"R)") + std::to_string(i) +
            R"(","location":{"filePath":)" + path + R"(},"events":[{"location":{"filePath":)" + path + "}}]}";
    uris.push_back(Quoted(rows[i][1]));
    uris.push_back(Quoted(rows[i][1]));
  }
  TempDir work;
  WriteAll(work.path() / "state.json",
           Document(WorkflowSection("q.sarif", false, {R"({"sast":[)" + sast + "]}"}),
                    WorkflowSection("m.sarif", false, {})));
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(UrisOf(ReadAll(work.path() / "q.sarif")), uris);
}

// The origin-id forms under "Composition origin ids" give the name, version and group of the
// table, and another form the warning line and the rule id without the component shown there.
TEST(Readme, OriginIdsAsShown) {
  const std::vector<std::string> section = Section("## Composition origin ids");
  const auto rows = QuotedRows(section);
  ASSERT_EQ(rows.size(), 3u);
  std::string components;
  std::vector<std::string> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 4u) << rows[i][0];
    components += (i ? "," : "") + std::string(R"({"name":"c","version":"1","originID":")") +
                  Quoted(rows[i][0]) + R"(","isDirect":true,"vulnerabilities":[{"name":"V)" +
                  std::to_string(i) + R"("}],"locations":[{"filePath":"p","startLine":1}]})";
    const std::string group = Quoted(rows[i][1]);
    ids.push_back("V" + std::to_string(i) + " " + Quoted(rows[i][2]) + " " + Quoted(rows[i][3]) +
                  (group.empty() ? "" : ": " + group));
  }
  std::string warning;
  for (const std::string& line : section) {
    if (line.rfind("    Unable to parse", 0) == 0) warning = line.substr(4);
  }
  ASSERT_FALSE(warning.empty()) << "no warning line";
  components += R"(,{"name":"lib","version":"1.0","originID":"lib","isDirect":true,)"
                R"("vulnerabilities":[{"name":"CVE-2024-1"}],"locations":[{"filePath":"p","startLine":1}]})";
  ids.push_back("CVE-2024-1  ");

  TempDir work;
  WriteAll(work.path() / "state.json",
           Document(WorkflowSection("q.sarif", false, {}),
                    WorkflowSection("m.sarif", false, {R"({"sca":[)" + components + "]}"})));
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out).at(0), warning);
  std::vector<std::string> made;
  for (const Object& rule : ReadRun(work.path() / "m.sarif").Tool.Driver.Rules)
    made.push_back(Member<std::string>(rule, "id").value_or("-"));
  EXPECT_EQ(made, ids);
}

// Runs a transcript's command line with bash in cwd, the built tool first on the PATH under its
// own name: what a terminal shows of it, standard output and standard error in one.
std::string Shell(const std::string& command, const fs::path& cwd, const fs::path& bin) {
  std::string output;
  (void)RunCommand({"/bin/bash", "-c", command}, cwd, bin.string(), &output);
  return output;
}

// The transcript under "Standard output and standard error" of a log file that reaches the
// file-size limit, each command run as shown in a folder that holds the first document.
TEST(Readme, CutLogLineAsShown) {
  const std::vector<Fence> fences = Fences(Section("## Standard output and standard error"));
  const Fence* transcript = FenceOf(fences, "console");
  ASSERT_NE(transcript, nullptr) << "no console block";
  TempDir work;
  TempDir bin;
  fs::create_symlink(fs::absolute(OSTRAVEL_BINARY), bin.path() / "ostravel");
  fs::copy_file(kSource / "examples" / "first.json", work.path() / "state.json");
  std::string command;
  std::vector<std::string> shown;
  int commands = 0;
  auto check = [&] {
    if (!command.empty()) {
      EXPECT_EQ(Shell(command, work.path(), bin.path()), Join(shown)) << command;
    }
  };
  for (const auto& line : transcript->lines) {
    if (line.rfind("$ ", 0) == 0) {
      check();
      command = line.substr(2);
      shown.clear();
      ++commands;
    } else {
      shown.push_back(line);
    }
  }
  check();
  EXPECT_GE(commands, 3);
}

// Every link target ("](URL)") of a text, in order.
std::vector<std::string> LinksOf(const std::string& markdown) {
  std::vector<std::string> links;
  for (size_t at = markdown.find("]("); at != std::string::npos; at = markdown.find("](", at + 2)) {
    links.push_back(markdown.substr(at + 2, markdown.find(')', at + 2) - at - 2));
  }
  return links;
}

// The table under the link bases of what each composition vulnerability links to in either mode:
// a component of its own per row, so that each row is one rule's help in both modes. The README
// shows the default bases; a build with others links under those.
TEST(Readme, VulnerabilityLinksAsShown) {
  const std::vector<std::string> section = Section("## The two commands");
  std::vector<std::pair<std::string, std::string>> bases;  // the README's default, the built one
  const std::map<std::string, std::string> built = {
      {"OSTRAVEL_NVD_BASE_URL", OSTRAVEL_NVD_BASE_URL},
      {"OSTRAVEL_ADVISORY_BASE_URL", OSTRAVEL_ADVISORY_BASE_URL}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : QuotedRows(section)) {
    if (const auto it = built.find(Quoted(row[0])); it != built.end())
      bases.push_back({Quoted(row[1]), it->second});
    if (Quoted(row[0]).rfind("\"name\": ", 0) == 0) rows.push_back(row);
  }
  ASSERT_EQ(bases.size(), 2u);
  ASSERT_GE(rows.size(), 3u);
  auto linksShown = [&](const std::string& cell) {
    std::vector<std::string> links = AllQuoted({cell});
    for (std::string& link : links) {
      for (const auto& [shown, base] : bases) {
        if (link.rfind(shown, 0) == 0) link = base + link.substr(shown.size());
      }
    }
    return links;
  };

  std::string components;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << rows[i][0];
    const std::string name = "c" + std::to_string(i);
    components += (i ? "," : "") + std::string(R"({"name":")") + name + R"(","version":"1","originID":")" +
                  name + R"(/1","isDirect":true,"vulnerabilities":[{)" + Quoted(rows[i][0]) +
                  R"(}],"locations":[{"filePath":"p","startLine":1}]})";
  }
  const std::string set = R"({"sca":[)" + components + "]}";
  TempDir work;
  WriteAll(work.path() / "state.json",
           Document(WorkflowSection("q.sarif", true, {set}), WorkflowSection("m.sarif", false, {set})));
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const auto& [report, column] : {std::pair{"m.sarif", 1}, std::pair{"q.sarif", 2}}) {
    const RunJson run = ReadRun(work.path() / report);
    ASSERT_EQ(run.Tool.Driver.Rules.size(), rows.size()) << report;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto help = Member<Object>(run.Tool.Driver.Rules[i], "help");
      ASSERT_TRUE(help.has_value()) << report << ", " << Quoted(rows[i][0]);
      EXPECT_EQ(LinksOf(Member<std::string>(*help, "markdown").value_or("")), linksShown(rows[i][column]))
          << report << ", " << Quoted(rows[i][0]);
    }
  }
}

// Every variable that the README's make and ./setup commands set is one the Makefile takes.
TEST(Readme, MakeVariablesAsNamed) {
  const std::vector<std::string> section = Section("## The two commands");
  std::vector<std::string> commands = AllQuoted(section);
  for (const auto& line : section) {
    if (line.rfind("    ", 0) == 0) commands.push_back(line.substr(4));
  }
  const std::string makefile = ReadAll(kSource / "Makefile");
  std::set<std::string> named;
  for (const auto& command : commands) {
    const std::vector<std::string> words = Words(command);
    if (words.empty() || (words[0] != "make" && words[0] != "./setup")) continue;
    for (const auto& word : words) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      const std::string name = word.substr(0, eq);
      if (!std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; }))
        continue;
      named.insert(name);
      EXPECT_NE(makefile.find("\n" + name + " ?="), std::string::npos) << command;
    }
  }
  EXPECT_TRUE(named.count("JOBS")) << "the README names no JOBS=N";
}

// The link bases' defaults as the README gives them are those CMakeLists.txt sets.
TEST(Readme, LinkBaseDefaultsAsConfigured) {
  const std::string cmake = ReadAll(kSource / "CMakeLists.txt");
  const auto rows = QuotedRows(Section("## The two commands"));
  std::set<std::string> named;
  for (const auto& row : rows) {
    const std::string variable = Quoted(row[0]);
    if (variable.find("_BASE_URL") == std::string::npos) continue;
    ASSERT_GE(row.size(), 2u) << variable;
    named.insert(variable);
    EXPECT_NE(cmake.find("set(" + variable + " \"" + Quoted(row[1]) + "\" CACHE STRING"), std::string::npos)
        << variable << " " << Quoted(row[1]);
  }
  EXPECT_EQ(named, (std::set<std::string>{"OSTRAVEL_CWE_BASE_URL", "OSTRAVEL_NVD_BASE_URL",
                                          "OSTRAVEL_ADVISORY_BASE_URL", "OSTRAVEL_SARIF_SCHEMA_BASE_URL"}));
}

}  // namespace
}  // namespace ostravel::testing
