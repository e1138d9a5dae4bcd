// The state record: field descriptions as the model walk sees them, and the document round trip
// of its members.
#include "state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "json/codec.h"
#include "json/writer.h"
#include "sdk/typemeta.h"

namespace ostravel::state {
namespace {

using sdk::FieldDescription;

// "Record.Field" -> description, for every described field; every other field has none.
const std::map<std::string, std::string>& WantDescriptions() {
  // 48 entries, keyed by the record text without its package prefix, a dot, and the field name.
  static const std::map<std::string, std::string> want = {
      {"SarifData.Issues", "Custom type resource that can contain issue data for SARIF report generation"},
      {"SarifData.GroupSCAIssues",
       "Flag to enable/disable Component-Version grouping for SCA Issues in SARIF report rules section"},
      {"FileData.Path", "File path where SARIF report should be created"},
      {"Adapter.Home", "Home directory of the adapter"},
      {"SarifIssue.ToolName", "Name of the tool that generated the SARIF report"},
      {"SarifIssue.ToolVersion", "Version of the tool that generated the SARIF report"},
      {"SarifIssue.SAST", "List of SAST issues"},
      {"SarifIssue.SCA", "List of SCA issues"},
      {"SASTIssue.Key", "Key of the SAST issue"},
      {"SASTIssue.Name", "Name of the SAST issue"},
      {"SASTIssue.LocalEffect", "Local effect of the SAST issue"},
      {"SASTIssue.ShortDescription", "Short description of the SAST issue"},
      {"SASTIssue.Description", "Description of the SAST issue"},
      {"SASTIssue.Remediation", "Remediation for the SAST issue"},
      {"SASTIssue.IssueURL", "URL of the SAST issue"},
      {"SASTIssue.IssueTypeURL", "Issue type URL of the SAST issue"},
      {"SASTIssue.CWE", "CWE associated with the SAST issue"},
      {"SASTIssue.Severity", "Severity of the SAST issue"},
      {"SASTIssue.Location", "SARIF location of the SAST issue"},
      {"SASTIssue.Events", "List of SAST events"},
      {"SASTEvent.Description", "Description of the SAST event"},
      {"SASTEvent.Location", "Location of the SAST event"},
      {"SARIFLocation.FilePath", "File path of the SARIF issue"},
      {"SARIFLocation.StartLine", "Start line of the SARIF issue"},
      {"SCAIssue.Name", "Name of the SCA component"},
      {"SCAIssue.Version", "Version of the SCA component"},
      {"SCAIssue.OriginID", "Origin ID of the SCA component"},
      {"SCAIssue.Vulnerabilities", "List of vulnerabilities associated with the SCA component"},
      {"SCAIssue.ShortTerm", "Short term upgrade guidance associated with the SCA component"},
      {"SCAIssue.LongTerm", "Long term upgrade guidance associated with the SCA component"},
      {"SCAIssue.IsDirect", "Flag to indicate if the SCA component is a direct dependency"},
      {"SCAIssue.DirectDependencyShortTerm",
       "Short term upgrade guidance associated with the direct dependency of the SCA component"},
      {"SCAIssue.DirectDependencyLongTerm",
       "Long term upgrade guidance associated with the direct dependency of the SCA component"},
      {"SCAIssue.DirectDependencyOriginId", "Origin ID of the direct dependency of the SCA component"},
      {"SCAIssue.MaxSeverity", "Maximum severity of the vulnerabilities associated with the SCA component"},
      {"SCAIssue.ComponentURL", "URL of the SCA component"},
      {"SCAIssue.Locations", "List of SARIF locations associated with the SCA component"},
      {"SCAIssue.DependencyTrees", "List of dependency tree associated with the SCA component"},
      {"Vulnerability.Name", "Name of the vulnerability"},
      {"Vulnerability.Title", "Title of the vulnerability"},
      {"Vulnerability.Description", "Description of the vulnerability"},
      {"Vulnerability.Severity", "Severity of the vulnerability"},
      {"Vulnerability.CWEs", "List of CWEs associated with the vulnerability"},
      {"Vulnerability.AssociatedCVE", "CVE associated with the vulnerability"},
      {"Vulnerability.Solution", "Solution for the vulnerability"},
      {"Vulnerability.Workaround", "Workaround for the vulnerability"},
      {"DependencyTreeMeta.DependencyTree", "Dependency tree of a component-version pair"},
      {"DependencyTree.OriginId", "Origin ID of the dependency tree"},
  };
  return want;
}

// Walks every type reachable from State and collects only WellFormed descriptions, so the map
// holds exactly the described fields.
TEST(StateDescriptions, EveryFieldOfTheTable) {
  std::map<std::string, std::string> got;
  std::set<const sdk::TypeMeta*> seen;
  std::vector<const sdk::TypeMeta*> todo = {sdk::TypeOf<State>()};
  while (!todo.empty()) {
    const sdk::TypeMeta* t = todo.back();
    todo.pop_back();
    // Elem is pushed on every type, even when it is null, so nulls must be dropped here.
    if (t == nullptr || !seen.insert(t).second) continue;
    todo.push_back(t->Elem);
    for (const sdk::FieldMeta& f : t->Fields) {
      todo.push_back(f.Type);
      // The text after the first '.' is used: "state.SASTIssue" with field Key gives
      // "SASTIssue.Key". A text with no '.' gives npos, and npos + 1 wraps to 0, keeping the whole
      // text.
      const std::string key = t->Text.substr(t->Text.find('.') + 1) + "." + f.Name;
      if (f.Description.shape() == FieldDescription::Shape::WellFormed) {
        got[key] = f.Description.text();
      } else {
        // Any describer of the wrong shape fails here; a field must be either well described or
        // not described at all.
        EXPECT_EQ(f.Description.shape(), FieldDescription::Shape::None) << key;
      }
    }
  }
  // The size is checked apart from the contents, so a count change reads plainly before the long
  // map diff.
  EXPECT_EQ(got.size(), 48u);
  EXPECT_EQ(got, WantDescriptions());
}

TEST(StateDescriptions, ExtraOperationOfSCAIssue) {
  // No field is named DependencyTree in SCAIssue, so the table never asks for this one.
  EXPECT_EQ(SCAIssue{}.DependencyTreeDesc(), SCAIssue{}.DependencyTreesDesc());
  // Both describers give the same text, the one listed for SCAIssue.DependencyTrees.
  EXPECT_EQ(SCAIssue{}.DependencyTreeDesc(), "List of dependency tree associated with the SCA component");
}

// Compact output without indentation and with HTML escaping on; Encode yields no error on success,
// hence EXPECT_FALSE.
std::string EncodeCompact(const State& s) {
  std::string out;
  json::Writer w(out, json::WriterOptions{.indent = false, .escape_html = true});
  EXPECT_FALSE(json::Encode(w, s));
  return out;
}

TEST(StateDocument, ListsOfReferencesAndValues) {
  State s;
  // Unmarshal yields a falsy result on success. The input mixes nulls into lists of references and
  // of values.
  ASSERT_FALSE(json::Unmarshal(R"({"merrowick":{"reports":{"sarif":{"issues":[{
      "sast":[null,{"events":[null]}],
      "sca":[{"originID":"g:a:1","directDependencyOriginID":"g:b:2","isDirect":false,
              "dependencyTrees":[{"dependencyTree":[{"originID":"g:c:3"},null]}],"locations":[null]}]}]}}}})",
                               s));
  const auto& issues = s.Merrowick.Reports.SARIF.Issues;
  ASSERT_TRUE(issues && issues->size() == 1);
  const SarifIssue& set = (*issues)[0];
  ASSERT_EQ(set.SAST.size(), 2u);
  // A null in the list of SAST references is kept as an empty optional.
  EXPECT_FALSE(set.SAST[0].has_value());
  ASSERT_TRUE(set.SAST[1].has_value());
  ASSERT_EQ(set.SAST[1]->Events.size(), 1u);
  // Events holds values, so a null entry becomes a default event with an empty Description.
  EXPECT_EQ(set.SAST[1]->Events[0].Description, "");
  ASSERT_EQ(set.SCA.size(), 1u);
  const SCAIssue& sca = *set.SCA[0];
  EXPECT_EQ(sca.OriginID, "g:a:1");
  // The key "directDependencyOriginID" fills the member spelled DirectDependencyOriginId.
  EXPECT_EQ(sca.DirectDependencyOriginId, "g:b:2");
  // "originID" on a tree node matches "originId" without regard to case.
  EXPECT_EQ(sca.DependencyTrees[0]->DependencyTree[0]->OriginId, "g:c:3");
  // A null tree node stays an empty optional rather than a default node.
  EXPECT_FALSE(sca.DependencyTrees[0]->DependencyTree[1].has_value());

  // Derived fields are never written; false, empty and absent members are left out, records
  // always written, and a null reference stays null.
  SCAIssue& mutableSca = *(*s.Merrowick.Reports.SARIF.Issues)[0].SCA[0];
  // The expected text below has no member for GroupId or ArtifactId, so setting them checks that
  // they are skipped.
  mutableSca.GroupId = "g";
  mutableSca.ArtifactId = "a";
  // Quarnel, never given, is still written with issues null and an empty file. isDirect false is
  // left out. The tree node is written under its own tag "originId". The null SAST entry stays
  // null, while the null event comes back as a record with an empty location.
  EXPECT_EQ(
      EncodeCompact(s),
      R"({"quarnel":{"reports":{"sarif":{"issues":null,"file":{}}}},)"
      R"("merrowick":{"reports":{"sarif":{"issues":[{"sast":[null,{"location":{},"events":[{"location":{}}]}],)"
      R"("sca":[{"originID":"g:a:1","directDependencyOriginID":"g:b:2","locations":[null],)"
      R"("dependencyTrees":[{"dependencyTree":[{"originId":"g:c:3"},null]}]}]}],"file":{}}}},"adapter":{}})");
}

// An empty issues list must come back as [] and an absent one as null; both must not collapse into
// one form.
TEST(StateDocument, IssuesKeepEmptyVersusAbsent) {
  State s;
  ASSERT_FALSE(json::Unmarshal(R"({"merrowick":{"reports":{"sarif":{"issues":[]}}}})", s));
  EXPECT_EQ(EncodeCompact(s), R"({"quarnel":{"reports":{"sarif":{"issues":null,"file":{}}}},)"
                              R"("merrowick":{"reports":{"sarif":{"issues":[],"file":{}}}},"adapter":{}})");
}

// startLine takes whole numbers, so 1.5 must make Unmarshal report an error (a truthy result).
TEST(StateDocument, FractionalLineIsAnError) {
  State s;
  EXPECT_TRUE(json::Unmarshal(
      R"({"quarnel":{"reports":{"sarif":{"issues":[{"sast":[{"location":{"startLine":1.5}}]}]}}}})", s));
}

}  // namespace
}  // namespace ostravel::state
