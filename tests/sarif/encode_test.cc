/*
 * Checks the SARIF encoder byte for byte: AppendJSON on single records and views, EncodeReport on
 * whole reports, and ReportWriter, which streams a report into a string the caller owns. Helpers
 * build example rules, results and runs. Most tests build the same content twice, once as records
 * and once as views or streamed writer calls, and require identical bytes. A writer takes
 * BeginRun, then AddRule and AddResult calls, an optional EndRun, and finally Finish. It also
 * accepts SetRuleSeverity for an already written rule, given by its index within the run. Two
 * MarkdownSource test classes supply help markdown that either carries a severity mark, or is
 * built in pieces and may fail.
 */
#include "sarif/encode.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "json/writer.h"

namespace ostravel::sarif {
namespace {

// Appends into an empty string, so the result holds exactly the bytes of this one value.
template <class T>
std::string JSON(const T& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

// A report with one run holding item, handed to the writer as a rule or a result.
template <class T>
std::string OneItemReport(const T& item) {
  std::string out;
  // Schema "s" and version "2.1.0" are fixed, so reports built from a view and from its record
  // share the same envelope and differ only in the item.
  ReportWriter w(out, "s", "2.1.0");
  w.BeginRun(Driver{});
  // Chosen at compile time: rule types go to AddRule and everything else to AddResult, each handed
  // a fresh T built from item.
  if constexpr (std::is_same_v<T, RuleView> || std::is_same_v<T, Rule>) {
    w.AddRule(T(item));
  } else {
    w.AddResult(T(item));
  }
  // No EndRun is called; Finish alone must close the open run.
  w.Finish();
  return out;
}

// Builds a location whose artifact map holds only "uri" and whose region holds only "startLine",
// each given as is.
Location At(std::string uri, int64_t line) {
  Location l;
  l.PhysicalLocation.ArtifactLocation = TextMap::Of("uri", std::move(uri));
  l.PhysicalLocation.Region = IntMap::Of("startLine", line);
  return l;
}

// Sets every rule member, so the expected JSON in OneLineExamples shows which members keep record
// order and which are sorted.
Rule ExampleRule() {
  Rule r;
  r.Id = "R1";
  r.ShortDescription = TextMap::Of("text", "a");
  r.FullDescription = TextMap::Of("text", "b");
  // Put in the opposite order of the output: the encoder sorts.
  r.Help.Set("text", "c");
  r.Help.Set("markdown", "## d\n<e> & f");
  // Properties mix a list-valued key with a text-valued key; in the output "security-severity"
  // comes before "tags" because map keys are sorted.
  r.Properties.Set("tags", std::optional<std::vector<std::string>>({"security", "x"}));
  r.Properties.Set("security-severity", std::string("6.8"));
  r.DefaultConfiguration = TextMap::Of("level", "warning");
  return r;
}

// Carries one location, one fingerprint pair and one code flow of one thread flow of one step
// whose location has its own message, so every nested level appears in the output.
Result ExampleResult() {
  Result r;
  r.Message = TextMap::Of("text", "g");
  r.Locations = std::vector<Location>{At("src/a.c", 12)};
  r.RuleId = "R1";
  r.PartialFingerprints = TextMap::Of("k", "v");
  ThreadFlowLocation step{At("src/a.c", 3)};
  step.Location.Message = TextMap::Of("text", "h");
  ThreadFlow flow;
  flow.Locations = std::vector<ThreadFlowLocation>{step};
  CodeFlow codeFlow;
  codeFlow.ThreadFlows = std::vector<ThreadFlow>{flow};
  r.CodeFlows = std::vector<CodeFlow>{codeFlow};
  return r;
}

// Rules and results are emplaced as empty vectors so they encode as [] rather than null.
sarif::Run EmptyRun(std::string name, std::string version) {
  sarif::Run run;
  run.Tool.Driver.Name = std::move(name);
  run.Tool.Driver.Version = std::move(version);
  run.Tool.Driver.Organization = "Tavrelon";
  run.Tool.Driver.Rules.emplace();
  run.Results.emplace();
  return run;
}

// Record members keep a fixed order (tool before results; name, version, organization, rules),
// while map members such as help and properties come out sorted.
TEST(EncodeTest, OneLineExamples) {
  EXPECT_EQ(JSON(EmptyRun("scanner", "1.0")),
            R"({"tool":{"driver":{"name":"scanner","version":"1.0","organization":"Tavrelon","rules":[]}},)"
            R"("results":[]})");
  // Empty name and version are left out entirely, but organization and the empty rules list stay.
  EXPECT_EQ(JSON(EmptyRun("", "")),
            R"({"tool":{"driver":{"organization":"Tavrelon","rules":[]}},"results":[]})");
  EXPECT_EQ(JSON(ExampleRule()),
            R"({"id":"R1","shortDescription":{"text":"a"},"fullDescription":{"text":"b"},)"
            R"("help":{"markdown":"## d\n<e> & f","text":"c"},)"
            R"("properties":{"security-severity":"6.8","tags":["security","x"]},)"
            R"("defaultConfiguration":{"level":"warning"}})");
  EXPECT_EQ(
      JSON(ExampleResult()),
      R"({"message":{"text":"g"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/a.c"},)"
      R"("region":{"startLine":12}}}],"ruleId":"R1","partialFingerprints":{"k":"v"},)"
      R"("codeFlows":[{"threadFlows":[{"locations":[{"location":{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"src/a.c"},"region":{"startLine":3}},"message":{"text":"h"}}}]}]}]})");
}

TEST(EncodeTest, EmptyAndAbsentMembers) {
  Result noFlows = ExampleResult();
  // Codes flows still present but emptied are dropped entirely, unlike message or locations below.
  noFlows.CodeFlows->clear();
  EXPECT_EQ(
      JSON(noFlows),
      R"({"message":{"text":"g"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/a.c"},)"
      R"("region":{"startLine":12}}}],"ruleId":"R1","partialFingerprints":{"k":"v"}})");

  // A location with nothing set still writes physicalLocation, and its absent artifact location
  // becomes null.
  EXPECT_EQ(JSON(ThreadFlowLocation{}), R"({"location":{"physicalLocation":{"artifactLocation":null}}})");
  // Code flows and thread flows with no entries collapse to {}.
  EXPECT_EQ(JSON(CodeFlow{}), "{}");
  EXPECT_EQ(JSON(ThreadFlow{std::vector<ThreadFlowLocation>{}}), "{}");

  // Members that are never left out: null when absent, {} / [] / "" when present and empty.
  Result bare;
  EXPECT_EQ(JSON(bare), R"({"message":null,"locations":null,"ruleId":"","partialFingerprints":null})");
  bare.Message.MakePresent();
  bare.Locations.emplace();
  // Level is written first and only when non-empty.
  bare.Level = "note";
  EXPECT_EQ(JSON(bare),
            R"({"level":"note","message":{},"locations":[],"ruleId":"","partialFingerprints":null})");

  // Left out when empty: help URI, properties, default configuration, region, location message.
  Rule rule;
  rule.Properties.MakePresent();
  rule.DefaultConfiguration.MakePresent();
  // Properties and default configuration were made present but hold nothing, and are still left
  // out.
  EXPECT_EQ(JSON(rule), R"({"id":"","shortDescription":null,"fullDescription":null,"help":null})");
  rule.HelpURI = "u";
  // A key set to an absent list makes properties non-empty, so it appears, with "tags":null.
  rule.Properties.Set("tags", std::optional<std::vector<std::string>>());
  EXPECT_EQ(JSON(rule),
            R"({"id":"","shortDescription":null,"fullDescription":null,"help":null,"helpUri":"u",)"
            R"("properties":{"tags":null}})");

  Location withEmptyMessage = At("", 0);
  withEmptyMessage.Message.MakePresent();
  // The present but empty message is left out, while startLine 0 is still written because the
  // record carries the region as given.
  EXPECT_EQ(JSON(withEmptyMessage),
            R"({"physicalLocation":{"artifactLocation":{"uri":""},"region":{"startLine":0}}})");
  Location emptyRegion = At("u", 1);
  emptyRegion.PhysicalLocation.Region = IntMap();
  // Made present after being replaced by an empty map, the region still has no entries, so it is
  // left out.
  emptyRegion.PhysicalLocation.Region.MakePresent();
  EXPECT_EQ(JSON(emptyRegion), R"({"physicalLocation":{"artifactLocation":{"uri":"u"}}})");

  Driver driver;
  // A default driver writes only "rules":null; its empty texts are left out.
  EXPECT_EQ(JSON(driver), R"({"rules":null})");
}

