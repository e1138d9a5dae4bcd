// The byte form of a report: compact JSON, members in record order, map keys in byte order, "<",
// ">" and "&" left unescaped, and one newline after the whole report.
//
// Two ways to get it, with the same bytes: encode a whole SarifReport, or stream one run through
// ReportWriter, which encodes each rule and result as it arrives, so that a run never has to be
// held as records and as text at the same time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sarif/sarif.h"

namespace ostravel::sarif {

// Appends the compact JSON of one value (no newline).
void AppendJSON(std::string& out, const SarifReport& report);
void AppendJSON(std::string& out, const Run& run);
void AppendJSON(std::string& out, const Driver& driver);
void AppendJSON(std::string& out, const Rule& rule);
void AppendJSON(std::string& out, const Result& result);
void AppendJSON(std::string& out, const Location& location);
void AppendJSON(std::string& out, const CodeFlow& codeFlow);
void AppendJSON(std::string& out, const ThreadFlow& threadFlow);
void AppendJSON(std::string& out, const ThreadFlowLocation& threadFlowLocation);
// The same bytes as AppendJSON of ToResult(view).
void AppendJSON(std::string& out, const ResultView& view);
// The same bytes as AppendJSON of ToRule(view).
void AppendJSON(std::string& out, const RuleView& view);

// A text last encoded into a buffer, and where its encoding sits.
struct EncodedText {
  std::string text;
  std::size_t offset = 0;  // of its encoding in the buffer
  std::size_t length = 0;  // of its encoding; 0 when there is none yet
};
// What AppendResultJSON keeps of the last message and the last rule id it encoded into one buffer.
struct ResultMemo {
  EncodedText message;
  EncodedText ruleId;
};
// AppendJSON of a view into a buffer that only ever grows, copying the encoding of a message or a
// rule id equal to the one memo remembers instead of escaping it again.
void AppendResultJSON(std::string& out, const ResultView& view, ResultMemo* memo);

// The report file's bytes: the compact JSON of the report followed by one newline. The records
// hold nothing that JSON cannot represent, so this cannot fail.
std::string EncodeReport(const SarifReport& report);

// Receives one run piece by piece: BeginRun once, then every rule, then every result, then EndRun.
class RunSink {
 public:
  virtual ~RunSink() = default;
  // The driver's name, version and organization; its Rules are not read (they follow through
  // AddRule).
  virtual void BeginRun(const Driver& driver) = 0;
  virtual void AddRule(Rule&& rule) = 0;
  // A rule given as a view; by default made into its record and added as one.
  virtual void AddRule(const RuleView& view) { AddRule(ToRule(view)); }
  // Gives the rule numbered rule (from 0, in the order the run's rules were added, as a view) the
  // security-severity and level of a view with these two texts in place of its own ("" leaves
  // the member out), and mark in place of the severity mark of its help when that has one
  // (MarkdownSource::SeverityMark). Only after the run's last rule and before its first result.
  virtual void SetRuleSeverity(std::size_t rule, std::string_view securityScore, std::string_view level,
                               std::string_view mark) = 0;
  virtual void AddResult(Result&& result) = 0;
  // A result given as a view; by default made into its record and added as one.
  virtual void AddResult(const ResultView& view) { AddResult(ToResult(view)); }
  virtual void EndRun() = 0;
};

// Streams a report into out: the report's opening on construction, each run as its pieces
// arrive, the closing and the newline on Finish. The runs' "rules" and "results" are always
// present arrays. The bytes equal EncodeReport of the same report.
//
// A rule's severity set after it was written (its severity members, and the mark in its help) is
// rewritten in place once the run's rules are complete, in one pass over the rules written after
// the first one changed: each of their bytes moves at most once. Only rules added as views can be
// changed so; rules added as records keep their own.
class ReportWriter final : public RunSink {
 public:
  ReportWriter(std::string& out, std::string_view schema, std::string_view version);

  void BeginRun(const Driver& driver) override;
  void AddRule(Rule&& rule) override;
  void AddRule(const RuleView& view) override;
  void SetRuleSeverity(std::size_t rule, std::string_view securityScore, std::string_view level,
                       std::string_view mark) override;
  void AddResult(Result&& result) override;
  void AddResult(const ResultView& view) override;
  void EndRun() override;
  // Closes the report; call once, after the last run.
  void Finish();

  // Where the members that carry a rule's severity sit in the buffer: the security-severity
  // member with its comma, [score, scoreEnd), and the default configuration with its comma,
  // [level, levelEnd); either span is empty when the member was left out. [mark, markEnd) is the
  // severity mark in the help's markdown; mark is npos when the help has none.
  struct RuleMarks {
    std::size_t score = 0, scoreEnd = 0, level = 0, levelEnd = 0;
    std::size_t mark = std::string::npos, markEnd = std::string::npos;
  };

 private:
  enum class Phase { BetweenRuns, Rules, Results };
  // A span of out_ to be replaced by editText_'s [from, from + length).
  struct Edit {
    std::size_t rule, at, end, from, length;
  };
  void CloseRules();
  void ApplyEdits();

  std::string& out_;
  std::string version_;
  Phase phase_ = Phase::BetweenRuns;
  bool anyRun_ = false;
  bool anyItem_ = false;
  ResultMemo resultMemo_;
  std::vector<RuleMarks> marks_;  // per rule of the run; a record's spans are npos
  std::vector<Edit> edits_;
  std::string editText_;
};

}  // namespace ostravel::sarif
