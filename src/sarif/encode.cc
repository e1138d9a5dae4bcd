/*
 * Turns SARIF report records, or lighter views of rules and results, into compact JSON appended to
 * a string. The record encoders (the AppendJSON overloads) walk the records through the shared
 * helpers Text, Map, List and Omitted: they write null for absent lists and maps and leave out
 * optional members that are absent or empty. The view encoders write the same member layout
 * straight from borrowed texts, with no record built first. ReportWriter streams a whole report
 * into one buffer and notes where each view rule's severity members sit, so SetRuleSeverity can
 * queue replacements that ApplyEdits splices in when the rules close. Its calls must come in
 * order: BeginRun, rules, any severity changes, results, EndRun, and Finish once at the end;
 * AddResult and EndRun close an open rule list themselves.
 */
#include "sarif/encode.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/writer.h"
#include "text/uri.h"

namespace ostravel::sarif {
namespace {

// Member names are fixed ASCII words: they need no escaping and are appended as literals, e.g.
// Key(out, "\"id\":").

void Text(std::string& out, std::string_view s) {
  // Every string value in the output passes through here, so the escaping flag decides the bytes
  // of both the record encoders and the view encoders alike.
  json::AppendString(out, s, /*escape_html=*/false);
}

// A fixed text, its length known when compiling: a report holds tens of thousands of rules and
// results.
template <std::size_t N>
void Fixed(std::string& out, const char (&s)[N]) {
  // N - 1 drops the literal's terminating NUL: "}}" has N = 3 and appends 2 bytes.
  out.append(s, N - 1);
}

void Int(std::string& out, int64_t v) {
  char buf[24];
  // to_chars writes no NUL and end points just past the last digit; the longest int64,
  // -9223372036854775808, takes 20 bytes.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every int64
  out.append(buf, end);
}

// These Value overloads let Map pick the encoding from the map's value type: a string for TextMap,
// a number for IntMap, and the variant below for PropertyMap.
void Value(std::string& out, const std::string& s) {
  Text(out, s);
}
void Value(std::string& out, int64_t v) {
  Int(out, v);
}

void TextList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  // Absent writes null, while present but empty writes [].
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const std::string& s : *list) {
    if (!first) out += ',';
    first = false;
    Text(out, s);
  }
  out += ']';
}

void Value(std::string& out, const PropertyValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    Text(out, *s);
  } else {
    // The list alternative can itself be absent, and TextList then writes null for it.
    TextList(out, std::get<std::optional<std::vector<std::string>>>(v));
  }
}

template <class V>
void Map(std::string& out, const SortedMap<V>& m) {
  // Absent writes null; otherwise entries are written in stored order, which SortedMap keeps
  // sorted: TextMap::Of("text", "hi") gives {"text":"hi"}.
  if (!m.present()) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : m.entries()) {
    if (!first) out += ',';
    first = false;
    Text(out, key);
    out += ':';
    Value(out, value);
  }
  out += '}';
}

template <class T>
void List(std::string& out, const std::optional<std::vector<T>>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const T& item : *list) {
    if (!first) out += ',';
    first = false;
    // Overload resolution picks the element's own AppendJSON, so a list of Results, Locations or
    // CodeFlows each encodes through its record encoder.
    AppendJSON(out, item);
  }
  out += ']';
}

template <class T>
bool Omitted(const std::optional<std::vector<T>>& list) {
  // Absent and empty count alike here, unlike List and Map, which tell null from [] and {}.
  return !list || list->empty();
}
template <class V>
bool Omitted(const SortedMap<V>& m) {
  // Presence is ignored: a present map with no entries is left out as well.
  return m.empty();
}

