/*
 * Renders the help markdown of a composition finding through a text template. There are two forms:
 * one for a single vulnerability, and a grouped one with a table row per vulnerability of the
 * component. HelpMarkdown keeps one markdownHelper. SetComponent must fill the component fields
 * first, then Write or WriteGrouped fills the vulnerability fields and calls Render. Render runs a
 * template that is parsed once per process and resolves field names through HelperField and
 * RowField. Escaped variants write the output already escaped for a JSON report. Write can also
 * report where the severity tag lands in the output.
 */
#include "issue/markdown.h"

#include <functional>
#include <optional>
#include <span>

#include "arrayx/arrayx.h"
#include "issue/utils.h"
#include "json/writer.h"
#include "text/fmt.h"
#include "tmpl/tmpl.h"

namespace ostravel::issue {

namespace {

// Sections appear only when their field is non-empty. The two-table guidance is shown only for a
// transitive component in the workflow that SetComponent compares by name.
constexpr std::string_view kNormalText = R"tmpl(
## Upgrade Guidance

{{if and .IsTransitive .IsMerrowickWorkflow }}
### Upgrade Guidance for Direct dependency

| **Affected Direct Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| {{ .DirectDepComponentNameVersion }}  | {{ .DirectDependencyShortTerm }}  | {{ .DirectDependencyLongTerm }} |

### Upgrade Guidance for Transitive dependency

| **Affected Transitive Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| {{ .ComponentNameVersion }}  | {{ .ShortTerm }}  | {{ .LongTerm }} |

{{- else}}

| **Affected Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| {{ .ComponentNameVersion }}  | {{ .ShortTerm }}  | {{ .LongTerm }} |

{{- end}}


{{ .DeepLink }}


## Description
{{ .Description }}

{{if .MRVACVEContent -}}
## Vulnerabilities(MRVA,CVE)
{{ .MRVACVEContent }}
{{- end}}

{{if .Solution -}}
## Solution
{{ .Solution }}
{{- end}}

{{if .Workaround -}}
## Workaround
{{ .Workaround }}
{{- end}}

{{if .DependencyTrees -}}
## Dependency tree
{{ .DependencyTrees }}
{{- end}}

{{ if .Reference -}}
## References
{{ .Reference }}
{{- end }}
)tmpl";

// The line "{{if .MRVACVEs}} " keeps its trailing space: it shows as a line holding one space.
constexpr std::string_view kGroupedText = R"tmpl(
## Upgrade Guidance

{{if and .IsTransitive .IsMerrowickWorkflow }}
### Upgrade Guidance for Direct dependency

| **Affected Direct Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- |:--- | :--- |
| {{ .DirectDepComponentNameVersion }}  | {{ .DirectDependencyShortTerm }}  | {{ .DirectDependencyLongTerm }} |

### Upgrade Guidance for Transitive dependency

| **Affected Transitive Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| {{ .ComponentNameVersion }}  | {{ .ShortTerm }}  | {{ .LongTerm }} |

{{- else}}

| **Affected Dependency**  | **Recommended short term version** | **Recommended long term version** |
| :--- | :--- | :--- |
| {{ .ComponentNameVersion }}  | {{ .ShortTerm }}  | {{ .LongTerm }} |

{{- end}}



{{ .DeepLink }}

## Vulnerabilities(MRVA,CVE)

{{if .MRVACVEs}} 
| **Severity**  | **Vulnerability** | **Summary** | **Solution Available?** | **Workaround Available?** |
| :--- |:--- | :--- | :--- | :--- |{{end}}
{{range .MRVACVEs}}| {{.Severity}} | {{.MrvaCve}} | {{.Title}} | {{.SolutionAvailable}} | {{.WorkaroundAvailable}} |
{{end}}

{{if .DependencyTrees -}}
## Dependency tree
{{ .DependencyTrees }}
{{- end}}

{{ if .Reference -}}
## References
{{ .Reference }}
{{- end }}
)tmpl";

// The texts are byte-exact; an editor that strips the trailing space or a line feed breaks them.
static_assert(kNormalText.size() == 1239);
static_assert(kGroupedText.size() == 1317);

}  // namespace

// The template texts exposed as views of the constants above.
const std::string_view markdownTemplate = kNormalText;
const std::string_view markdownTemplateGrouped = kGroupedText;