TEST(EncodeTest, TextsAndNumbers) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"<e> & f/", R"("<e> & f/")"},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\x01\x08\x0c\x1f\x7f", 5), "\"\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"x\xffy", R"("x\ufffdy")"},
      {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
  };
  // Each text goes in as the uri, so it passes through value escaping inside a known frame.
  for (const Case& c : cases) {
    Location l = At(c.in, 1);
    EXPECT_EQ(JSON(l), R"({"physicalLocation":{"artifactLocation":{"uri":)" + c.want +
                           R"(},"region":{"startLine":1}}})")
        << c.in;
  }
  // Negative lines are written as given by records; only views drop lines below 1.
  EXPECT_EQ(JSON(At("f", -7)),
            R"({"physicalLocation":{"artifactLocation":{"uri":"f"},"region":{"startLine":-7}}})");
  // INT64_MIN must print in full, so the encoder cannot get its digits by negating the value.
  EXPECT_EQ(
      JSON(At("f", INT64_MIN)),
      R"({"physicalLocation":{"artifactLocation":{"uri":"f"},"region":{"startLine":-9223372036854775808}}})");

  // Keys are escaped like any text and sorted by bytes.
  Location keys;
  keys.PhysicalLocation.ArtifactLocation.Set("b", "2");
  keys.PhysicalLocation.ArtifactLocation.Set("a<\"", "1");
  keys.PhysicalLocation.ArtifactLocation.Set("B", "0");
  keys.PhysicalLocation.ArtifactLocation.Set("b", "3");  // replaces
  // "B" sorts before "a<\"" because uppercase letters have lower byte values; the second Set of
  // "b" leaves one key holding "3".
  EXPECT_EQ(JSON(keys), R"({"physicalLocation":{"artifactLocation":{"B":"0","a<\"":"1","b":"3"}}})");
}