// The driver's members before its rules, up to and including "rules":.
void DriverHead(std::string& out, const Driver& d) {
  // Leaves the output open after "rules":, so the caller either writes a list of records or opens
  // [ and streams rules one by one.
  out += '{';
  bool first = true;
  auto optionalText = [&](std::string_view member, const std::string& s) {
    if (s.empty()) return;
    if (!first) out += ',';
    first = false;
    out += member;
    Text(out, s);
  };
  optionalText("\"name\":", d.Name);
  optionalText("\"version\":", d.Version);
  optionalText("\"organization\":", d.Organization);
  // A comma only when some member came before: with all three texts empty the head is just
  // {"rules":.
  if (!first) out += ',';
  out += "\"rules\":";
}

}  // namespace

void AppendJSON(std::string& out, const SarifReport& report) {
  // The member order schema, runs, version is the same order that ReportWriter's constructor and
  // Finish write.
  out += "{\"$schema\":";
  Text(out, report.Schema);
  out += ",\"runs\":";
  List(out, report.Runs);
  out += ",\"version\":";
  Text(out, report.Version);
  out += '}';
}

void AppendJSON(std::string& out, const Run& run) {
  out += "{\"tool\":{\"driver\":";
  AppendJSON(out, run.Tool.Driver);
  out += "},\"results\":";
  List(out, run.Results);
  out += '}';
}

void AppendJSON(std::string& out, const Driver& driver) {
  DriverHead(out, driver);
  // Absent Rules writes null here, while ReportWriter always writes an array.
  List(out, driver.Rules);
  out += '}';
}

void AppendJSON(std::string& out, const Rule& rule) {
  out += "{\"id\":";
  Text(out, rule.Id);
  // The descriptions and help are always written, as null when absent; helpUri, properties and
  // defaultConfiguration appear only when non-empty.
  out += ",\"shortDescription\":";
  Map(out, rule.ShortDescription);
  out += ",\"fullDescription\":";
  Map(out, rule.FullDescription);
  out += ",\"help\":";
  Map(out, rule.Help);
  if (!rule.HelpURI.empty()) {
    out += ",\"helpUri\":";
    Text(out, rule.HelpURI);
  }
  if (!Omitted(rule.Properties)) {
    out += ",\"properties\":";
    Map(out, rule.Properties);
  }
  if (!Omitted(rule.DefaultConfiguration)) {
    out += ",\"defaultConfiguration\":";
    Map(out, rule.DefaultConfiguration);
  }
  out += '}';
}

void AppendJSON(std::string& out, const Result& result) {
  out += '{';
  // A set level carries its own trailing comma, so "message" needs no leading comma in either
  // case.
  if (!result.Level.empty()) {
    out += "\"level\":";
    Text(out, result.Level);
    out += ',';
  }
  out += "\"message\":";
  Map(out, result.Message);
  out += ",\"locations\":";
  List(out, result.Locations);
  out += ",\"ruleId\":";
  Text(out, result.RuleId);
  out += ",\"partialFingerprints\":";
  Map(out, result.PartialFingerprints);
  if (!Omitted(result.CodeFlows)) {
    out += ",\"codeFlows\":";
    List(out, result.CodeFlows);
  }
  out += '}';
}

void AppendJSON(std::string& out, const Location& location) {
  // artifactLocation is always written; the first } below closes physicalLocation, and the last
  // closes the location.
  out += "{\"physicalLocation\":{\"artifactLocation\":";
  Map(out, location.PhysicalLocation.ArtifactLocation);
  if (!Omitted(location.PhysicalLocation.Region)) {
    out += ",\"region\":";
    Map(out, location.PhysicalLocation.Region);
  }
  out += '}';
  if (!Omitted(location.Message)) {
    out += ",\"message\":";
    Map(out, location.Message);
  }
  out += '}';
}

void AppendJSON(std::string& out, const CodeFlow& codeFlow) {
  // A flow with no thread flows encodes as {}.
  out += '{';
  if (!Omitted(codeFlow.ThreadFlows)) {
    out += "\"threadFlows\":";
    List(out, codeFlow.ThreadFlows);
  }
  out += '}';
}

void AppendJSON(std::string& out, const ThreadFlow& threadFlow) {
  out += '{';
  if (!Omitted(threadFlow.Locations)) {
    out += "\"locations\":";
    List(out, threadFlow.Locations);
  }
  out += '}';
}

