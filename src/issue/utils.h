// Pieces every rule and result builder shares: the severity tables, the tag append without
// duplicates, the location fingerprint, the CWE tag and link line, origin-id parsing and the
// derived-field pass. Nothing here stops the run; only the derived-field pass logs (warnings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "text/error.h"

namespace ostravel::issue {

// Link bases: scheme and host of the public sites, without a trailing "/". Settings chosen at
// configure time; tests may replace them.
extern std::string cweBaseURL;
extern std::string nvdBaseURL;
extern std::string advisoryBaseURL;

// Severity lookups: the entry for the severity lower-cased (Unicode simple mapping), or "".
std::string getProblemSecurityScore(std::string_view severity);          // "9.8", "9.1", ...
std::string getDefaultConfigLevel(std::string_view severity);            // "error", "warning", "note"
std::string getDefaultSeverityIdentifierTag(std::string_view severity);  // ":red_circle:", ...
// The same entries as views of the fixed tables.
std::string_view problemSecurityScore(std::string_view severity);
std::string_view defaultConfigLevel(std::string_view severity);
std::string_view severityIdentifierTag(std::string_view severity);

// Where a severity stands among the tables' keys, ordered by their security-severity scores;
// Unknown for a severity the tables do not hold, below all of them.
enum class SeverityRank : int8_t { Unknown = -1, Unspecified, Info, Low, Medium, High, Critical, Blocker };
SeverityRank severityRank(std::string_view severity);
// The entries of a rank; "" for Unknown.
std::string_view problemSecurityScore(SeverityRank rank);
std::string_view defaultConfigLevel(SeverityRank rank);
std::string_view severityIdentifierTag(SeverityRank rank);
// SARIF's default level: what a result or a rule without a level of its own is shown at.
inline constexpr std::string_view kDefaultLevel = "warning";
// The level a finding of the rank is shown at: its entry, or kDefaultLevel for Unknown.
std::string_view levelShown(SeverityRank rank);

// tags with every element of newTags appended that it does not hold yet (exact comparison).
std::vector<std::string> appendWithoutDuplicates(std::vector<std::string> tags,
                                                 const std::vector<std::string>& newTags);

// 64 lower-case hex digits of SHA-256 over ruleId, filePath and the decimal startLine.
std::string LocationFingerprint(std::string_view ruleId, std::string_view filePath, int64_t startLine);
// The same digits written into out; the view of them, or an empty view when the digest failed.
std::string_view LocationFingerprint(std::string_view ruleId, std::string_view filePath, int64_t startLine,
                                     char (&out)[64]);
// The key results carry the fingerprint under.
inline constexpr std::string_view kFingerprintKey = "ruleIdLocationHash/v1";

// "external/cwe/" followed by the CWE text lower-cased.
std::string CWETag(std::string_view cwe);
// The CWE link line ("* Common Weakness Enumeration: [LABEL](BASE/data/definitions/N.html)\n"),
// or "" for a CWE text without "-".
std::string CWELinkLine(std::string_view cwe);
// The same line appended to out.
void appendCWELinkLine(std::string& out, std::string_view cwe);
// CWETag and CWELinkLine of cwe, made once per process (the line again when cweBaseURL changes):
// a run names the same few CWEs over and over. A tag's view stays valid for the process, a line's
// until cweBaseURL changes.
std::string_view cachedCWETag(std::string_view cwe);
std::string_view cachedCWELinkLine(std::string_view cwe);

struct OriginID {
  std::string groupID;
  std::string artifactID;
  std::string version;
};
// Splits an origin id ("g:a:v", "@scope/name/v" or "name/v"); on failure three empty texts and
// the error "unknown component origin id %q".
Result<OriginID> ParseOriginID(std::string_view originID);

// Fills the derived fields of every component of the section; true when any issue set holds a
// component. Logs a warning for each origin id that does not split.
bool parseSCAFields(state::SarifData& sarifData);

}  // namespace ostravel::issue
