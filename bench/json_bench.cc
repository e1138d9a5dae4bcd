// Decoding and indented encoding of a large state document, generated deterministically in
// memory: issue sets with composition components (vulnerabilities, CWEs, locations, dependency
// trees) and static-analysis issues with events.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/writer.h"
#include "state/state.h"

namespace {

using namespace ostravel;

// Linear congruential generator with the fixed seed 42 and no way to reseed it. Every Gen yields
// the same sequence, and Next returns the upper 31 bits of the state.
class Gen {
 public:
  uint64_t Next() {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed_ >> 33;
  }
  int Int(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  std::string Word() {
    // "<script>" and "&amp;" exercise HTML escaping, and two entries carry non-ASCII letters as
    // multi-byte text.
    static const char* const kWords[] = {"buffer", "overflow",  "input",   "<script>", "validation",
                                         "path",   "traversal", "déni",    "service",  "injection",
                                         "&amp;",  "crypto",    "weak",    "random",   "header",
                                         "cookie", "session",   "überlauf"};
    return kWords[Int(sizeof kWords / sizeof kWords[0])];
  }
  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      s += Word();
    }
    // One sentence in four gains a line break, quotes and a tab, all of which need escaping.
    if (Int(4) == 0) s += "\n\"quoted\"\tline";
    return s;
  }
  // The prefix followed by a number below 100000. Values may repeat across calls.
  std::string Id(const char* prefix) { return prefix + std::to_string(Next() % 100000); }

 private:
  uint64_t seed_ = 42;
};

// Every component has three vulnerabilities, two locations and two trees of three nodes. Its size
// thus varies only with the drawn texts and ids.
state::SCAIssue Component(Gen& g) {
  state::SCAIssue c;
  c.Name = g.Id("lib-");
  c.Version = "1." + std::to_string(g.Int(20)) + "." + std::to_string(g.Int(10));
  c.OriginID = "maven:org.example." + g.Id("g") + ":" + c.Name + ":" + c.Version;
  for (int v = 0; v < 3; ++v) {
    state::Vulnerability vuln;
    vuln.Name = g.Id("CVE-2024-");
    vuln.Title = g.Sentence(5);
    vuln.Description = g.Sentence(60);
    vuln.Severity = g.Int(2) ? "High" : "medium";
    vuln.CWEs = {g.Id("CWE-"), g.Id("CWE-")};
    vuln.AssociatedCVE = vuln.Name;
    vuln.Solution = g.Sentence(12);
    vuln.Workaround = g.Sentence(8);
    c.Vulnerabilities.push_back(std::move(vuln));
  }
  c.ShortTerm = "1.9.9";
  c.LongTerm = "2.0.0";
  c.IsDirect = g.Int(2) == 0;
  c.DirectDependencyOriginId = "maven:org.example:" + g.Id("direct-") + ":3.1";
  c.MaxSeverity = "High";
  c.ComponentURL = "https://components.example/" + c.Name;
  // Start lines in 1..500; both locations name pom.xml.
  for (int l = 0; l < 2; ++l) c.Locations.push_back(state::SARIFLocation{"pom.xml", g.Int(500) + 1});
  for (int t = 0; t < 2; ++t) {
    state::DependencyTreeMeta meta;
    for (int n = 0; n < 3; ++n) meta.DependencyTree.push_back(state::DependencyTree{g.Id("maven:a:b:")});
    c.DependencyTrees.push_back(std::move(meta));
  }
  return c;
}

// The 80-word description and four events give each static issue more text than a single
// vulnerability.
state::SASTIssue StaticIssue(Gen& g) {
  state::SASTIssue s;
  s.Key = g.Id("key-");
  s.Name = g.Sentence(3);
  s.LocalEffect = g.Sentence(10);
  s.ShortDescription = g.Sentence(8);
  s.Description = g.Sentence(80);
  s.Remediation = g.Sentence(30);
  s.IssueURL = "https://scanner.example/issue/" + s.Key;
  s.IssueTypeURL = "https://scanner.example/type/" + std::to_string(g.Int(90));
  s.CWE = g.Id("CWE-");
  s.Severity = "critical";
  s.Location = {"src/main/" + g.Id("File") + ".java", g.Int(3000)};
  for (int e = 0; e < 4; ++e) {
    s.Events.push_back(state::SASTEvent{g.Sentence(6), {"src/" + g.Id("f") + ".c", g.Int(900)}});
  }
  return s;
}

