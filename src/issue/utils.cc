#include "issue/utils.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <unordered_map>

#include "arrayx/arrayx.h"
#include "bytes/bytes.h"
#include "links.h"
#include "log/log.h"
#include "text/fmt.h"
#include "text/unicode.h"

namespace ostravel::issue {

std::string cweBaseURL = OSTRAVEL_CWE_BASE_URL;
std::string nvdBaseURL = OSTRAVEL_NVD_BASE_URL;
std::string advisoryBaseURL = OSTRAVEL_ADVISORY_BASE_URL;

namespace {

// The three severity tables side by side; "" marks a severity without an entry in that table.
struct SeverityRow {
  std::string_view key;
  std::string_view score;  // problemSeverityMap
  std::string_view level;  // defaultConfigLevel
  std::string_view tag;    // defaultSeverityIdentifierTag
};

constexpr std::array<SeverityRow, 7> kSeverities = {{
    {"blocker", "9.8", "error", ""},
    {"critical", "9.1", "error", ":red_circle:"},
    {"high", "8.9", "error", ":orange_circle:"},
    {"medium", "6.8", "warning", ":yellow_circle:"},
    {"low", "3.8", "note", ":large_blue_circle:"},
    {"info", "1.0", "note", ":large_blue_circle:"},
    {"unspecified", "0.0", "note", ""},
}};

// Ranks count up from the last row: the rows stand in falling order of their scores (three
// characters each, so comparing the texts compares the numbers).
constexpr bool ScoresFall() {
  for (std::size_t i = 1; i < kSeverities.size(); ++i) {
    if (!(kSeverities[i].score < kSeverities[i - 1].score)) return false;
  }
  return true;
}
static_assert(ScoresFall() && kSeverities.size() == static_cast<std::size_t>(SeverityRank::Blocker) + 1);

const SeverityRow* RowOf(SeverityRank rank) {
  if (rank == SeverityRank::Unknown) return nullptr;
  return &kSeverities[kSeverities.size() - 1 - static_cast<std::size_t>(rank)];
}

const SeverityRow* FindRow(std::string_view key) {
  for (const SeverityRow& row : kSeverities) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

const SeverityRow* FindSeverity(std::string_view severity) {
  if (severity.empty()) return nullptr;
  // Short ASCII texts (every key is one) are lower-cased in place; the rest go through Unicode.
  char lower[16];
  if (severity.size() <= sizeof lower &&
      bytes::LowerASCII(severity.data(), severity.size(), lower) == severity.size()) {
    return FindRow(std::string_view(lower, severity.size()));
  }
  return FindRow(text::ToLower(severity));
}

}  // namespace

std::string_view problemSecurityScore(std::string_view severity) {
  const SeverityRow* row = FindSeverity(severity);
  return row ? row->score : std::string_view();
}

std::string_view defaultConfigLevel(std::string_view severity) {
  const SeverityRow* row = FindSeverity(severity);
  return row ? row->level : std::string_view();
}

std::string_view severityIdentifierTag(std::string_view severity) {
  const SeverityRow* row = FindSeverity(severity);
  return row ? row->tag : std::string_view();
}

SeverityRank severityRank(std::string_view severity) {
  const SeverityRow* row = FindSeverity(severity);
  if (row == nullptr) return SeverityRank::Unknown;
  return static_cast<SeverityRank>(kSeverities.size() - 1 -
                                   static_cast<std::size_t>(row - kSeverities.data()));
}

std::string_view problemSecurityScore(SeverityRank rank) {
  const SeverityRow* row = RowOf(rank);
  return row ? row->score : std::string_view();
}

std::string_view defaultConfigLevel(SeverityRank rank) {
  const SeverityRow* row = RowOf(rank);
  return row ? row->level : std::string_view();
}

std::string_view severityIdentifierTag(SeverityRank rank) {
  const SeverityRow* row = RowOf(rank);
  return row ? row->tag : std::string_view();
}

std::string_view levelShown(SeverityRank rank) {
  const SeverityRow* row = RowOf(rank);
  return row ? row->level : kDefaultLevel;
}

std::string getProblemSecurityScore(std::string_view severity) {
  return std::string(problemSecurityScore(severity));
}

std::string getDefaultConfigLevel(std::string_view severity) {
  return std::string(defaultConfigLevel(severity));
}

std::string getDefaultSeverityIdentifierTag(std::string_view severity) {
  return std::string(severityIdentifierTag(severity));
}

std::vector<std::string> appendWithoutDuplicates(std::vector<std::string> tags,
                                                 const std::vector<std::string>& newTags) {
  for (const std::string& tag : newTags) {
    if (!arrayx::In(tags, tag)) tags.push_back(tag);
  }
  return tags;
}

namespace {

// One digest context for the thread, reused for every fingerprint: a run computes tens of
// thousands, and setting up a context (with its algorithm lookup) costs more than hashing a short
// text. Each digest starts from a copy of a context set up once, which reuses the working
// context's state instead of freeing and allocating it again as a new initialisation does.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()), fresh_(EVP_MD_CTX_new()) {
    const EVP_MD* md = EVP_sha256();
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md_ != nullptr) md = md_;
#endif
    ready_ = ctx_ != nullptr && fresh_ != nullptr && EVP_DigestInit_ex(fresh_, md, nullptr) == 1;
  }
  ~Sha256() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_CTX_free(fresh_);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    EVP_MD_free(md_);
#endif
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Begin() {
    return ready_ && EVP_MD_CTX_copy_ex(ctx_, fresh_) == 1;
  }
  bool Add(std::string_view s) {
    return EVP_DigestUpdate(ctx_, s.data(), s.size()) == 1;
  }
  bool End(unsigned char* digest, unsigned int* len) {
    return EVP_DigestFinal_ex(ctx_, digest, len) == 1;
  }