void AppendJSON(std::string& out, const ThreadFlowLocation& threadFlowLocation) {
  out += "{\"location\":";
  AppendJSON(out, threadFlowLocation.Location);
  out += '}';
}

namespace {

// SARIF counts lines from 1: a view's location has a region only for a line it can hold.
bool HasRegion(int64_t startLine) {
  // A zero or negative line means no line.
  return startLine >= 1;
}

// A location with one "uri" (the path's URI reference), a region with its "startLine" when it has
// one, and a "text" message when message is given.
void LocationView(std::string& out, std::string_view path, int64_t startLine,
                  const std::string_view* message) {
  // A URI reference holds nothing that a JSON string escapes.
  Fixed(out, "{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"");
  // The URI reference goes straight between the quotes, with no JSON escaping.
  text::AppendURIReference(out, path);
  out += '"';
  if (HasRegion(startLine)) {
    // This } closes artifactLocation. The "}}" below then closes region and physicalLocation, or,
    // when there is no region, artifactLocation and physicalLocation.
    Fixed(out, "},\"region\":{\"startLine\":");
    Int(out, startLine);
  }
  Fixed(out, "}}");
  if (message != nullptr) {
    Fixed(out, ",\"message\":{\"text\":");
    Text(out, *message);
    out += '}';
  }
  out += '}';
}

Location MakeLocation(std::string_view path, int64_t startLine) {
  Location location;
  location.PhysicalLocation.ArtifactLocation = TextMap::Of("uri", text::URIReference(path));
  // This is the same HasRegion test LocationView uses, so a record and a view agree on when the
  // region appears.
  if (HasRegion(startLine)) location.PhysicalLocation.Region = IntMap::Of("startLine", startLine);
  return location;
}

}  // namespace

Result ToResult(const ResultView& view) {
  Result result;
  result.Level = view.Level;
  result.Message = TextMap::Of("text", std::string(view.Message));
  // A result always gets exactly one location.
  result.Locations.emplace();
  result.Locations->reserve(1);
  result.Locations->push_back(MakeLocation(view.Path, view.StartLine));
  result.RuleId = view.RuleId;
  // This is a one-entry map keyed by FingerprintKey, matching the single pair the view encoder
  // writes.
  result.PartialFingerprints = TextMap::Of(std::string(view.FingerprintKey), std::string(view.Fingerprint));
  // With no steps CodeFlows stays absent, so the record encoder omits it, just as the view encoder
  // does.
  if (!view.Steps.empty()) {
    ThreadFlow threadFlow;
    threadFlow.Locations.emplace();
    threadFlow.Locations->reserve(view.Steps.size());
    for (const FlowStepView& step : view.Steps) {
      ThreadFlowLocation location{MakeLocation(step.Path, step.StartLine)};
      // The step message is always set, even when empty; a present one-entry map is written as
      // {"text":""}, matching LocationView with a non-null message.
      location.Location.Message = TextMap::Of("text", std::string(step.Message));
      threadFlow.Locations->push_back(std::move(location));
    }
    CodeFlow codeFlow;
    codeFlow.ThreadFlows.emplace();
    codeFlow.ThreadFlows->push_back(std::move(threadFlow));
    result.CodeFlows.emplace();
    result.CodeFlows->push_back(std::move(codeFlow));
  }
  return result;
}

void AppendJSON(std::string& out, const ResultView& view) {
  // With no memo, every text is escaped afresh.
  AppendResultJSON(out, view, nullptr);
}

namespace {

// Text(out, s), copying the encoding memo remembers when it is of the same text.
void MemoText(std::string& out, std::string_view s, EncodedText* memo) {
  if (memo == nullptr) {
    Text(out, s);
  } else if (memo->length != 0 && s == memo->text) {
    // Reserving first means the append cannot reallocate, so the pointer into out it reads from
    // stays valid.
    out.reserve(out.size() + memo->length);
    out.append(out.data() + memo->offset, memo->length);
  } else {
    // The offset is recorded before encoding and the length after, so together they span exactly
    // the quoted encoding.
    memo->offset = out.size();
    Text(out, s);
    memo->length = out.size() - memo->offset;
    memo->text.assign(s);
  }
}

}  // namespace

void AppendResultJSON(std::string& out, const ResultView& view, ResultMemo* memo) {
  // Results in a row often share their message and rule id (one result per location).
  if (view.Level.empty()) {
    Fixed(out, "{\"message\":{\"text\":");
  } else {
    Fixed(out, "{\"level\":");
    Text(out, view.Level);
    Fixed(out, ",\"message\":{\"text\":");
  }
  // The message and the rule id each keep their own memo, so an equal message is reused even when
  // the rule id changes.
  MemoText(out, view.Message, memo ? &memo->message : nullptr);
  Fixed(out, "},\"locations\":[");
  LocationView(out, view.Path, view.StartLine, nullptr);
  Fixed(out, "],\"ruleId\":");
  MemoText(out, view.RuleId, memo ? &memo->ruleId : nullptr);
  Fixed(out, ",\"partialFingerprints\":{");
  // The fingerprint key and value are always escaped afresh.
  Text(out, view.FingerprintKey);
  out += ':';
  Text(out, view.Fingerprint);
  out += '}';
  if (!view.Steps.empty()) {
    // All steps go into one code flow holding one thread flow, each step wrapped as
    // {"location":...}.
    Fixed(out, ",\"codeFlows\":[{\"threadFlows\":[{\"locations\":[");
    bool first = true;
    for (const FlowStepView& step : view.Steps) {
      if (!first) out += ',';
      first = false;
      Fixed(out, "{\"location\":");
      LocationView(out, step.Path, step.StartLine, &step.Message);
      out += '}';
    }
    // These close, in turn, the locations array, the thread flow, threadFlows, the code flow and
    // codeFlows.
    Fixed(out, "]}]}]");
  }
  out += '}';
}

namespace {

std::string MarkdownOf(const RuleView& view, MarkSpan& mark) {
  // The mark is reset first, so a missing source or a failed render reports no mark.
  mark = {};
  if (view.MarkdownSource == nullptr) return std::string(view.Markdown);
  std::string markdown;
  if (view.MarkdownSource->Append(markdown)) {
    mark = view.MarkdownSource->SeverityMark();
  } else {
    // A failed render yields "" even if part of the text was already appended.
    markdown.clear();
  }
  return markdown;
}

}  // namespace

Rule ToRule(const RuleView& view, MarkSpan* mark) {
  MarkSpan markdownMark;
  Rule rule;
  rule.Id = view.Id;
  rule.ShortDescription = TextMap::Of("text", std::string(view.ShortDescription));
  rule.FullDescription = TextMap::Of("text", std::string(view.Description));
  // SortedMap orders the keys, so "markdown" is written before "text".
  rule.Help = TextMap::Of("markdown", MarkdownOf(view, markdownMark), "text", std::string(view.Description));
  if (mark != nullptr) *mark = markdownMark;
  std::vector<std::string> tags(view.Tags.begin(), view.Tags.end());
  rule.Properties.Reserve(2);
  if (!view.SecurityScore.empty()) rule.Properties.Set("security-severity", std::string(view.SecurityScore));
  // Tags are always present, so a view with no tags writes "tags":[].
  rule.Properties.Set("tags", std::optional<std::vector<std::string>>(std::move(tags)));
  // An empty level leaves DefaultConfiguration absent, and AppendJSON then leaves it out.
  if (!view.Level.empty()) rule.DefaultConfiguration = TextMap::Of("level", std::string(view.Level));
  return rule;
}

namespace {

// AppendJSON of a view, telling marks (when given) where its severity members went.
void AppendRuleJSON(std::string& out, const RuleView& view, ReportWriter::RuleMarks* marks) {
  Fixed(out, "{\"id\":");
  Text(out, view.Id);
  Fixed(out, ",\"shortDescription\":{\"text\":");
  Text(out, view.ShortDescription);
  Fixed(out, "},\"fullDescription\":{\"text\":");
  // The offset of the description's encoding is recorded so the help's "text" can copy it below.
  const std::size_t description = out.size();
  Text(out, view.Description);
  const std::size_t descriptionLength = out.size() - description;
  Fixed(out, "},\"help\":{\"markdown\":");
  if (view.MarkdownSource == nullptr) {
    Text(out, view.Markdown);
  } else {
    // Rendered straight into its place; a text that cannot be made leaves "".
    const std::size_t start = out.size();
    out += '"';
    if (view.MarkdownSource->AppendEscaped(out)) {
      out += '"';
      if (marks != nullptr) {
        const MarkSpan mark = view.MarkdownSource->SeverityMark();
        // SeverityMark gives offsets in out itself, because the source appended into out.
        if (mark.at != MarkSpan::npos) {
          marks->mark = mark.at;
          marks->markEnd = mark.at + mark.length;
        }
      }
    } else {
      // A failed render is cut back to before the opening quote, and "" is written in its place.
      out.resize(start);
      Fixed(out, "\"\"");
    }
  }
  Fixed(out, ",\"text\":");
  // The description once more: its encoding copied rather than escaped again.
  out.reserve(out.size() + descriptionLength);
  out.append(out.data() + description, descriptionLength);
  // The spans of the severity members are worked out from the lengths of the fixed texts around
  // them.
  constexpr std::size_t kSeverityKey = std::string_view("\"security-severity\":").size();
  constexpr std::size_t kTags = std::string_view("\"tags\":[").size();
  constexpr std::size_t kLevelKey = std::string_view(",\"defaultConfiguration\":{\"level\":").size();
  std::size_t score, scoreEnd, level, levelEnd;
  if (view.SecurityScore.empty()) {
    Fixed(out, "},\"properties\":{\"tags\":[");
    // With no score the span is empty, sitting just after "properties":{.
    score = scoreEnd = out.size() - kTags;
  } else {
    Fixed(out, "},\"properties\":{\"security-severity\":");
    score = out.size() - kSeverityKey;
    Text(out, view.SecurityScore);
    Fixed(out, ",\"tags\":[");
    // scoreEnd is the start of "tags":[, so the span holds the key, the value and the trailing
    // comma, e.g. "security-severity":"7.5",.
    scoreEnd = out.size() - kTags;
  }
  bool first = true;
  for (std::string_view tag : view.Tags) {
    if (!first) out += ',';
    first = false;
    Text(out, tag);
  }
  if (view.Level.empty()) {
    Fixed(out, "]}}");
    // Here ]}} closes tags, properties and the rule; the empty level span sits just before the
    // rule's closing brace.
    level = levelEnd = out.size() - 1;
  } else {
    Fixed(out, "]},\"defaultConfiguration\":{\"level\":");
    // level is at the comma before "defaultConfiguration", and levelEnd sits before the rule's
    // last }, so the span covers the comma through the configuration's own }.
    level = out.size() - kLevelKey;
    Text(out, view.Level);
    Fixed(out, "}}");
    levelEnd = out.size() - 1;
  }
  if (marks != nullptr) {
    marks->score = score;
    marks->scoreEnd = scoreEnd;
    marks->level = level;
    marks->levelEnd = levelEnd;
  }
}

}  // namespace

void AppendJSON(std::string& out, const RuleView& view) {
  AppendRuleJSON(out, view, nullptr);
}

void SetRuleSeverity(Rule& rule, std::string_view securityScore, std::string_view level, MarkSpan* mark,
                     std::string_view newMark) {
  const std::string* markdown = rule.Help.Find("markdown");
  // The markdown is patched only when ToRule reported a mark and the help has markdown; mark's
  // offsets count within that markdown text.
  if (mark != nullptr && mark->at != MarkSpan::npos && markdown != nullptr) {
    std::string marked = *markdown;
    marked.replace(mark->at, mark->length, newMark);
    rule.Help.Set("markdown", std::move(marked));
    // The new length is stored, so a later call replaces exactly the new mark.
    mark->length = newMark.size();
  }
  if (securityScore.empty()) {
    rule.Properties.Erase("security-severity");
  } else {
    rule.Properties.Set("security-severity", std::string(securityScore));
  }
  // An empty level gives an absent map, which the encoder leaves out.
  rule.DefaultConfiguration = level.empty() ? TextMap() : TextMap::Of("level", std::string(level));
}

std::string EncodeReport(const SarifReport& report) {
  std::string out;
  AppendJSON(out, report);
  out += '\n';
  return out;
}

ReportWriter::ReportWriter(std::string& out, std::string_view schema, std::string_view version)
    : out_(out), version_(version) {
  // The opening is written at once; version is kept until Finish writes it.
  out_ += "{\"$schema\":";
  Text(out_, schema);
  out_ += ",\"runs\":[";
}

void ReportWriter::BeginRun(const Driver& driver) {
  // Starting a run while one is open ends that run first.
  if (phase_ != Phase::BetweenRuns) EndRun();
  if (anyRun_) out_ += ',';
  anyRun_ = true;
  out_ += "{\"tool\":{\"driver\":";
  DriverHead(out_, driver);
  out_ += '[';
  phase_ = Phase::Rules;
  anyItem_ = false;
  // The per-run state is cleared, so rule numbers for SetRuleSeverity restart at 0 in each run.
  marks_.clear();
  edits_.clear();
  editText_.clear();
}

void ReportWriter::AddRule(Rule&& rule) {
  if (anyItem_) out_ += ',';
  anyItem_ = true;
  AppendJSON(out_, rule);
  constexpr std::size_t npos = std::string::npos;
  // These all-npos marks keep rule numbering aligned while letting SetRuleSeverity ignore this
  // rule, whose score is npos.
  marks_.push_back({npos, npos, npos, npos, npos, npos});
}

void ReportWriter::AddRule(const RuleView& view) {
  if (anyItem_) out_ += ',';
  anyItem_ = true;
  // The marks start defaulted, with mark as npos, and AppendRuleJSON fills in the spans.
  AppendRuleJSON(out_, view, &marks_.emplace_back());
}

void ReportWriter::SetRuleSeverity(std::size_t rule, std::string_view securityScore, std::string_view level,
                                   std::string_view mark) {
  // The call is ignored outside the rules phase, for an out-of-range number, or for a rule added
  // as a record.
  if (phase_ != Phase::Rules || rule >= marks_.size() || marks_[rule].score == std::string::npos) return;
  const RuleMarks& m = marks_[rule];
  // The spans as the encoding of a view with these texts has them; a mark is written as it is.
  std::size_t from = editText_.size();
  if (m.mark != std::string::npos) {
    editText_.append(mark);
    edits_.push_back({rule, m.mark, m.markEnd, from, mark.size()});
    from = editText_.size();
  }
  if (!securityScore.empty()) {
    editText_.append(std::string_view("\"security-severity\":"));
    Text(editText_, securityScore);
    editText_ += ',';
  }
  // The score edit is queued even when the score is empty: replacing the span with nothing removes
  // an existing member.
  edits_.push_back({rule, m.score, m.scoreEnd, from, editText_.size() - from});
  from = editText_.size();
  if (!level.empty()) {
    editText_.append(std::string_view(",\"defaultConfiguration\":{\"level\":"));
    Text(editText_, level);
    editText_ += '}';
  }
  // The level text has the same shape as AppendRuleJSON's level span: a leading comma and a
  // closing }.
  edits_.push_back({rule, m.level, m.levelEnd, from, editText_.size() - from});
}

void ReportWriter::ApplyEdits() {
  if (edits_.empty()) return;
  // In buffer order; a rule set more than once keeps the last setting.
  std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < edits_.size(); ++i) {
    // When an edit shares its start with the last kept one, it overwrites that one.
    if (kept != 0 && edits_[kept - 1].at == edits_[i].at) --kept;
    edits_[kept++] = edits_[i];
  }
  edits_.resize(kept);

