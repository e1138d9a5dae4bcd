// The per-rule and per-result work of the conversion: the help Markdown of composition rules
// (normal and grouped template) and the location fingerprint.
#include <benchmark/benchmark.h>

#include <string>

#include "issue/markdown.h"
#include "issue/utils.h"
#include "state/state.h"

namespace {

using namespace ostravel;

// Builds a vulnerability from i. Odd i gives "High" and an empty workaround; even i gives
// lowercase "critical" with a workaround. Name and CVE numbers grow with i.
state::Vulnerability Vuln(int i) {
  state::Vulnerability v;
  v.Name = "MRVA-2023-" + std::to_string(4100 + i);
  v.Title = "Prototype pollution through a crafted merge of nested objects";
  v.Description =
      "A remote attacker can add or change properties of Object.prototype through a crafted payload that is "
      "merged into a configuration object, which leads to denial of service or, with some gadgets, to code "
      "execution.\n\nThe merge function does not skip the keys `__proto__` and `constructor` when it copies "
      "nested values & arrays.";
  v.Severity = i % 2 ? "High" : "critical";
  v.CWEs = {"CWE-1321", "CWE-20"};
  v.AssociatedCVE = "CVE-2023-" + std::to_string(26100 + i);
  v.Solution = "Upgrade to 4.17.21 or later, which skips the dangerous keys.";
  v.Workaround = i % 2 ? "" : "Freeze Object.prototype at start-up.";
  return v;
}

// A transitive component as the derived-field pass leaves it.
const state::SCAIssue& Component() {
  // Built once, on the first call, inside a static initializer. Setup cost thus stays out of every
  // timed loop, and all benchmarks share the same component.
  static const state::SCAIssue c = [] {
    state::SCAIssue c;
    c.Name = "lodash";
    c.Version = "4.17.15";
    c.OriginID = "lodash/4.17.15";
    for (int i = 0; i < 3; ++i) c.Vulnerabilities.push_back(Vuln(i));
    c.ShortTerm = "4.17.21";
    c.LongTerm = "4.17.21";
    c.DirectDependencyShortTerm = "2.3.4";
    c.DirectDependencyLongTerm = "3.0.0";
    c.DirectDependencyOriginId = "@acme/ui-kit/2.3.1";
    c.MaxSeverity = "Critical";
    c.ComponentURL = "https://depwatch.example.com/components/npm/lodash/4.17.15";
    state::SARIFLocation loc;
    loc.FilePath = "web/package-lock.json";
    loc.StartLine = 1042;
    c.Locations.emplace_back(loc);
    // Two identical trees, each running from the direct dependency through one intermediate
    // package to the component itself.
    for (int t = 0; t < 2; ++t) {
      state::DependencyTreeMeta meta;
      for (const char* id : {"@acme/ui-kit/2.3.1", "@acme/forms/1.0.2", "lodash/4.17.15"}) {
        state::DependencyTree node;
        node.OriginId = id;
        meta.DependencyTree.emplace_back(std::move(node));
      }
      c.DependencyTrees.emplace_back(std::move(meta));
    }
    c.ArtifactId = "lodash";
    c.VersionId = "4.17.15";
    c.DirectDependencyArtifactId = "@acme/ui-kit";
    c.DirectDependencyVersionId = "2.3.1";
    return c;
  }();
  return c;
}

void BM_HelpMarkdown(benchmark::State& bs) {
  const state::SCAIssue& c = Component();
  size_t bytes = 0;
  for (auto _ : bs) {
    // Uses Vulnerabilities[0], the even case, so the text carries a "critical" severity and a
    // workaround.
    Result<std::string> md = issue::getHelpMarkdown("merrowick", c, c.Vulnerabilities[0]);
    // Sums output sizes, so the reported rate is Markdown bytes produced per second.
    bytes += md.value.size();
    benchmark::DoNotOptimize(md);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HelpMarkdown);

void BM_HelpMarkdownGrouped(benchmark::State& bs) {
  const state::SCAIssue& c = Component();
  size_t bytes = 0;
  for (auto _ : bs) {
    Result<std::string> md = issue::getHelpMarkdownGrouped("merrowick", c);
    bytes += md.value.size();
    benchmark::DoNotOptimize(md);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HelpMarkdownGrouped);

void BM_LocationFingerprint(benchmark::State& bs) {
  const std::string rule = "CVE-2023-26100 lodash 4.17.15: @acme/ui-kit 2.3.1";
  const std::string path = "services/frontend/web/package-lock.json";
  int64_t line = 1;
  for (auto _ : bs) {
    // The line number rises each iteration, so no two calls get the same input.
    std::string fp = issue::LocationFingerprint(rule, path, line++);
    benchmark::DoNotOptimize(fp);
  }
}
BENCHMARK(BM_LocationFingerprint);

}  // namespace

BENCHMARK_MAIN();