// Two runs: the first holds two rules differing only in id and two identical results, the second
// is empty apart from its driver.
SarifReport ExampleReport() {
  SarifReport report;
  report.Schema = "https://schema.test/sarif-schema-2.1.0.json";
  report.Version = "2.1.0";
  sarif::Run run = EmptyRun("scanner", "1.0");
  run.Tool.Driver.Rules->push_back(ExampleRule());
  Rule second = ExampleRule();
  second.Id = "R2";
  run.Tool.Driver.Rules->push_back(second);
  run.Results->push_back(ExampleResult());
  run.Results->push_back(ExampleResult());
  report.Runs = std::vector<sarif::Run>{run, EmptyRun("", "")};
  return report;
}

// Top-level keys come out sorted: "$schema" before "runs" before "version".
TEST(EncodeTest, WholeReport) {
  SarifReport report;
  report.Schema = "s";
  report.Version = "2.1.0";
  // Runs never set encode as null, and EncodeReport ends its output with one newline.
  EXPECT_EQ(EncodeReport(report), "{\"$schema\":\"s\",\"runs\":null,\"version\":\"2.1.0\"}\n");
  report.Runs = std::vector<sarif::Run>{EmptyRun("n", "")};
  EXPECT_EQ(
      EncodeReport(report),
      "{\"$schema\":\"s\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"n\",\"organization\":\"Tavrelon\","
      "\"rules\":[]}},\"results\":[]}],\"version\":\"2.1.0\"}\n");

  const std::string full = EncodeReport(ExampleReport());
  // The only newline is the final one, so the report is written without indentation.
  EXPECT_EQ(full.find('\n'), full.size() - 1);
  // EncodeReport is AppendJSON of the report plus "\n".
  EXPECT_EQ(full, JSON(ExampleReport()) + "\n");
}

