/*
 * Implements the run's rule-id index as open addressing with linear probing: each id is folded
 * into folded_, hashed with std::hash and stored once in ids_, with its end in ends_ and its
 * severities in ranks_, both indexed by rule number. A slot keeps the low 32 hash bits and the
 * rule number plus one. The builders' shared helpers for rule views, tags and results follow.
 */
#include "issue/rules.h"

#include "arrayx/arrayx.h"
#include "bytes/bytes.h"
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
  reserve(rules.size());
  for (const sarif::Rule& rule : rules) insert(rule.Id);
}

void RuleIndex::Fold(std::string_view ruleId) const {
  folded_.resize(ruleId.size());
  // ASCII ids are lower-cased in place; an id with any other byte takes the Unicode folding.
  if (bytes::LowerASCII(ruleId.data(), ruleId.size(), folded_.data()) != ruleId.size()) {
    folded_ = text::Fold(ruleId);
  }
}

// The loop ends because insert keeps the table at most half full, so an empty slot always exists;
// the stored hash bits are compared before the costlier string test. Id k spans ends_[k-2] to
// ends_[k-1], id 1 starting at 0.
std::size_t RuleIndex::Find(std::string_view folded, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == 0) return i;
    if (slot.hash != static_cast<uint32_t>(hash)) continue;
    const std::size_t end = ends_[slot.id - 1];
    const std::size_t begin = slot.id == 1 ? 0 : ends_[slot.id - 2];
    if (std::string_view(ids_).substr(begin, end - begin) == folded) return i;
  }
}

void RuleIndex::Grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == 0) continue;
    // The slot keeps the low bits of the hash only: start from those, as Find does.
    std::size_t i = slot.hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// For n = 20 the size goes 16, 32, 64, the first power of two at least 2n; the table never
// shrinks.
void RuleIndex::reserve(std::size_t n) {
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
  ends_.reserve(n);
  ranks_.reserve(n);
}

bool RuleIndex::contains(std::string_view ruleId) const {
  return find(ruleId) != npos;
}

std::size_t RuleIndex::find(std::string_view ruleId) const {
  // An index with no ids may have no slots at all, and Find needs at least one.
  if (size_ == 0) return npos;
  Fold(ruleId);
  const Slot& slot = slots_[Find(folded_, std::hash<std::string_view>{}(folded_))];
  return slot.id == 0 ? npos : slot.id - 1;
}

bool RuleIndex::insert(std::string_view ruleId) {
  return insert(ruleId, SeverityRank::Unknown, false);
}

bool RuleIndex::insert(std::string_view ruleId, SeverityRank severity, bool givesResults) {
  Fold(ruleId);
  // Keeps the table at most half full: the first insert makes 16 slots, and the ninth id asks for
  // room for 18, giving 64.
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1 > 8 ? 2 * (size_ + 1) : 8);
  const std::size_t hash = std::hash<std::string_view>{}(folded_);
  Slot& slot = slots_[Find(folded_, hash)];
  // For a taken id only a finding with results changes its ranks: a first High without results
  // followed by Low with results gives the rule Low and marks the run mixed.
  if (slot.id != 0) {
    if (givesResults) {
      Ranks& ranks = ranks_[slot.id - 1];
      if (severity != ranks.first) mixed_ = true;
      if (!ranks.anyResult || severity > ranks.worst) ranks.worst = severity;
      ranks.anyResult = true;
    }
    return false;
  }
  ids_.append(folded_);
  ends_.push_back(ids_.size());
  ranks_.push_back(Ranks{severity, severity, givesResults});
  // The slot holds ends_.size(), the new rule's number plus one, so 0 keeps meaning empty.
  slot = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(ends_.size())};
  ++size_;
  return true;
}

std::string_view resultLevel(const RuleIndex* rules, std::string_view ruleId, std::string_view severity) {
  // A run whose every rule has findings of one severity only needs no look-up at all.
  if (rules == nullptr || !rules->mixed()) return {};
  const std::size_t rule = rules->find(ruleId);
  if (rule == RuleIndex::npos) return {};
  const std::string_view level = levelShown(severityRank(severity));
  // Levels, not ranks, are compared, so two severities shown at the same level give "".
  return level == levelShown(rules->severity(rule)) ? std::string_view() : level;
}

sarif::RuleView ruleView(std::string_view id, std::string_view shortDescription, std::string_view description,
                         SeverityRank severity, std::span<const std::string_view> tags) {
  sarif::RuleView rule;
  rule.Id = id;
  rule.ShortDescription = shortDescription;
  rule.Description = description;
  rule.SecurityScore = problemSecurityScore(severity);
  rule.Level = defaultConfigLevel(severity);
  rule.Tags = tags;
  return rule;
}

void TagList::add(std::string_view tag) {
  // Tags past kMost are dropped without notice.
  if (size_ < kMost) views_[size_++] = tag;
}

void TagList::addCWE(std::string_view cwe) {
  if (size_ >= kMost) return;
  const std::string_view tag = cachedCWETag(cwe);
  if (arrayx::In(views(), tag)) return;
  views_[size_++] = tag;
}

void emitResult(ResultSink emit, std::string_view message, const state::SARIFLocation& loc,
                std::string_view ruleId, std::string_view level, std::span<const sarif::FlowStepView> steps) {
  // digits is scratch room for the fingerprint and lasts only for this call, within which emit
  // runs.
  char digits[64];
  emit(sarif::ResultView{message, loc.FilePath, loc.StartLine, ruleId, kFingerprintKey,
                         LocationFingerprint(ruleId, loc.FilePath, loc.StartLine, digits), steps, level});
}

}  // namespace ostravel::issue
