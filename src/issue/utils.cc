#include "issue/utils.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>

#include "arrayx/arrayx.h"
#include "links.h"
#include "log/log.h"
#include "text/fmt.h"
#include "text/split.h"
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
  if (severity.size() <= sizeof lower) {
    bool ascii = true;
    for (size_t i = 0; i < severity.size() && ascii; ++i) {
      const char c = severity[i];
      ascii = static_cast<unsigned char>(c) < 0x80;
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    if (ascii) return FindRow(std::string_view(lower, severity.size()));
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
// text.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
#endif
  }
  ~Sha256() {
    EVP_MD_CTX_free(ctx_);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    EVP_MD_free(md_);
#endif
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Begin() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    if (md_ != nullptr) return EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1;
#endif
    return ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
  }
  bool Add(std::string_view s) {
    return EVP_DigestUpdate(ctx_, s.data(), s.size()) == 1;
  }
  bool End(unsigned char* digest, unsigned int* len) {
    return EVP_DigestFinal_ex(ctx_, digest, len) == 1;
  }

 private:
  EVP_MD_CTX* ctx_;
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
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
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

Result<OriginID> ParseOriginID(std::string_view originID) {
  Result<OriginID> res;
  const std::vector<std::string_view> colon = text::Split(originID, ':');
  if (colon.size() == 3) {
    res.value = OriginID{std::string(colon[0]), std::string(colon[1]), std::string(colon[2])};
    return res;
  }
  const std::vector<std::string_view> slash = text::Split(originID, '/');
  if (originID.starts_with('@')) {
    if (slash.size() == 3) {
      std::string artifact(slash[0]);
      artifact.push_back('/');
      artifact.append(slash[1]);
      res.value = OriginID{"", std::move(artifact), std::string(slash[2])};
      return res;
    }
  } else if (slash.size() == 2) {
    res.value = OriginID{"", std::string(slash[0]), std::string(slash[1])};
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