  // Each stretch between two edited spans moves by the growth of all spans before it. Those
  // moving left go first, front to back, then those moving right, back to front: since the
  // stretches keep their order, a move never lands on bytes that have yet to move. The new spans
  // go in last, into the room left between the stretches.
  const std::size_t size = out_.size();
  std::ptrdiff_t growth = 0;
  for (const Edit& e : edits_)
    growth += static_cast<std::ptrdiff_t>(e.length) - static_cast<std::ptrdiff_t>(e.end - e.at);
  // The buffer grows first, so right-moving stretches have room to land.
  if (growth > 0) out_.resize(size + static_cast<std::size_t>(growth));
  char* p = out_.data();
  // The stretch after edit i runs from its end to the next edit's start, or to the old end of the
  // buffer.
  auto stretchEnd = [&](std::size_t i) { return i + 1 < edits_.size() ? edits_[i + 1].at : size; };
  std::ptrdiff_t shift = 0;
  for (std::size_t i = 0; i < edits_.size(); ++i) {
    const Edit& e = edits_[i];
    shift += static_cast<std::ptrdiff_t>(e.length) - static_cast<std::ptrdiff_t>(e.end - e.at);
    // The running shift is the total growth through edit i. Shrinking by 3 and then growing by 5
    // gives shifts of -3 and +2: the first stretch moves here, the second in the backward pass.
    if (shift < 0) std::memmove(p + e.end + shift, p + e.end, stretchEnd(i) - e.end);
  }
  // shift starts at the total growth and drops by each edit's growth after use, so each step sees
  // the cumulative shift through edit i.
  for (std::size_t i = edits_.size(); i-- > 0;) {
    const Edit& e = edits_[i];
    if (shift > 0) std::memmove(p + e.end + shift, p + e.end, stretchEnd(i) - e.end);
    shift -= static_cast<std::ptrdiff_t>(e.length) - static_cast<std::ptrdiff_t>(e.end - e.at);
  }
  // shift is back to 0, so each new text lands at its old start moved by the growth of the edits
  // before it.
  for (const Edit& e : edits_) {
    std::memcpy(p + e.at + shift, editText_.data() + e.from, e.length);
    shift += static_cast<std::ptrdiff_t>(e.length) - static_cast<std::ptrdiff_t>(e.end - e.at);
  }
  // Shrinking waits until every move is done, so no stretch is cut off.
  if (growth < 0) out_.resize(size - static_cast<std::size_t>(-growth));
  edits_.clear();
  editText_.clear();
}