// Streaming gives the same bytes as encoding the records, however the runs are shaped.
TEST(EncodeTest, ReportWriterMatchesEncodeReport) {
  SarifReport report = ExampleReport();
  // The writer appends after what the string already holds, so the prefix must survive.
  std::string out = "prefix kept:";
  ReportWriter writer(out, report.Schema, report.Version);
  for (const sarif::Run& run : *report.Runs) {
    writer.BeginRun(run.Tool.Driver);
    // Each rule and result is copied out of the report and moved into the writer, leaving the
    // report intact for EncodeReport.
    for (Rule rule : *run.Tool.Driver.Rules) writer.AddRule(std::move(rule));
    for (Result result : *run.Results) writer.AddResult(std::move(result));
    writer.EndRun();
  }
  writer.Finish();
  EXPECT_EQ(out, "prefix kept:" + EncodeReport(report));

  // A run with rules and no results, and a report with no run at all.
  sarif::Run rulesOnly = EmptyRun("a", "b");
  // The record keeps its emplaced empty results, so the writer, never given a result, must still
  // write "results":[].
  rulesOnly.Tool.Driver.Rules->push_back(ExampleRule());
  report.Runs = std::vector<sarif::Run>{rulesOnly};
  out.clear();
  ReportWriter second(out, report.Schema, report.Version);
  second.BeginRun(rulesOnly.Tool.Driver);
  second.AddRule(ExampleRule());
  second.EndRun();
  second.Finish();
  EXPECT_EQ(out, EncodeReport(report));

  // Runs present but empty, unlike absent runs, which encode as null.
  report.Runs = std::vector<sarif::Run>{};
  out.clear();
  ReportWriter none(out, report.Schema, report.Version);
  // Finish with no BeginRun must give the same bytes as a report with an empty run list.
  none.Finish();
  EXPECT_EQ(out, EncodeReport(report));
}

}  // namespace
}  // namespace ostravel::sarif