namespace {

constexpr std::string_view kTemplateName = "help.markdown";
constexpr std::string_view kNotAvailable = "Not available";

// Fields are told apart by the length of their name first, so that a lookup compares one or two
// names instead of walking the whole list.
tmpl::Value RowField(const mrvaCves& r, std::string_view name) {
  switch (name.size()) {
    case 5:
      if (name == "Title") return tmpl::Value::Text(r.Title);
      break;
    case 7:
      if (name == "MrvaCve") return tmpl::Value::Text(r.MrvaCve);
      break;
    case 8:
      if (name == "Severity") return tmpl::Value::Text(r.Severity);
      break;
    case 17:
      if (name == "SolutionAvailable") return tmpl::Value::Text(r.SolutionAvailable);
      break;
    case 19:
      if (name == "WorkaroundAvailable") return tmpl::Value::Text(r.WorkaroundAvailable);
      break;
  }
  return tmpl::Value::None();
}

tmpl::Value HelperField(const markdownHelper& h, std::string_view name) {
  switch (name.size()) {
    case 8:
      if (name == "LongTerm") return tmpl::Value::Text(h.LongTerm);
      if (name == "Solution") return tmpl::Value::Text(h.Solution);
      // The rows are handed over as a list whose fields resolve through RowField.
      if (name == "MRVACVEs") return tmpl::ListOf<mrvaCves, RowField>(h.MRVACVEs);
      if (name == "DeepLink") return tmpl::Value::Text(h.DeepLink);
      break;
    case 9:
      if (name == "ShortTerm") return tmpl::Value::Text(h.ShortTerm);
      if (name == "Reference") return tmpl::Value::Text(h.Reference);
      break;
    case 10:
      if (name == "Workaround") return tmpl::Value::Text(h.Workaround);
      break;
    case 11:
      if (name == "Description") return tmpl::Value::Text(h.Description);
      break;
    case 12:
      if (name == "IsTransitive") return tmpl::Value::Flag(h.IsTransitive);
      break;
    case 14:
      if (name == "MRVACVEContent") return tmpl::Value::Text(h.MRVACVEContent);
      break;
    case 15:
      if (name == "DependencyTrees") return tmpl::Value::Text(h.DependencyTrees);
      break;
    case 19:
      if (name == "IsMerrowickWorkflow") return tmpl::Value::Flag(h.IsMerrowickWorkflow);
      break;
    case 20:
      if (name == "ComponentNameVersion") return tmpl::Value::Text(h.ComponentNameVersion);
      break;
    case 24:
      if (name == "DirectDependencyLongTerm") return tmpl::Value::Text(h.DirectDependencyLongTerm);
      break;
    case 25:
      if (name == "DirectDependencyShortTerm") return tmpl::Value::Text(h.DirectDependencyShortTerm);
      break;
    case 29:
      if (name == "DirectDepComponentNameVersion") return tmpl::Value::Text(h.DirectDepComponentNameVersion);
      break;
  }
  return tmpl::Value::None();
}

std::string_view OrNotAvailable(std::string_view s) {
  return s.empty() ? kNotAvailable : s;
}

// A template that failed to parse keeps its error, so the escaped form fails the same way.
Result<tmpl::Template> Escaped(const Result<tmpl::Template>& t) {
  Result<tmpl::Template> res;
  if (t.ok()) {
    res.value = t.value.MapText(json::EscapedText);
  } else {
    res.err = t.err;
  }
  return res;
}

// The parsed templates, made on first use and shared by every later call of the process: the
// texts are fixed, so parsing again would give the same tree. The escaped forms hold their own
// text escaped already, for rendering straight into a report.
const Result<tmpl::Template>& Parsed(bool grouped, bool escaped) {
  // Function-local statics are initialised once, on first use. The escaped forms are derived from
  // the parsed plain ones.
  static const Result<tmpl::Template> normal = tmpl::Template::Parse(kTemplateName, markdownTemplate);
  static const Result<tmpl::Template> group = tmpl::Template::Parse(kTemplateName, markdownTemplateGrouped);
  static const Result<tmpl::Template> normalEscaped = Escaped(normal);
  static const Result<tmpl::Template> groupEscaped = Escaped(group);
  if (escaped) return grouped ? groupEscaped : normalEscaped;
  return grouped ? group : normal;
}

// Hands the pieces on to sink, noting where in out the value whose text starts at value begins
// (the engine prints a value as one piece of its own text).
class ValueStart final : public text::Sink {
 public:
  ValueStart(text::Sink& sink, const std::string& out, const char* value, std::size_t& at)
      : sink_(sink), out_(out), value_(value), at_(at) {
    at_ = std::string::npos;
  }
  void Append(std::string_view piece) override {
    if (piece.data() == value_ && at_ == std::string::npos) at_ = out_.size();
    sink_.Append(piece);
  }
  // Literal template text passes through unchecked, since only a value can hold the noted buffer.
  void AppendText(std::string_view piece) override { sink_.AppendText(piece); }

