#include "issue/rules.h"

#include "issue/utils.h"
#include "text/unicode.h"

namespace ostravel::issue {

bool contains(const std::vector<sarif::Rule>& rules, std::string_view ruleId) {
  for (const sarif::Rule& rule : rules) {
    if (text::EqualFold(rule.Id, ruleId)) return true;
  }
  return false;
}

RuleIndex::RuleIndex(const std::vector<sarif::Rule>& rules) {
  folded_.reserve(rules.size());
  for (const sarif::Rule& rule : rules) folded_.insert(text::Fold(rule.Id));
}

bool RuleIndex::contains(std::string_view ruleId) const {
  return folded_.count(text::Fold(ruleId)) != 0;
}

bool RuleIndex::insert(std::string_view ruleId) {
  return folded_.insert(text::Fold(ruleId)).second;
}

sarif::Rule makeRule(std::string id, std::string shortDescription, std::string description,
                     std::string markdown, std::string_view severity, std::vector<std::string> tags) {
  sarif::Rule rule;
  rule.Id = std::move(id);
  rule.ShortDescription = sarif::TextMap::Of("text", std::move(shortDescription));
  rule.FullDescription = sarif::TextMap::Of("text", description);
  rule.Help = sarif::TextMap::Of("markdown", std::move(markdown), "text", std::move(description));
  rule.Properties = sarif::PropertyMap::Of("security-severity", getProblemSecurityScore(severity), "tags",
                                           std::optional<std::vector<std::string>>(std::move(tags)));
  rule.DefaultConfiguration = sarif::TextMap::Of("level", getDefaultConfigLevel(severity));
  return rule;
}

void emitResult(ResultSink emit, std::string_view message, const state::SARIFLocation& loc,
                std::string_view ruleId, std::span<const sarif::FlowStepView> steps) {
  char digits[64];
  emit(sarif::ResultView{message, loc.FilePath, loc.StartLine, ruleId, kFingerprintKey,
                         LocationFingerprint(ruleId, loc.FilePath, loc.StartLine, digits), steps});
}

}  // namespace ostravel::issue