namespace ostravel::sarif {
namespace {

// A view and its record encode to the same bytes, also through the report writer.
TEST(EncodeTest, ResultViewMatchesItsRecord) {
  // Each step is message, uri, line; the lines include 0 and -1, which drop the region, and 1,
  // which keeps it.
  const std::vector<FlowStepView> steps = {
      {"read <id>", "a/b.java", 3}, {"", "", 0}, {"x\n\"y\"", "c", -1}, {"first", "d", 1}};
  // Fields are message, uri, line, rule id, fingerprint key, fingerprint value, flow steps and
  // level; the views cover empty texts, invalid bytes, negative and extreme lines, and step
  // subsets.
  const std::vector<ResultView> views = {
      {"[See in T](u)\n\nd & <e>", "src/x.go", 42, "R1", "ruleIdLocationHash/v1", "ab12", steps, "note"},
      {"", "", 0, "", "ruleIdLocationHash/v1", "", {}, ""},
      {"\xff bad \u2028", "p\\q", -7, "cve-1 lib 1.0: g", "k", "f", std::span(steps).first(1), "error"},
      {"m", "e", 1, "R", "k", "f", std::span(steps).subspan(1), ""},
      {"m", "e", INT64_MIN, "R", "k", "f", {}, ""},
  };
  // Each view is compared both alone and inside a streamed one-item report against its ToResult
  // record.
  for (const ResultView& view : views) {
    EXPECT_EQ(JSON(view), JSON(ToResult(view)));
    EXPECT_EQ(OneItemReport(view), OneItemReport(ToResult(view)));
  }
  // SARIF counts lines from 1: a lower start line leaves out the region, and only the region.
  EXPECT_EQ(JSON(views[3]),
            R"({"message":{"text":"m"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"e"},)"
            R"("region":{"startLine":1}}}],"ruleId":"R","partialFingerprints":{"k":"f"},"codeFlows":[{)"
            R"("threadFlows":[{"locations":[{"location":{"physicalLocation":{"artifactLocation":{"uri":""}},)"
            R"("message":{"text":""}}},{"location":{"physicalLocation":{"artifactLocation":{"uri":"c"}},)"
            R"("message":{"text":"x\n\"y\""}}},{"location":{"physicalLocation":{"artifactLocation":)"
            R"({"uri":"d"},"region":{"startLine":1}},"message":{"text":"first"}}}]}]}]})");
  // With no steps there is no codeFlows member, and INT64_MIN drops the region as any line below 1
  // does.
  EXPECT_EQ(JSON(views[4]),
            R"({"message":{"text":"m"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"e"}}}],)"
            R"("ruleId":"R","partialFingerprints":{"k":"f"}})");
  // A level of its own comes first.
  EXPECT_EQ(JSON(views[2]).substr(0, 35), R"({"level":"error","message":{"text":)");
}

// Results in a row with equal messages (also from one buffer rewritten between them) encode as
// their records do.
// Messages and rule ids repeated, alone or together, and changing back and forth.
TEST(EncodeTest, ResultsSharingMessagesMatchTheirRecords) {
  // The same text reaches the writer from two buffers, and one buffer later holds other text, so
  // output that depended on where a view's bytes live rather than what they are would differ from
  // the records.
  std::string buffer = "shared \"text\"\n";
  const std::string same = buffer;
  std::string streamed, recorded;
  // One writer takes views and the other takes the matching records, both in the same order.
  ReportWriter w(streamed, "s", "2.1.0"), r(recorded, "s", "2.1.0");
  w.BeginRun(Driver{});
  r.BeginRun(Driver{});
  auto add = [&](std::string_view message, std::string_view rule = "R") {
    const ResultView view{message, "a.go", 1, rule, "k", "f", {}, ""};
    w.AddResult(view);
    r.AddResult(ToResult(view));
  };
  add(buffer);
  add(same);
  add(buffer, "R \"1\"\t");
  add(same, "R \"1\"\t");
  // Rewritten in place between calls, so a view built afterwards points at the same storage with
  // other bytes.
  buffer = "other <text>";
  add(buffer, "R \"1\"\t");
  add(buffer);
  buffer = "shared \"text\"\n";
  add(buffer);
  // Empty messages and empty rule ids repeated in a row, then an empty message with the default
  // rule id.
  add("", "");
  add("", "");
  add("");
  w.Finish();
  r.Finish();
  EXPECT_EQ(streamed, recorded);
}

// A help whose text holds a severity mark between texts that escape to more bytes, so that the
// mark's place in the escaped text differs from its place in the plain one.
class Marked final : public MarkdownSource {
 public:
  // Keeps only a view of mark, so the marked text must outlive this object.
  explicit Marked(std::string_view mark) : mark_(mark) {}
  // Plain text: the 7-byte prefix "## \"A\"\n", then the mark, then the tail.
  bool Append(std::string& out) const override {
    out += "## \"A\"\n";
    return Done(out, "\t<b> end");
  }
  // The escaped prefix takes 10 bytes (quote and newline each grow by one), so the mark lands 3
  // bytes later than in Append.
  bool AppendEscaped(std::string& out) const override {
    json::AppendEscaped(out, "## \"A\"\n", false);
    return Done(out, "\\t<b> end");
  }
  // Returns the span recorded by the latest Append or AppendEscaped call.
  MarkSpan SeverityMark() const override { return span_; }