 private:
  text::Sink& sink_;
  const std::string& out_;
  const char* value_;
  std::size_t& at_;
};

// On failure the partial output is dropped and only the error is returned.
Result<std::string> RenderToString(const std::function<MaybeError(std::string&)>& write) {
  Result<std::string> res;
  std::string out;
  if (MaybeError err = write(out)) {
    res.err = std::move(err);
    return res;
  }
  res.value = std::move(out);
  return res;
}

}  // namespace

void HelpMarkdown::SetComponent(std::string_view workflow, const state::SCAIssue& sca) {
  // Only a pointer is kept, so sca must outlive any later WriteGrouped.
  component_ = &sca;
  markdownHelper& h = h_;
  h.ComponentNameVersion.clear();
  text::Appendf(h.ComponentNameVersion, "%s %s", sca.ArtifactId, sca.VersionId);
  h.DirectDepComponentNameVersion.clear();
  text::Appendf(h.DirectDepComponentNameVersion, "%s %s", sca.DirectDependencyArtifactId,
                sca.DirectDependencyVersionId);
  h.IsTransitive = !sca.IsDirect;
  h.IsMerrowickWorkflow = workflow == "merrowick";
  // Empty upgrade terms show as "Not available" in the tables.
  h.ShortTerm = OrNotAvailable(sca.ShortTerm);
  h.LongTerm = OrNotAvailable(sca.LongTerm);
  h.DirectDependencyShortTerm = OrNotAvailable(sca.DirectDependencyShortTerm);
  h.DirectDependencyLongTerm = OrNotAvailable(sca.DirectDependencyLongTerm);
  h.DeepLink = sca.ComponentURL;

  // Each path starts at the left margin and every further node sits four spaces deeper; absent
  // trees and nodes take no place.
  h.DependencyTrees.clear();
  // A path a, b, c gives "- a", "    - b", "        - c" on three lines. Depth restarts at each
  // tree, and a null node does not deepen the next one.
  for (const std::optional<state::DependencyTreeMeta>& tree : sca.DependencyTrees) {
    if (!tree) continue;
    size_t depth = 0;
    for (const std::optional<state::DependencyTree>& node : tree->DependencyTree) {
      if (!node) continue;
      h.DependencyTrees.append(4 * depth, ' ');
      h.DependencyTrees.append("- ");
      h.DependencyTrees.append(node->OriginId);
      h.DependencyTrees.push_back('\n');
      ++depth;
    }
  }
}

MaybeError HelpMarkdown::Write(std::string& out, const state::Vulnerability& vuln, bool escaped,
                               sarif::MarkSpan* mark) {
  markdownHelper& h = h_;
  // All single-vulnerability fields are overwritten, and the grouped rows are emptied, so nothing
  // from an earlier call remains.
  h.Description = vuln.Description;
  h.Solution = vuln.Solution;
  h.Workaround = vuln.Workaround;
  h.MRVACVEs.clear();
  cwes_.assign(vuln.CWEs.begin(), vuln.CWEs.end());
  h.Reference.clear();
  AppendCWELinks(h.Reference);

  // The bases are appended, not formatted, so that a "%" in them is taken literally.
  const std::string_view tag = severityIdentifierTag(vuln.Severity);
  std::string& line = h.MRVACVEContent;
  line.clear();
  text::Appendf(line, "%s [%s](", tag, vuln.Name);
  line.append(advisoryBaseURL);
  // Without an associated CVE the line ends in two line feeds; with one, it ends in a single line
  // feed.
  if (vuln.AssociatedCVE.empty()) {
    text::Appendf(line, "/vulnerabilities/mrva/%s) - %s\n\n", vuln.Name, vuln.Title);
  } else {
    text::Appendf(line, "/vulnerabilities/mrva/%s)([%s](", vuln.Name, vuln.AssociatedCVE);
    line.append(nvdBaseURL);
    text::Appendf(line, "/vuln/detail/%s)) - %s\n", vuln.AssociatedCVE, vuln.Title);
  }
  if (mark == nullptr) return Render(false, escaped, out);
  // The line opens with the mark.
  mark->length = tag.size();
  return Render(false, escaped, out, &mark->at);
}

