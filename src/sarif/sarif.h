// The records that hold a SARIF 2.1.0 report in memory. Plain data: no validation, no behaviour
// besides the small map type. Lists and maps tell "absent" (written as null) from "present and
// empty" ([] or {}); a record-valued member is never absent.
//
// Reports hold tens of thousands of rules and results, so maps are small sorted vectors (they
// carry one or two entries) rather than tree nodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostravel::sarif {

// A map from text keys to values, kept sorted by key in byte order (the order it is written in).
// Default-constructed it is absent; Set or MakePresent makes it present.
template <class V>
class SortedMap {
 public:
  using Entry = std::pair<std::string, V>;

  SortedMap() = default;

  // A present map with the given entries.
  static SortedMap Of(std::string key, V value) {
    SortedMap m;
    m.entries_.reserve(1);
    m.Set(std::move(key), std::move(value));
    return m;
  }
  static SortedMap Of(std::string key1, V value1, std::string key2, V value2) {
    SortedMap m;
    m.entries_.reserve(2);
    m.Set(std::move(key1), std::move(value1));
    m.Set(std::move(key2), std::move(value2));
    return m;
  }

  bool present() const { return present_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Present with no entries ({} rather than null).
  void MakePresent() { present_ = true; }
  void Reserve(std::size_t n) { entries_.reserve(n); }

  // Removes the entry under key, if any.
  void Erase(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) entries_.erase(it);
  }

  // Inserts or replaces the value under key; the map becomes present.
  void Set(std::string key, V value) {
    present_ = true;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      entries_.emplace(it, std::move(key), std::move(value));
    }
  }

  // The value under key, or nullptr.
  const V* Find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }

  bool operator==(const SortedMap&) const = default;

 private:
  std::vector<Entry> entries_;
  bool present_ = false;
};

using TextMap = SortedMap<std::string>;
using IntMap = SortedMap<int64_t>;

// A property value: a text, or a list of texts (absent when the optional is empty).
using PropertyValue = std::variant<std::string, std::optional<std::vector<std::string>>>;
using PropertyMap = SortedMap<PropertyValue>;

struct PhysicalLocation {
  TextMap ArtifactLocation;  // "uri"
  IntMap Region;             // "startLine"; left out when absent or empty

  bool operator==(const PhysicalLocation&) const = default;
};

struct Location {
  sarif::PhysicalLocation PhysicalLocation;
  TextMap Message;  // left out when absent or empty

  bool operator==(const Location&) const = default;
};

struct ThreadFlowLocation {
  sarif::Location Location;  // always written

  bool operator==(const ThreadFlowLocation&) const = default;
};

struct ThreadFlow {
  std::optional<std::vector<ThreadFlowLocation>> Locations;  // left out when absent or empty

  bool operator==(const ThreadFlow&) const = default;
};

struct CodeFlow {
  std::optional<std::vector<ThreadFlow>> ThreadFlows;  // left out when absent or empty

  bool operator==(const CodeFlow&) const = default;
};

// A reporting descriptor.
struct Rule {
  std::string Id;
  TextMap ShortDescription;
  TextMap FullDescription;
  TextMap Help;
  std::string HelpURI;           // left out when empty
  PropertyMap Properties;        // left out when absent or empty
  TextMap DefaultConfiguration;  // left out when absent or empty

  bool operator==(const Rule&) const = default;
};

struct Result {
  std::string Level;  // left out when empty
  TextMap Message;
  std::optional<std::vector<sarif::Location>> Locations;
  std::string RuleId;
  TextMap PartialFingerprints;
  std::optional<std::vector<CodeFlow>> CodeFlows;  // left out when absent or empty

  bool operator==(const Result&) const = default;
};

// A step of a result's code flow, its texts borrowed for one call. Its location is made as a
// result's.
struct FlowStepView {
  std::string_view Message;
  std::string_view Path;
  int64_t StartLine = 0;
};