 private:
  // The offset is out.size() before the mark, measured from the start of the whole output string,
  // not from where this call began.
  bool Done(std::string& out, std::string_view tail) const {
    span_ = {out.size(), mark_.size()};
    out.append(mark_);
    out.append(tail);
    return true;
  }
  std::string_view mark_;
  // Mutable because the const Append overrides must record where the mark went.
  mutable MarkSpan span_;
};

// Severities set after their rules were written (in any order, some more than once, some to ""
// and some on rules added as records, which keep theirs), with the marks of helps that hold one,
// give the bytes of the records with the same settings, in runs with and without results.
TEST(EncodeTest, RuleSeveritiesSetLaterMatchTheirRecords) {
  // Fixed seed, so a failing round number reproduces the same inputs.
  std::mt19937 random(21);
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  const std::vector<std::string_view> scores = {"", "9.8", "3.8", "0.0", "x\"\\y", "a much longer score"};
  const std::vector<std::string_view> levels = {"", "error", "warning", "note", "<&>\t"};
  const std::vector<std::string_view> texts = {"", "d", "a \"quoted\" text\n", "\xff\x01 <b>"};
  const std::vector<std::string_view> tags = {"security", "external/cwe/cwe-79"};
  const std::vector<std::string_view> marks = {"", ":red_circle:", ":large_blue_circle:"};
  const Marked blue(marks[2]), none(marks[0]);
  // Helps are no source, a source with a mark, and a source whose mark is empty.
  const std::vector<const MarkdownSource*> helps = {nullptr, &blue, &none};
  for (int round = 0; round < 500; ++round) {
    // Aggregate order is schema, runs, version; runs start as an empty vector so the records match
    // a writer that adds runs one by one.
    SarifReport report{"s", std::vector<sarif::Run>{}, "2.1.0"};
    std::string streamed = "kept before:";
    ReportWriter writer(streamed, report.Schema, report.Version);
    // One or two runs per round.
    const int runs = 1 + static_cast<int>(random() % 2);
    for (int r = 0; r < runs; ++r) {
      sarif::Run& run = report.Runs->emplace_back(EmptyRun("d", ""));
      writer.BeginRun(run.Tool.Driver);
      const std::size_t count = random() % 10;
      std::vector<std::string> ids;
      std::vector<bool> asRecord;
      std::vector<MarkSpan> spans;
      // Ids are the indices as text, so index i passed to SetRuleSeverity names rule ids[i].
      for (std::size_t i = 0; i < count; ++i) ids.push_back(std::to_string(i));
      for (std::size_t i = 0; i < count; ++i) {
        const RuleView view{ids[i],      pick(texts),  pick(texts),  pick(texts),
                            pick(helps), pick(scores), pick(levels), std::span(tags).first(random() % 3)};
        // Each record gets its own span slot, index-aligned with the rules, which ToRule fills
        // with the help's mark position.
        run.Tool.Driver.Rules->push_back(ToRule(view, &spans.emplace_back()));
        // About one rule in six goes to the writer as a record rather than as a view.
        asRecord.push_back(random() % 6 == 0);
        if (asRecord.back()) {
          writer.AddRule(ToRule(view));
        } else {
          writer.AddRule(view);
        }
      }
      for (std::size_t n = count == 0 ? 0 : random() % (count + 2); n > 0; --n) {
        const std::size_t i = random() % count;
        const std::string_view score = pick(scores), level = pick(levels), mark = pick(marks);
        if (!asRecord[i]) SetRuleSeverity((*run.Tool.Driver.Rules)[i], score, level, &spans[i], mark);
        // The writer is told of every update, including those for rules it took as records, whose
        // recorded settings must stay as written.
        writer.SetRuleSeverity(i, score, level, mark);
      }
      // Zero to two results, all naming rule "0", sometimes in runs whose rules the updates
      // touched.
      for (std::size_t n = random() % 3; n > 0; --n) {
        const ResultView view{pick(texts), "a.go", 1, "0", "k", "f", {}, pick(levels)};
        run.Results->push_back(ToResult(view));
        writer.AddResult(view);
      }
      // EndRun is skipped half the time, so BeginRun of the next run or Finish must close the open
      // run.
      if (random() % 2 == 0) writer.EndRun();
    }
    writer.Finish();
    ASSERT_EQ(streamed, "kept before:" + EncodeReport(report)) << "round " << round;
  }
}

// A text made in pieces, or failing after a first piece.
class Pieces final : public MarkdownSource {
 public:
  // Keeps views of the pieces, so their storage must outlive the object.
  Pieces(std::vector<std::string_view> pieces, bool fails) : pieces_(std::move(pieces)), fails_(fails) {}
  bool Append(std::string& out) const override {
    for (std::string_view p : pieces_) out.append(p);
    // Every piece is written before failure is reported, so output after a failure still holds the
    // partial text.
    return !fails_;
  }
  bool AppendEscaped(std::string& out) const override {
    // Escapes each piece on its own; the result must equal escaping the joined text.
    for (std::string_view p : pieces_) json::AppendEscaped(out, p, false);
    return !fails_;
  }

