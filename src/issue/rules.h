// The rule-id duplicate test of a run: the first rule made for an id wins, ids compared without
// regard to case (simple case folding). A run makes tens of thousands of rules, so the test keeps
// a hash set of folded ids instead of walking every earlier rule. Beside each id it keeps the
// severities of the findings that point to the rule, so that a rule shows the worst finding among
// its results and no result shows another finding's severity.
//
// Also what the builders share: the callback types through which they hand over what they make
// (so that the same builder code fills a list or streams straight into an encoder), and the
// record shapes common to every rule and every result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "issue/utils.h"
#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// True when the Id of some rule equals ruleId without regard to case. Walks the list; the
// builders use RuleIndex instead.
bool contains(const std::vector<sarif::Rule>& rules, std::string_view ruleId);

// The ids of every rule made so far in a run, case-folded. An open-addressing table over one
// buffer of folded ids: a run inserts tens of thousands, and a node and a string per id cost more
// than the test itself.
class RuleIndex {
 public:
  RuleIndex() = default;
  // The ids of the given rules.
  explicit RuleIndex(const std::vector<sarif::Rule>& rules);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // What contains() answers for the rules indexed so far.
  bool contains(std::string_view ruleId) const;
  // Adds ruleId; false, changing nothing, when an id equal without regard to case is already in.
  bool insert(std::string_view ruleId);
  // The same for a finding of the given severity. A rule's severity is the worst among the findings
  // with its id that give results, Unknown when all of those have words the tables do not hold: a
  // finding that shows nowhere must neither raise nor lower a rule. Only a rule none of whose
  // findings gives a result keeps its first finding's.
  bool insert(std::string_view ruleId, SeverityRank severity, bool givesResults);
  // The number of the rule whose id equals ruleId without regard to case, or npos. Rules are
  // numbered from 0 in the order their ids went in, which is the order the rules are made in.
  std::size_t find(std::string_view ruleId) const;

  // The severity of a rule's first finding (the one it was made from), and the rule's own (see
  // insert).
  SeverityRank first(std::size_t rule) const { return ranks_[rule].first; }
  SeverityRank severity(std::size_t rule) const {
    const Ranks& r = ranks_[rule];
    return r.anyResult ? r.worst : r.first;
  }
  // True when a later finding that gives results has a severity other than its rule's first
  // finding's: only then does a rule's severity differ from its first finding's, or a result show
  // a level of its own.
  bool mixed() const { return mixed_; }

  std::size_t size() const { return size_; }
  void reserve(std::size_t n);

 private:
  // Slots are small, so that the table stays in cache: the low bits of the id's hash and which
  // id it holds (its place in ends_ plus one; 0 for an empty slot).
  struct Slot {
    uint32_t hash = 0;
    uint32_t id = 0;
  };
  // The slot holding the folded id, or the empty slot where it belongs.
  std::size_t Find(std::string_view folded, std::size_t hash) const;
  void Grow(std::size_t slots);
  // folded_ set to the fold of ruleId.
  void Fold(std::string_view ruleId) const;

  struct Ranks {
    SeverityRank first = SeverityRank::Unknown;
    SeverityRank worst = SeverityRank::Unknown;  // among the findings that give results
    bool anyResult = false;
  };

  std::vector<Slot> slots_;        // a power of two in size, at most half used
  std::string ids_;                // the folded ids one after another
  std::vector<std::size_t> ends_;  // where each ends in ids_
  std::vector<Ranks> ranks_;       // per rule
  std::size_t size_ = 0;
  bool mixed_ = false;
  mutable std::string folded_;
};

// The level a result of the given severity shows of its own under its rule (found in rules by
// ruleId): the level it is shown at (SARIF's default, "warning", for a severity the tables do not
// hold) when that differs from the level its rule is shown at, else "" (the rule's applies). ""
// without rules (nullptr).
std::string_view resultLevel(const RuleIndex* rules, std::string_view ruleId, std::string_view severity);

// A non-owning reference to a callable that takes one T by rvalue. Only for parameters: it must
// not outlive the callable it was made from.
template <class T>
class Emit {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Emit> && std::is_invocable_v<F&, T&&>)
      Emit(F&& f)  // NOLINT: implicit on purpose, call sites pass lambdas
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, T&& v) { (*static_cast<std::remove_reference_t<F>*>(obj))(std::move(v)); }) {}

  void operator()(T&& v) const { call_(obj_, std::move(v)); }

 private:
  void* obj_;
  void (*call_)(void*, T&&);
};

using RuleSink = Emit<const sarif::RuleView&>;
using ResultSink = Emit<const sarif::ResultView&>;

// A rule as every builder makes it: level and security-severity come from severity; the help
// markdown is left for the caller to set.
sarif::RuleView ruleView(std::string_view id, std::string_view shortDescription, std::string_view description,
                         SeverityRank severity, std::span<const std::string_view> tags);

// The tags of one rule: fixed words as they are, CWE tags made once per process.
// A rule carries at most kMost tags; a CWE tag is added only while there is room and only when
// the same tag is not in yet, so the cap and the duplicate test live here for every builder.
class TagList {
 public:
  static constexpr std::size_t kMost = 10;

  TagList() = default;
  TagList(const TagList&) = delete;  // the views point into the list itself
  TagList& operator=(const TagList&) = delete;

  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  // Adds a tag that outlives the list (a literal).
  void add(std::string_view tag);
  // Adds the CWE tag of cwe unless the same tag is in already.
  void addCWE(std::string_view cwe);
  std::span<const std::string_view> views() const { return {views_.data(), size_}; }

 private:
  std::array<std::string_view, kMost> views_;
  std::size_t size_ = 0;
};

// Adds the record of a rule view to rules.
inline void appendRule(std::vector<sarif::Rule>& rules, const sarif::RuleView& view) {
  rules.push_back(sarif::ToRule(view));
}

// True when the component has a location, and so gives results.
inline bool hasLocation(const state::SCAIssue& component) {
  for (const auto& location : component.Locations) {
    if (location) return true;
  }
  return false;
}

// Hands emit the result at loc with a "text" message, the location fingerprint of ruleId there,
// its own level when not empty and, when there are steps, one code flow of them.
void emitResult(ResultSink emit, std::string_view message, const state::SARIFLocation& loc,
                std::string_view ruleId, std::string_view level = {},
                std::span<const sarif::FlowStepView> steps = {});

// Adds the record of a result view to results.
inline void appendResult(std::vector<sarif::Result>& results, const sarif::ResultView& view) {
  results.push_back(sarif::ToResult(view));
}

}  // namespace ostravel::issue
