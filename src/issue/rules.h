// The rule-id duplicate test of a run: the first rule made for an id wins, ids compared without
// regard to case (simple case folding). A run makes tens of thousands of rules, so the test keeps
// a hash set of folded ids instead of walking every earlier rule.
//
// Also what the builders share: the callback types through which they hand over what they make
// (so that the same builder code fills a list or streams straight into an encoder), and the
// record shapes common to every rule and every result.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// True when the Id of some rule equals ruleId without regard to case. Walks the list; the
// builders use RuleIndex instead.
bool contains(const std::vector<sarif::Rule>& rules, std::string_view ruleId);

// The ids of every rule made so far in a run, case-folded.
class RuleIndex {
 public:
  RuleIndex() = default;
  // The ids of the given rules.
  explicit RuleIndex(const std::vector<sarif::Rule>& rules);

  // What contains() answers for the rules indexed so far.
  bool contains(std::string_view ruleId) const;
  // Adds ruleId; false, changing nothing, when an id equal without regard to case is already in.
  bool insert(std::string_view ruleId);

  std::size_t size() const { return folded_.size(); }
  void reserve(std::size_t n) { folded_.reserve(n); }

 private:
  std::unordered_set<std::string> folded_;
};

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

using RuleSink = Emit<sarif::Rule>;
using ResultSink = Emit<const sarif::ResultView&>;

// A rule as every builder makes it: description is both the full description and the help text;
// level and security-severity come from severity; no help URI.
sarif::Rule makeRule(std::string id, std::string shortDescription, std::string description,
                     std::string markdown, std::string_view severity, std::vector<std::string> tags);

// Hands emit the result at loc with a "text" message, the location fingerprint of ruleId there and,
// when there are steps, one code flow of them.
void emitResult(ResultSink emit, std::string_view message, const state::SARIFLocation& loc,
                std::string_view ruleId, std::span<const sarif::FlowStepView> steps = {});

// Adds the record of a result view to results.
inline void appendResult(std::vector<sarif::Result>& results, const sarif::ResultView& view) {
  results.push_back(sarif::ToResult(view));
}

}  // namespace ostravel::issue