// A result in the one shape the builders make, its texts borrowed for one call: a "text"
// message, one location ("uri", the URI reference of the file path (text/uri.h), and "startLine"
// in a region when StartLine is 1 or more: SARIF counts lines from 1, so a missing or lower line
// leaves the region out), the rule id, one partial fingerprint and, when Steps is not empty, one
// code flow holding one thread flow of those steps; a "level" when Level is not empty. Lets a
// result be encoded without being built as a record first.
struct ResultView {
  std::string_view Message;
  std::string_view Path;
  int64_t StartLine = 0;
  std::string_view RuleId;
  std::string_view FingerprintKey;
  std::string_view Fingerprint;
  std::span<const FlowStepView> Steps;
  std::string_view Level;
};

// The record of a view: the same JSON, member for member.
Result ToResult(const ResultView& view);

// Where a help text holds the mark of its rule's severity (an emoji short code), so that the mark
// can follow the rule's severity when that changes after the help was written: the offset of the
// mark's first byte in the text's buffer and its length (0 for an empty mark). No mark when at is
// npos. A mark is plain ASCII that JSON writes unchanged, so it has the same span in the escaped
// text.
struct MarkSpan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t at = npos;
  std::size_t length = 0;
};

// A help text made as it is written, so that it never has to be held whole before its encoding.
class MarkdownSource {
 public:
  // Appends the text to out. False when it cannot be made: the text is then "" (the caller drops
  // what was appended).
  virtual bool Append(std::string& out) const = 0;
  // The same, the text escaped as the inside of a compact report string.
  virtual bool AppendEscaped(std::string& out) const = 0;
  // Where in out the last Append or AppendEscaped that succeeded put the severity mark; none by
  // default.
  virtual MarkSpan SeverityMark() const { return {}; }

 protected:
  ~MarkdownSource() = default;
};

// A rule in the one shape the builders make, its texts borrowed for one call: Description is both
// the full description and the help text; the help's markdown is MarkdownSource's text when there
// is one (made as it is written, "" when it cannot be made), else Markdown; properties hold
// "security-severity" when SecurityScore is not empty and the tags (always present);
// defaultConfiguration holds the level and is left out when Level is empty, so that SARIF's own
// default level applies instead of a level the format does not know; no help URI. Lets a rule be
// encoded without being built as a record first.
struct RuleView {
  std::string_view Id;
  std::string_view ShortDescription;
  std::string_view Description;
  std::string_view Markdown;
  const sarif::MarkdownSource* MarkdownSource = nullptr;
  std::string_view SecurityScore;
  std::string_view Level;
  std::span<const std::string_view> Tags;
};

// The record of a view: the same JSON, member for member. With mark, also where its help's
// markdown holds the severity mark (MarkdownSource::SeverityMark; none without a source).
Rule ToRule(const RuleView& view, MarkSpan* mark = nullptr);
// Gives a rule made by ToRule the security-severity and level of a view with these two texts in
// place of its own ("" leaves the member out). With mark (what ToRule told), also newMark in place
// of the severity mark of its help's markdown, when that has one; mark then tells where newMark is.
void SetRuleSeverity(Rule& rule, std::string_view securityScore, std::string_view level,
                     MarkSpan* mark = nullptr, std::string_view newMark = {});

struct Driver {
  std::string Name;          // left out when empty
  std::string Version;       // left out when empty
  std::string Organization;  // left out when empty
  std::optional<std::vector<Rule>> Rules;

  bool operator==(const Driver&) const = default;
};

struct Tool {
  sarif::Driver Driver;

  bool operator==(const Tool&) const = default;
};

struct Run {
  sarif::Tool Tool;
  std::optional<std::vector<Result>> Results;

  bool operator==(const Run&) const = default;
};

struct SarifReport {
  std::string Schema;
  std::optional<std::vector<Run>> Runs;
  std::string Version;

  bool operator==(const SarifReport&) const = default;
};

}  // namespace ostravel::sarif
