// The README's first document and its log lines, read out of README.md and checked against the
// real binary, so that what a newcomer copies from it runs as shown. The report and the saved
// document of the same document are held byte for byte by the golden case first_document.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace
}  // namespace ostravel::testing