MaybeError HelpMarkdown::WriteGrouped(std::string& out, bool escaped) {
  markdownHelper& h = h_;
  // The fields of the single form are cleared so that an earlier Write leaves nothing behind.
  h.Description = {};
  h.Solution = {};
  h.Workaround = {};
  h.MRVACVEContent.clear();
  cwes_.clear();
  const std::vector<state::Vulnerability>& vulns = component_->Vulnerabilities;
  // resize drops the rows beyond this component's count and keeps the strings of the rest for
  // reuse.
  h.MRVACVEs.resize(vulns.size());  // rows keep their room from component to component
  for (size_t i = 0; i < vulns.size(); ++i) {
    const state::Vulnerability& v = vulns[i];
    cwes_.insert(cwes_.end(), v.CWEs.begin(), v.CWEs.end());

    mrvaCves& row = h.MRVACVEs[i];
    row.MrvaCve.clear();
    // An MRVA with an associated CVE links to both sites. A name starting with "CVE" links to the
    // NVD only. Anything else links to the advisory only.
    if (v.AssociatedCVE.starts_with("CVE") && v.Name.starts_with("MRVA")) {
      text::Appendf(row.MrvaCve, "[%s](", v.Name);
      row.MrvaCve.append(advisoryBaseURL);
      text::Appendf(row.MrvaCve, "/vulnerabilities/mrva/%s) ([%s](", v.Name, v.AssociatedCVE);
      row.MrvaCve.append(nvdBaseURL);
      text::Appendf(row.MrvaCve, "/vuln/detail/%s))", v.AssociatedCVE);
    } else if (v.Name.starts_with("CVE")) {
      text::Appendf(row.MrvaCve, "[%s](%s/%s)", v.Name, nvdBaseURL + "/vuln/detail", v.Name);
    } else {
      text::Appendf(row.MrvaCve, "[%s](%s/%s)", v.Name, advisoryBaseURL + "/vulnerabilities/mrva", v.Name);
    }
    // An empty title shows "Not Available". Solution and workaround cells read "Yes" or stay
    // empty.
    row.Title = v.Title.empty() ? std::string_view("Not Available") : std::string_view(v.Title);
    row.Severity = severityIdentifierTag(v.Severity);
    row.SolutionAvailable = v.Solution.empty() ? std::string_view() : std::string_view("Yes");
    row.WorkaroundAvailable = v.Workaround.empty() ? std::string_view() : std::string_view("Yes");
  }
  h.Reference.clear();
  AppendCWELinks(h.Reference);
  return Render(true, escaped, out);
}

// Each entry is compared with the ones before it, so ["79", "89", "79"] gives two link lines, for
// 79 and 89, in that order.
void HelpMarkdown::AppendCWELinks(std::string& out) {
  // Each CWE's link line once, in first-seen order.
  for (std::size_t i = 0; i < cwes_.size(); ++i) {
    const std::string_view cwe = cwes_[i];
    if (arrayx::In(std::span<const std::string_view>(cwes_).first(i), cwe)) continue;
    out.append(cachedCWELinkLine(cwe));
  }
}

MaybeError HelpMarkdown::Render(bool grouped, bool escaped, std::string& out, std::size_t* markAt) const {
  const Result<tmpl::Template>& t = Parsed(grouped, escaped);
  // A parse failure surfaces on every render, since the parsed result is kept.
  if (!t.ok()) return text::Errorf("failed to create markdown issue template: %w", *t.err);
  json::EscapeSink escaping(out, /*escape_html=*/false, /*text_escaped=*/true);
  text::StringSink plain(out);
  // The escaping sink writes into out as well, so both choices append to the caller's string.
  text::Sink& sink = escaped ? static_cast<text::Sink&>(escaping) : plain;
  std::optional<ValueStart> noting;
  // The noting sink wraps whichever sink was chosen, so an escaped render records the offset of
  // the escaped text.
  if (markAt != nullptr) noting.emplace(sink, out, h_.MRVACVEContent.data(), *markAt);
  if (MaybeError err =
          t.value.Execute(noting ? *noting : sink, tmpl::DotOf<markdownHelper, HelperField>(h_))) {
    return text::Errorf("failed to execute markdown issue template: %w", *err);
  }
  return std::nullopt;
}

// Each call builds its own HelpMarkdown, so the parsed templates are the only thing shared between
// calls.
Result<std::string> getHelpMarkdown(std::string_view workflow, const state::SCAIssue& sarifScaIssue,
                                    const state::Vulnerability& vuln) {
  HelpMarkdown help;
  help.SetComponent(workflow, sarifScaIssue);
  return RenderToString([&](std::string& out) { return help.Write(out, vuln); });
}

Result<std::string> getHelpMarkdownGrouped(std::string_view workflow, const state::SCAIssue& sarifScaIssue) {
  HelpMarkdown help;
  help.SetComponent(workflow, sarifScaIssue);
  return RenderToString([&](std::string& out) { return help.WriteGrouped(out); });
}

}  // namespace ostravel::issue
