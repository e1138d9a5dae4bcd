// One workflow section's findings as the single SARIF run of its report: the derived component
// fields first, then the tool driver, every rule, every result. Rules and results keep the order
// of the issue sets and, within a set, composition before static analysis; nothing is sorted.
// Nothing here fails; input problems show as warnings from the steps that meet them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sarif/encode.h"
#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue {

// The runs of the section's report: always exactly one. Fills the derived fields of the
// section's components.
std::vector<sarif::Run> GetRunsFromSarifIssues(state::SarifData& sarifData, std::string_view workflow);

// The same run handed to sink piece by piece (driver, each rule as it is made, each result),
// without holding the run's records: with a sarif::ReportWriter the report is encoded as it is
// built. Exactly one BeginRun ... EndRun.
void StreamRunFromSarifIssues(state::SarifData& sarifData, std::string_view workflow, sarif::RunSink& sink);

// About how many bytes the section's report takes, erring high: room to reserve for its encoding,
// so that a large report is written into one buffer without being moved as it grows.
std::size_t ReportSizeHint(const state::SarifData& sarifData);

// Every rule of the issue sets (composition rules by vulnerability, or grouped by
// component-version), first made for an id wins; its level and security-severity are those of
// the worst finding among its first and the later ones with its id that give results.
std::vector<sarif::Rule> getRulesFromSarifIssues(std::string_view workflow,
                                                 const std::vector<state::SarifIssue>& sarifIssues);
std::vector<sarif::Rule> getRulesFromSarifIssuesGrouped(std::string_view workflow,
                                                        const std::vector<state::SarifIssue>& sarifIssues);
// Every result of the issue sets; one whose finding's level differs from its rule's (as the rules
// builders make them) carries its own.
std::vector<sarif::Result> getResultsFromSarifIssues(const std::vector<state::SarifIssue>& sarifIssues);
std::vector<sarif::Result> getResultsFromSarifIssuesGrouped(
    const std::vector<state::SarifIssue>& sarifIssues);

}  // namespace ostravel::issue