void ReportWriter::CloseRules() {
  // Edits must be applied before anything follows the rules, while their recorded offsets still
  // hold; the phase change below then blocks further edits.
  ApplyEdits();
  out_ += "]}},\"results\":[";
  phase_ = Phase::Results;
  anyItem_ = false;
}

void ReportWriter::AddResult(Result&& result) {
  // The first result closes the rule list implicitly.
  if (phase_ == Phase::Rules) CloseRules();
  if (anyItem_) out_ += ',';
  anyItem_ = true;
  AppendJSON(out_, result);
}

void ReportWriter::AddResult(const ResultView& view) {
  if (phase_ == Phase::Rules) CloseRules();
  if (anyItem_) out_ += ',';
  anyItem_ = true;
  // The writer's one memo is shared by every result it writes, since out only grows past them.
  AppendResultJSON(out_, view, &resultMemo_);
}

void ReportWriter::EndRun() {
  // A second call does nothing.
  if (phase_ == Phase::BetweenRuns) return;
  // A run with no results still gets "results":[], because CloseRules opens the array.
  if (phase_ == Phase::Rules) CloseRules();
  out_ += "]}";
  phase_ = Phase::BetweenRuns;
}

void ReportWriter::Finish() {
  EndRun();
  out_ += "],\"version\":";
  Text(out_, version_);
  // The trailing newline matches EncodeReport's.
  out_ += "}\n";
}

}  // namespace ostravel::sarif