 private:
  std::vector<std::string_view> pieces_;
  bool fails_;
};

// A rule view and its record encode to the same bytes, with the markdown given whole, made in
// pieces (escaped piece by piece) or failing part way (then "").
TEST(EncodeTest, RuleViewMatchesItsRecord) {
  // Includes an empty piece, and pieces with quotes, backslash, a control byte and an invalid
  // byte.
  const Pieces made({"## A <b>\n", "", "\"q\" \xe2\x80\xa8 \\ \x01", "\xff end"}, false);
  const Pieces failing({"half written"}, true);
  const std::vector<std::string_view> tags = {"security", "external/cwe/cwe-79", "x\"y"};
  std::vector<RuleView> views(6);
  views[0] = {"CVE-1 lib 1.0", "Direct Dependency: lib 1.0 (CVE-1)",
              "d & <e>\n",     "## whole\n",
              nullptr,         "9.8",
              "error",         tags};
  // Help markdown here comes from the piecewise source; the fourth field is empty.
  views[1] = {"r2", "s", "", "", &made, "", "", {}};
  // Help markdown comes from a failing source, so the fourth field's text does not appear.
  views[2] = {"r3", "", "\xff", "ignored", &failing, "1.0", "note", std::span(tags).first(1)};
  // All fields empty, with no tags and no help source.
  views[3] = {};
  views[4] = {"r5", "", "", "", nullptr, "0.0", "", tags};
  views[5] = {"r6", "", "", "", nullptr, "", "warning", tags};
  for (const RuleView& view : views) {
    EXPECT_EQ(JSON(view), JSON(ToRule(view)));
    EXPECT_EQ(OneItemReport(view), OneItemReport(ToRule(view)));
  }
  // An empty level or score leaves out its member (and an empty default configuration), never
  // the tags.
  const std::string head = R"({"id":"","shortDescription":{"text":""},"fullDescription":{"text":""},)"
                           R"("help":{"markdown":"","text":""},"properties":{)";
  // Even with no tags given, "tags":[] is written, and nothing follows properties because the
  // level is empty.
  EXPECT_EQ(JSON(views[3]), head + R"("tags":[]}})");
  // A score of "0.0" is kept, since only an empty score is left out; the empty level drops
  // defaultConfiguration.
  EXPECT_EQ(JSON(views[4]).substr(JSON(views[4]).find("\"properties\"")),
            R"("properties":{"security-severity":"0.0","tags":["security","external/cwe/cwe-79","x\"y"]}})");
  EXPECT_EQ(JSON(views[5]).substr(JSON(views[5]).find("\"properties\"")),
            R"("properties":{"tags":["security","external/cwe/cwe-79","x\"y"]},)"
            R"("defaultConfiguration":{"level":"warning"}})");
  // The record's markdown is the raw pieces joined, with no escaping.
  EXPECT_EQ(*ToRule(views[1]).Help.Find("markdown"), "## A <b>\n\"q\" \xe2\x80\xa8 \\ \x01\xff end");
  // The failing source yields "" rather than the half-written "half written".
  EXPECT_EQ(*ToRule(views[2]).Help.Find("markdown"), "");
}

}  // namespace
}  // namespace ostravel::sarif
