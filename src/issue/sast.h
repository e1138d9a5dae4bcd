// Static-analysis findings of one issue set as SARIF rules (one per issue name not taken yet in
// the run) and results (one per issue). Nothing here logs or fails.
#pragma once

#include <vector>

#include "issue/rules.h"
#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// The rules made for the set's "sast" issues, in issue order. existingRules holds the ids of every
// rule made so far in the run; the ids of the rules made here are added to it.
std::vector<sarif::Rule> populateSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules);
// The same against a plain list of earlier rules, which is left unchanged.
std::vector<sarif::Rule> populateSASTRules(const state::SarifIssue& sarifIssue,
                                           const std::vector<sarif::Rule>& existingRules);
// One result per "sast" issue, in input order.
std::vector<sarif::Result> populateSASTResults(const state::SarifIssue& sarifIssue);

// The builders proper: each rule or result is handed to emit as it is made. With rules (every
// rule of the run), a result whose level differs from its rule's shows its own.
void emitSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules, RuleSink emit);
void emitSASTResults(const state::SarifIssue& sarifIssue, ResultSink emit, const RuleIndex* rules = nullptr);

}  // namespace ostravel::issue
