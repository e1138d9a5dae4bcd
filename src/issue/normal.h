// Composition findings of one issue set in the normal mode: one rule per vulnerability of a
// component-version whose rule id is not taken yet in the run, and one result per vulnerability
// and location. The only message is a warning when a help text cannot be rendered.
#pragma once

#include <string_view>
#include <vector>

#include "issue/rules.h"
#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// The rules made for the set's components, in component-then-vulnerability order. existingRules
// holds the ids of every rule made so far in the run; the ids of the rules made here are added.
std::vector<sarif::Rule> populateSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue,
                                          RuleIndex& existingRules);
// The same against a plain list of earlier rules, which is left unchanged.
std::vector<sarif::Rule> populateSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue,
                                          const std::vector<sarif::Rule>& existingRules);
// One result per component, vulnerability and location, in that nesting order.
std::vector<sarif::Result> populateSCAResults(const state::SarifIssue& sarifIssue);

// The builders proper: each rule or result is handed to emit as it is made. With rules (every
// rule of the run), a result whose level differs from its rule's shows its own.
void emitSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue, RuleIndex& existingRules,
                  RuleSink emit);
void emitSCAResults(const state::SarifIssue& sarifIssue, ResultSink emit, const RuleIndex* rules = nullptr);

}  // namespace ostravel::issue