 private:
  EVP_MD_CTX* ctx_;
  EVP_MD_CTX* fresh_;  // initialised, never fed
  bool ready_ = false;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  EVP_MD* md_ = nullptr;
#endif
};

}  // namespace

std::string_view LocationFingerprint(std::string_view ruleId, std::string_view filePath, int64_t startLine,
                                     char (&out)[64]) {
  char num[24];
  const auto res = std::to_chars(num, num + sizeof num, startLine);

  thread_local Sha256 sha;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!sha.Begin() || !sha.Add(ruleId) || !sha.Add(filePath) ||
      !sha.Add(std::string_view(num, static_cast<size_t>(res.ptr - num))) || !sha.End(digest, &len) ||
      len * 2 > sizeof out) {
    return {};
  }
  bytes::WriteHex(digest, len, out);
  return std::string_view(out, size_t{len} * 2);
}

std::string LocationFingerprint(std::string_view ruleId, std::string_view filePath, int64_t startLine) {
  char digits[64];
  return std::string(LocationFingerprint(ruleId, filePath, startLine, digits));
}

std::string CWETag(std::string_view cwe) {
  return text::Sprintf("external/cwe/%s", text::ToLower(cwe));
}

std::string CWELinkLine(std::string_view cwe) {
  std::string line;
  appendCWELinkLine(line, cwe);
  return line;
}

void appendCWELinkLine(std::string& out, std::string_view cwe) {
  const size_t dash = cwe.find('-');
  if (dash == std::string_view::npos) return;
  std::string_view number = cwe.substr(dash + 1);
  number = number.substr(0, number.find('-'));
  // The base is appended, not formatted, so that a "%" in it is taken literally.
  const std::string upper = text::ToUpper(cwe);
  const text::Arg head[] = {text::Arg(upper)};
  text::AppendSprintf(out, "* Common Weakness Enumeration: [%s](", head);
  out.append(cweBaseURL);
  const std::string lower = text::ToLower(number);
  const text::Arg tail[] = {text::Arg(lower)};
  text::AppendSprintf(out, "/data/definitions/%s.html)\n", tail);
}

