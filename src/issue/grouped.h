// Composition findings of one issue set in the grouped mode: one rule per component-version whose
// rule id is not taken yet in the run, naming all its vulnerabilities, and one result per
// location. The only message is a warning when a help text cannot be rendered.
#pragma once

#include <string_view>
#include <vector>

#include "issue/rules.h"
#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// The rules made for the set's components, in component order. existingRules holds the ids of
// every rule made so far in the run; the ids of the rules made here are added.
std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 RuleIndex& existingRules);
// The same against a plain list of earlier rules, which is left unchanged.
std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 const std::vector<sarif::Rule>& existingRules);
// One result per component and location.
std::vector<sarif::Result> populateSCAResultsGrouped(const state::SarifIssue& sarifIssue);

// The builders proper: each rule or result is handed to emit as it is made. With rules (every
// rule of the run), a result whose level differs from its rule's shows its own.
void emitSCARulesGrouped(std::string_view workflow, const state::SarifIssue& sarifIssue,
                         RuleIndex& existingRules, RuleSink emit);
void emitSCAResultsGrouped(const state::SarifIssue& sarifIssue, ResultSink emit,
                           const RuleIndex* rules = nullptr);

}  // namespace ostravel::issue