// Built once: 5 sets per section, with 1000 static issues per quarnel set and 600 components per
// merrowick set, 5000 and 3000 in all. Each round draws its static issues before its components
// from the one Gen.
const state::State& Document() {
  static const state::State doc = [] {
    Gen g;
    state::State st;
    auto& quarnel = st.Quarnel.Reports.SARIF.Issues.emplace();
    auto& merrowick = st.Merrowick.Reports.SARIF.Issues.emplace();
    for (int set = 0; set < 5; ++set) {
      state::SarifIssue sast{"scanner", "1.0", {}, {}};
      for (int i = 0; i < 1000; ++i) sast.SAST.push_back(StaticIssue(g));
      quarnel.push_back(std::move(sast));
      state::SarifIssue sca{"composer", "2.3", {}, {}};
      for (int i = 0; i < 600; ++i) sca.SCA.push_back(Component(g));
      merrowick.push_back(std::move(sca));
    }
    st.Quarnel.Reports.SARIF.File.Path = "quarnel.sarif";
    st.Merrowick.Reports.SARIF.GroupSCAIssues = true;
    st.Adapter.Home = "/opt/adapter";
    return st;
  }();
  return doc;
}

const std::string& IndentedText() {
  static const std::string text = [] {
    // Marshalled once, with indentation and HTML escaping. A failure aborts, since the decode
    // benchmark has no input without it.
    Result<std::string> r = json::Marshal(Document(), {.indent = true, .escape_html = true});
    if (r.err) std::abort();
    return r.value;
  }();
  return text;
}

void BM_UnmarshalState(benchmark::State& bs) {
  const std::string& text = IndentedText();
  for (auto _ : bs) {
    state::State st;
    // A true result marks failure, so the run is reported as an error instead of timing a partial
    // decode.
    if (json::Unmarshal(text, st)) bs.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(st);
  }
  // Throughput counts the whole document once per iteration.
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) * static_cast<int64_t>(text.size()));
  bs.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_UnmarshalState)->Unit(benchmark::kMillisecond);

void BM_EncodeStateIndented(benchmark::State& bs) {
  const state::State& doc = Document();
  size_t size = 0;
  for (auto _ : bs) {
    // A fresh string each iteration, so growing the output buffer is part of the measured cost.
    std::string out;
    json::Writer w(out, {.indent = true, .escape_html = true});
    if (json::Encode(w, doc)) bs.SkipWithError("encoding failed");
    // Every iteration encodes the same document, so the last size stands for all of them.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_EncodeStateIndented)->Unit(benchmark::kMillisecond);

// Report strings: help texts in Markdown (many line breaks, a few letters beyond ASCII) escaped
// without the HTML rule, as the reports write them.
void BM_EscapeHelpTexts(benchmark::State& bs) {
  // Inputs are built before timing: 200 tables, each with a header and 8 rows of a sentence and a
  // linked id.
  std::vector<std::string> texts;
  Gen g;
  for (int i = 0; i < 200; ++i) {
    std::string t = "\n## Upgrade Guidance\n\n| **Affected** | **Short** |\n| :--- | :--- |\n";
    for (int line = 0; line < 8; ++line)
      t += "| " + g.Sentence(6) + " | [" + g.Id("CVE-") + "](https://x/" + g.Id("") + ") |\n";
    texts.push_back(std::move(t));
  }
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  // Declared outside the loop and cleared each time, so every iteration appends into the same
  // string object.
  std::string out;
  for (auto _ : bs) {
    out.clear();
    for (const std::string& t : texts) json::AppendString(out, t, /*escape_html=*/false);
    benchmark::DoNotOptimize(out);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EscapeHelpTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