namespace {

// Texts made from CWE names, by name. Nodes keep their place, so views of the texts stay valid.
class CWETexts {
 public:
  template <class Make>
  std::string_view Get(std::string_view cwe, Make make) {
    auto it = texts_.find(cwe);
    if (it == texts_.end()) it = texts_.emplace(std::string(cwe), make(cwe)).first;
    return it->second;
  }
  void Clear() { texts_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

}  // namespace

std::string_view cachedCWETag(std::string_view cwe) {
  thread_local CWETexts tags;
  return tags.Get(cwe, CWETag);
}

std::string_view cachedCWELinkLine(std::string_view cwe) {
  // Lines made under another base are dropped, and so are the views of them.
  thread_local CWETexts lines;
  thread_local std::string base;
  if (base != cweBaseURL) {
    lines.Clear();
    base = cweBaseURL;
  }
  return lines.Get(cwe, CWELinkLine);
}

namespace {

// Where the first two separators are, and whether there is a third: the shape of the parts that
// splitting at every separator would give, without listing them.
struct Separators {
  std::size_t first = std::string_view::npos;
  std::size_t second = std::string_view::npos;
  bool more = false;

  Separators(std::string_view s, char sep) {
    first = s.find(sep);
    if (first == std::string_view::npos) return;
    second = s.find(sep, first + 1);
    if (second == std::string_view::npos) return;
    more = s.find(sep, second + 1) != std::string_view::npos;
  }
  std::size_t parts() const {
    return first == std::string_view::npos ? 1 : second == std::string_view::npos ? 2 : more ? 4 : 3;
  }
};

}  // namespace

Result<OriginID> ParseOriginID(std::string_view originID) {
  Result<OriginID> res;
  const Separators colon(originID, ':');
  if (colon.parts() == 3) {
    res.value = OriginID{std::string(originID.substr(0, colon.first)),
                         std::string(originID.substr(colon.first + 1, colon.second - colon.first - 1)),
                         std::string(originID.substr(colon.second + 1))};
    return res;
  }
  const Separators slash(originID, '/');
  if (originID.starts_with('@')) {
    if (slash.parts() == 3) {
      // The scope and the name with the slash between them.
      res.value = OriginID{"", std::string(originID.substr(0, slash.second)),
                           std::string(originID.substr(slash.second + 1))};
      return res;
    }
  } else if (slash.parts() == 2) {
    res.value = OriginID{"", std::string(originID.substr(0, slash.first)),
                         std::string(originID.substr(slash.first + 1))};
    return res;
  }
  res.err = text::Errorf("unknown component origin id %q", originID);
  return res;
}

bool parseSCAFields(state::SarifData& sarifData) {
  bool hasSCAIssues = false;
  if (!sarifData.Issues) return false;
  for (state::SarifIssue& issueSet : *sarifData.Issues) {
    for (std::optional<state::SCAIssue>& slot : issueSet.SCA) {
      if (!slot) continue;  // a null element is no component
      state::SCAIssue& sca = *slot;
      hasSCAIssues = true;
      Result<OriginID> origin = ParseOriginID(sca.OriginID);
      if (!origin.ok()) {
        log::Warnf("Unable to parse origin ID for component-version pair %s%s: %v", sca.Name, sca.Version,
                   *origin.err);
        continue;
      }
      sca.GroupId = std::move(origin.value.groupID);
      sca.ArtifactId = std::move(origin.value.artifactID);
      sca.VersionId = std::move(origin.value.version);
      if (sca.DirectDependencyOriginId.empty()) continue;
      Result<OriginID> direct = ParseOriginID(sca.DirectDependencyOriginId);
      if (!direct.ok()) {
        log::Warnf("Unable to parse direct dependency origin ID for component-version pair %s%s: %v",
                   sca.Name, sca.Version, *direct.err);
        continue;
      }
      sca.DirectDependencyArtifactId = std::move(direct.value.artifactID);
      sca.DirectDependencyVersionId = std::move(direct.value.version);
    }
  }
  return hasSCAIssues;
}

}  // namespace ostravel::issue
