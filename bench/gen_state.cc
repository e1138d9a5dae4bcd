// Writes a realistic state document to standard output, the same bytes for the same arguments:
//
//   gen_state SCA_COUNT SAST_COUNT SEED > state.json
//
// SCA_COUNT composition findings (component-versions with 1 to 4 vulnerabilities and their CWEs,
// 1 to 3 locations, dependency trees, the three origin-id forms, direct and transitive) and
// SAST_COUNT static-analysis findings (0 to 5 events each) spread over three issue sets per
// section. Most composition findings go to "merrowick" (normal rules), most static-analysis
// findings to "quarnel" (grouped composition rules). Texts have the lengths that scanners write,
// with the odd "<", "&", quote, line break and non-ASCII letter. Both reports land inside the
// working folder. The layout is the one the adapter saves: two-space indentation.
//
// Component-versions come from a pool, and each one always carries the same vulnerabilities, so
// that the same component-version seen by two tools yields a rule id that is already taken.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Deterministic random source. Every draw advances one 64-bit counter, so the whole document
// depends only on the seed and on the exact order of draws. Adding, removing or reordering any
// draw changes all output that follows it.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Maps a draw to 0..n-1 by remainder. n must be positive, since n of zero would divide by zero.
  int Int(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Inclusive on both ends: Range(1, 3) calls Int(3) and yields 1, 2 or 3.
  int Range(int lo, int hi) { return lo + Int(hi - lo + 1); }
  // True for draws 0..percent-1 out of 100, so Chance(35) holds for 35 of the 100 possible values.
  bool Chance(int percent) { return Int(100) < percent; }
  // 1 + the index of the bucket that a draw out of 100 falls in.
  int Weighted(std::initializer_list<int> percents) {
    // Walks the buckets and subtracts each width. With {50, 30, 15, 5}, a draw of 62 fails 62 < 50
    // and becomes 12, then passes 12 < 30 and returns 2.
    int x = Int(100), i = 1;
    for (int p : percents) {
      if (x < p) return i;
      x -= p;
      ++i;
    }
    // Reached only if the widths add up to less than 100 and the draw falls past them; the last
    // bucket then takes the rest. Every call in this file passes widths summing to 100.
    return i - 1;
  }
  template <class T, size_t N>
  const T& Pick(const T (&a)[N]) {
    // N comes from the array type, so adding an entry to a pool needs no other change.
    return a[Next() % N];
  }

 private:
  // Counter advanced by a fixed step on each Next and never reset.
  uint64_t s_;
};

// Derives a seed from two numbers and returns the first draw of a fresh Rng. The same pair always
// gives the same value, without touching any shared stream.
uint64_t Mix(uint64_t a, uint64_t b) {
  return Rng(a * 0x100000001b3ULL ^ b).Next();
}

// Word pool for descriptions. The last entries are multi-byte UTF-8 letters and dashes, which
// Quote copies through byte for byte.
constexpr const char* kWords[] = {
    "the",
    "a",
    "an",
    "of",
    "to",
    "in",
    "when",
    "attacker",
    "remote",
    "user",
    "input",
    "request",
    "response",
    "header",
    "value",
    "parameter",
    "function",
    "method",
    "class",
    "object",
    "buffer",
    "length",
    "size",
    "memory",
    "heap",
    "stack",
    "pointer",
    "reference",
    "crafted",
    "malicious",
    "untrusted",
    "arbitrary",
    "sensitive",
    "information",
    "disclosure",
    "allows",
    "leads",
    "causes",
    "results",
    "may",
    "can",
    "could",
    "execute",
    "code",
    "command",
    "query",
    "statement",
    "script",
    "template",
    "file",
    "path",
    "directory",
    "archive",
    "entry",
    "traversal",
    "upload",
    "parser",
    "document",
    "element",
    "attribute",
    "expression",
    "pattern",
    "regular",
    "denial",
    "service",
    "exhaustion",
    "recursion",
    "loop",
    "infinite",
    "timeout",
    "certificate",
    "validation",
    "signature",
    "key",
    "token",
    "session",
    "cookie",
    "password",
    "credential",
    "secret",
    "encryption",
    "cipher",
    "random",
    "weak",
    "library",
    "component",
    "dependency",
    "version",
    "release",
    "package",
    "module",
    "configuration",
    "default",
    "option",
    "setting",
    "flag",
    "mode",
    "handler",
    "serialization",
    "deserialization",
    "gadget",
    "chain",
    "type",
    "polymorphic",
    "instance",
    "redirect",
    "URL",
    "host",
    "origin",
    "domain",
    "proxy",
    "network",
    "integer",
    "overflow",
    "underflow",
    "boundary",
    "check",
    "missing",
    "improper",
    "incorrect",
    "insufficient",
    "sanitization",
    "escaping",
    "encoding",
    "decoding",
    "handling",
    "before",
    "after",
    "through",
    "via",
    "with",
    "without",
    "from",
    "is",
    "are",
    "be",
    "not",
    "only",
    "also",
    "which",
    "naïve",
    "façade",
    "größe",
    "déjà",
    "Ωmega",
    "→",
    "—",
};

// Snippets that put quotes, backslashes, "<" and "&" into texts. The doubled backslashes are
// escaped once by the C++ literal, and Quote escapes them again in the output.
constexpr const char* kCodeBits[] = {
    "`<script>alert(1)</script>`", "`a && b`",          "`\"quoted\"`",      "`x < y`",
    "`--config=/etc/app.conf`",    "`C:\\\\temp\\\\x`", "`{\"k\": [1, 2]}`", "`?id=1&sort=asc`",
    "`SELECT * FROM t`",           "`../../etc/passwd`"};

// Builds one sentence of lo..hi tokens. Each token is a code snippet with 3 percent chance and a
// word otherwise. Tokens are joined by single spaces and the sentence ends with a period.
std::string Sentence(Rng& r, int lo, int hi) {
  const int n = r.Range(lo, hi);
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    if (r.Chance(3)) {
      s += r.Pick(kCodeBits);
    } else {
      s += r.Pick(kWords);
    }
  }
  // Capitalises only when the first byte is a..z, so an opening backquoted snippet or "Ωmega"
  // stays as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  s += '.';
  return s;
}

// Sentences of lo..hi words; paragraphs now and then.
std::string Text(Rng& r, int sentences_lo, int sentences_hi) {
  const int n = r.Range(sentences_lo, sentences_hi);
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Separator drawn before each sentence after the first: a blank line with 15 percent chance,
    // giving paragraphs, otherwise a space.
    if (i > 0) s += r.Chance(15) ? "\n\n" : " ";
    s += Sentence(r, 5, 16);
  }
  return s;
}

// Joins the given number of random fragments with '-', e.g. 2 parts may give "json-parser". The
// same fragment may repeat within one name.
std::string Name(Rng& r, int parts) {
  static constexpr const char* kParts[] = {
      "core",  "common", "utils",  "http",   "client", "server", "json",  "xml",   "yaml",  "parser",
      "log",   "crypto", "net",    "io",     "data",   "web",    "auth",  "cache", "store", "db",
      "async", "stream", "config", "test",   "mock",   "lang",   "text",  "codec", "image", "compress",
      "ui",    "kit",    "react",  "router", "form",   "table",  "chart", "grid",  "icons", "fetch"};
  std::string s;
  for (int i = 0; i < parts; ++i) {
    if (i > 0) s += '-';
    s += r.Pick(kParts);
  }
  return s;
}

// Version as major.minor.patch in 0..12, 0..30 and 0..40, drawn in that order.
std::string VersionText(Rng& r) {
  return std::to_string(r.Range(0, 12)) + "." + std::to_string(r.Range(0, 30)) + "." +
         std::to_string(r.Range(0, 40));
}

// ---- JSON output in the adapter's saved layout -----------------------------------------------

class Out {
 public:
  // Writes the bracket as a value in the current container, then marks the new container empty so
  // its first member gets no comma.
  void Open(char c) {
    Sep();
    buf_ += c;
    first_ = true;
    ++depth_;
  }
  // Depth drops before Newline so the closing bracket lines up with the line that opened it. An
  // empty container (first_ still true) closes on the same line, as "[]" or "{}", and afterwards
  // counts as a filled member of its parent.
  void Close(char c) {
    --depth_;
    if (!first_) Newline();
    buf_ += c;
    first_ = false;
  }
  // Sets keyed_, so the Sep of the value that follows adds neither comma nor line break.
  void Key(std::string_view k) {
    Sep();
    Quote(k);
    buf_ += ": ";
    keyed_ = true;
  }
  void Str(std::string_view v) {
    Sep();
    Quote(v);
  }
  void Int(int64_t v) {
    Sep();
    buf_ += std::to_string(v);
  }
  void Bool(bool v) {
    Sep();
    buf_ += v ? "true" : "false";
  }
  // Every Key must be followed by one value call; otherwise keyed_ would swallow the separator of
  // the next member.
  void Field(std::string_view k, std::string_view v) {
    Key(k);
    Str(v);
  }
  // Writes the buffer to stdout and empties it while the nesting state stays, so it may run in the
  // middle of a document. Only the final call passes last, which ends the output with a newline.
  void Flush(bool last) {
    if (last) buf_ += '\n';
    std::fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  // Line break, then two spaces per open container.
  void Newline() {
    buf_ += '\n';
    buf_.append(static_cast<size_t>(depth_) * 2, ' ');
  }
  // Before a value: a comma and line break, unless it follows its key.
  void Sep() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    // The top-level value has no container and so gets no separator at all.
    if (depth_ == 0) return;
    // first_ is true right after Open, so the first member skips the comma and every later one
    // adds it.
    if (!first_) buf_ += ',';
    first_ = false;
    Newline();
  }
  void Quote(std::string_view s) {
    buf_ += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          buf_ += "\\\"";
          break;
        case '\\':
          buf_ += "\\\\";
          break;
        case '\n':
          buf_ += "\\n";
          break;
        case '\t':
          buf_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            char tmp[8];
            std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
            buf_ += tmp;
          } else {
            buf_ += static_cast<char>(c);
          }
      }
    }
    buf_ += '"';
  }

  // Pending output, which grows until the next Flush.
  std::string buf_;
  // Number of open containers, which sets the indentation width.
  int depth_ = 0;
  // True while the innermost container has no member yet.
  bool first_ = true;
  // True between a Key and its value.
  bool keyed_ = false;
};

// ---- composition findings ----------------------------------------------------------------------

constexpr const char* kSeverities[] = {"Critical", "High", "High", "Medium", "Medium",
                                       "Medium",   "Low",  "info", "HIGH",   "medium"};

// Orders the severity spellings used here. The all-caps and lowercase variants rank like their
// capitalised forms, and anything else, such as "info", ranks 1.
int Rank(std::string_view s) {
  if (s == "Critical") return 5;
  if (s == "High" || s == "HIGH") return 4;
  if (s == "Medium" || s == "medium") return 3;
  if (s == "Low") return 2;
  return 1;
}

// A component without a version. The version is supplied on each use, so one Package stands for
// several component-versions.
struct Package {
  int form;  // 0: group:artifact:version, 1: @scope/name/version, 2: name/version
  std::string group, name, ecosystem, manifest;

  // The form-1 group already begins with '@', so it yields "@scope/name/1.2.3". Form 2 leaves
  // group empty and gives "name/1.2.3".
  std::string OriginID(const std::string& version) const {
    switch (form) {
      case 0:
        return group + ":" + name + ":" + version;
      case 1:
        return group + "/" + name + "/" + version;
      default:
        return name + "/" + version;
    }
  }
  // Forms 0 and 2 show the bare name; form 1 shows the scope as well.
  std::string DisplayName() const { return form == 1 ? group + "/" + name : name; }
};

std::vector<Package> MakePackages(Rng& r, int n) {
  static constexpr const char* kOrgs[] = {"org.apache", "com.fasterxml", "io.netty", "org.springframework",
                                          "com.google", "org.eclipse",   "io.acme",  "net.example"};
  std::vector<Package> pkgs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Package& p = pkgs[static_cast<size_t>(i)];
    // Form follows the index, not the stream, so packages cycle through forms 0, 1, 2 in order.
    p.form = i % 3;
    p.name = Name(r, r.Range(1, 3));
    switch (p.form) {
      case 0:
        p.group = std::string(r.Pick(kOrgs)) + "." + Name(r, 1);
        p.ecosystem = "maven";
        p.manifest = "pom.xml";
        break;
      case 1:
        p.group = Name(r, 1);
        p.group.insert(p.group.begin(), '@');
        p.ecosystem = "npm";
        p.manifest = "package-lock.json";
        break;
      default:
        // Form-2 packages get npm or pypi with equal chance, and the manifest file follows the
        // ecosystem.
        p.ecosystem = r.Chance(50) ? "npm" : "pypi";
        p.manifest = p.ecosystem == "npm" ? "package-lock.json" : "requirements.txt";
    }
  }
  return pkgs;
}

// Writes one vulnerability object. It raises maxSeverity only when the new severity ranks strictly
// higher, so on equal rank the earlier spelling stays: "HIGH" after "High" leaves "High".
void Vulnerability(Out& o, Rng& r, std::string& maxSeverity) {
  const int year = r.Range(2014, 2024);
  const int num = r.Range(1000, 49999);
  const std::string severity = r.Pick(kSeverities);
  if (maxSeverity.empty() || Rank(severity) > Rank(maxSeverity)) maxSeverity = severity;
  o.Open('{');
  // year and num feed both the name and the optional associatedCVE, so the CVE id, when present,
  // carries the same numbers.
  o.Field("name", "MRVA-" + std::to_string(year) + "-" + std::to_string(num));
  o.Field("title", Sentence(r, 3, 9));
  o.Field("description", Text(r, 1, 3));
  o.Field("severity", severity);
  o.Key("cwes");
  o.Open('[');
  static constexpr int kCWEs[] = {20,  22,  78,  79,  89,  94,  119, 200, 284, 287, 295,  327,
                                  352, 400, 409, 434, 502, 601, 611, 770, 787, 918, 1321, 1333};
  // One to three CWE strings, 10 percent of them with a lowercase prefix. The same CWE may appear
  // twice in one list.
  for (int i = r.Range(1, 3); i > 0; --i)
    o.Str((r.Chance(90) ? "CWE-" : "cwe-") + std::to_string(r.Pick(kCWEs)));
  o.Close(']');
  if (r.Chance(75)) o.Field("associatedCVE", "CVE-" + std::to_string(year) + "-" + std::to_string(num));
  o.Field("solution", Sentence(r, 4, 12));
  if (r.Chance(30)) o.Field("workaround", Sentence(r, 6, 16));
  o.Close('}');
}

// Writes a location with the path dir + "/" + file and a start line drawn from 1..4000.
void Location(Out& o, Rng& r, const std::string& dir, const std::string& file) {
  o.Open('{');
  o.Field("filePath", dir + "/" + file);
  o.Key("startLine");
  o.Int(r.Range(1, 4000));
  o.Close('}');
}

// Folder of two segments, or three with 40 percent chance, under one of the fixed roots.
std::string Dir(Rng& r) {
  static constexpr const char* kRoots[] = {"services", "apps", "libs", "tools", "web", "backend"};
  return std::string(r.Pick(kRoots)) + "/" + Name(r, 1) + (r.Chance(40) ? "/" + Name(r, 1) : "");
}

// Writes one composition finding. The package and variant 0..3 come from the main stream, while
// version, upgrade targets and vulnerabilities come from cv, so repeated draws of a pair repeat
// exactly. Directness, direct dependency, locations and trees still vary per finding.
void Component(Out& o, Rng& r, const std::vector<Package>& pkgs) {
  const size_t pi = r.Next() % pkgs.size();
  const Package& p = pkgs[pi];
  const int vi = r.Int(4);
  // Everything that belongs to the component-version itself comes from its own stream.
  Rng cv(Mix(pi, static_cast<uint64_t>(vi)));
  const std::string version = VersionText(cv);
  const bool direct = r.Chance(35);
  // Drawn even for direct findings, where it is never written. Dropping it for them would shift
  // every later draw from r.
  const Package& dp = pkgs[r.Next() % pkgs.size()];
  const std::string dversion = VersionText(r);

  o.Open('{');
  o.Field("name", p.DisplayName());
  o.Field("version", version);
  o.Field("originID", p.OriginID(version));
  o.Key("isDirect");
  o.Bool(direct);
  // cv draws in a fixed order: version, this chance, the two targets, then the count and the
  // vulnerabilities. Moving a draw between cv and r would break the repeat of a component-version.
  if (cv.Chance(80)) {
    o.Field("shortTerm", VersionText(cv));
    o.Field("longTerm", VersionText(cv));
  }
  if (!direct) {
    o.Field("directDependencyOriginID", dp.OriginID(dversion));
    if (r.Chance(70)) {
      o.Field("directDependencyShortTerm", VersionText(r));
      o.Field("directDependencyLongTerm", VersionText(r));
    }
  }
  std::string maxSeverity;
  o.Key("vulnerabilities");
  o.Open('[');
  // One to four vulnerabilities, with chances of 50, 30, 15 and 5 percent. All of them come from
  // cv, so they match across repeats.
  for (int i = cv.Weighted({50, 30, 15, 5}); i > 0; --i) Vulnerability(o, cv, maxSeverity);
  o.Close(']');
  // Highest-ranked severity among the vulnerabilities just written. It is never empty, since at
  // least one vulnerability is drawn.
  o.Field("maxSeverity", maxSeverity);
  o.Field("componentURL",
          "https://depwatch.example.com/components/" + p.ecosystem + "/" + p.DisplayName() + "/" + version);
  o.Key("locations");
  o.Open('[');
  // One to three locations in random folders, all naming the package's manifest file.
  for (int i = r.Weighted({60, 30, 10}); i > 0; --i) Location(o, r, Dir(r), p.manifest);
  o.Close(']');
  o.Key("dependencyTrees");
  o.Open('[');
  // Direct findings get zero or one tree; transitive ones get one tree (80 percent) or two.
  for (int t = direct ? r.Int(2) : r.Weighted({80, 20}); t > 0; --t) {
    o.Open('{');
    o.Key("dependencyTree");
    o.Open('[');
    // A transitive path starts at the direct dependency, then adds 0, 1 or 2 intermediate packages
    // with fresh versions, and always ends with the component itself. A direct finding's tree
    // holds only the component.
    if (!direct) {
      o.Open('{');
      o.Field("originId", dp.OriginID(dversion));
      o.Close('}');
      for (int k = r.Weighted({60, 30, 10}) - 1; k > 0; --k) {
        const Package& mid = pkgs[r.Next() % pkgs.size()];
        o.Open('{');
        o.Field("originId", mid.OriginID(VersionText(r)));
        o.Close('}');
      }
    }
    o.Open('{');
    o.Field("originId", p.OriginID(version));
    o.Close('}');
    o.Close(']');
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
}

// ---- static-analysis findings ------------------------------------------------------------------

constexpr const char* kSastKinds[] = {"SQL Injection",          "Cross-Site Scripting",
                                      "Path Traversal",         "Command Injection",
                                      "Hard-coded credentials", "Weak cryptographic hash",
                                      "Insecure randomness",    "Open redirect",
                                      "XML External Entity",    "Server-Side Request Forgery",
                                      "Unsafe deserialization", "Missing authorization",
                                      "Null dereference",       "Resource leak",
                                      "Integer overflow",       "Log injection",
                                      "LDAP Injection",         "Regular expression denial of service",
                                      "Cleartext storage",      "Race condition"};
// Parallel to kSastKinds: kind picks the name and the CWE at the same index, so both arrays must
// keep the same length (20 each).
constexpr int kSastCWE[] = {89,  79,  22,  78,  798, 328, 330, 601,  611, 918,
                            502, 862, 476, 772, 190, 117, 90,  1333, 312, 362};

// Writes one static-analysis finding. index makes the key and issue URL unique across the
// document, because main passes one counter through both sections.
void SastIssue(Out& o, Rng& r, int index) {
  const int kind = r.Int(static_cast<int>(std::size(kSastKinds)));
  // Names repeat across findings, with a variant now and then (a few hundred rules in all).
  std::string name = kSastKinds[kind];
  // 60 percent of names get a two-fragment suffix; the rest reuse one of the 20 base names, so
  // rule names repeat.
  if (r.Chance(60)) name += " in " + Name(r, 1) + " " + Name(r, 1);
  const std::string dir = Dir(r);
  static constexpr const char* kExt[] = {".java", ".ts", ".py", ".go", ".cs", ".js"};
  const std::string ext = r.Pick(kExt);
  o.Open('{');
  o.Field("key", "CL-" + std::to_string(10000 + index));
  o.Field("name", name);
  if (r.Chance(60)) o.Field("localEffect", Sentence(r, 6, 14));
  o.Field("shortDescription", Sentence(r, 5, 12));
  o.Field("description", Text(r, 1, 2));
  o.Field("remediation", Sentence(r, 5, 14));
  o.Field("issueURL", "https://codeloom.example.com/issues/CL-" + std::to_string(10000 + index));
  o.Field("issueTypeURL", "https://codeloom.example.com/types/" + std::to_string(kind));
  o.Field("cwe", "CWE-" + std::to_string(kSastCWE[kind]));
  o.Field("severity", r.Pick(kSeverities));
  o.Key("location");
  Location(o, r, dir, Name(r, 1) + ext);
  // Zero to five events. With none, the events key is left out rather than written as an empty
  // array.
  const int events = r.Int(6);
  if (events > 0) {
    o.Key("events");
    o.Open('[');
    for (int e = 0; e < events; ++e) {
      o.Open('{');
      o.Field("description", Sentence(r, 4, 12));
      o.Key("location");
      // An event stays in the finding's folder with 60 percent chance, and its file always has the
      // finding's extension.
      Location(o, r, r.Chance(60) ? dir : Dir(r), Name(r, 1) + ext);
      o.Close('}');
    }
    o.Close(']');
  }
  o.Close('}');
}

// ---- the document --------------------------------------------------------------------------------

struct Split {
  // Composition and static-analysis finding counts for one section.
  int sca, sast;
};

// Writes one workflow section: reports.sarif with the optional grouping flag and report path, then
// three issue sets. Sections draw from r in call order, so swapping the two calls in main would
// change both.
void Section(Out& o, Rng& r, const std::vector<Package>& pkgs, std::string_view key, bool grouped,
             std::string_view path, Split counts, int& sastIndex) {
  static constexpr const char* kTools[][2] = {
      {"Depwatch", "4.2.0"}, {"Codeloom", "11.0.3"}, {"Scanforge", "2.7.1"}};
  o.Key(key);
  o.Open('{');
  o.Key("reports");
  o.Open('{');
  o.Key("sarif");
  o.Open('{');
  if (grouped) {
    o.Key("groupSCAIssues");
    o.Bool(true);
  }
  if (!path.empty()) {
    o.Key("file");
    o.Open('{');
    o.Field("path", path);
    o.Close('}');
  }
  o.Key("issues");
  o.Open('[');
  constexpr int kSets = 3;
  for (int s = 0; s < kSets; ++s) {
    // Spreads a count over the three sets, with the remainder going to the first ones: 10 gives 4,
    // 3, 3, and 2 gives 1, 1, 0.
    const int sca = counts.sca / kSets + (s < counts.sca % kSets ? 1 : 0);
    const int sast = counts.sast / kSets + (s < counts.sast % kSets ? 1 : 0);
    o.Open('{');
    o.Field("toolName", kTools[s][0]);
    o.Field("toolVersion", kTools[s][1]);
    // Empty lists are omitted, so a set may carry only its tool name and version.
    if (sast > 0) {
      o.Key("sast");
      o.Open('[');
      for (int i = 0; i < sast; ++i) SastIssue(o, r, sastIndex++);
      o.Close(']');
    }
    if (sca > 0) {
      o.Key("sca");
      o.Open('[');
      for (int i = 0; i < sca; ++i) {
        Component(o, r, pkgs);
        // Flushes every 256 components and after each set, so the buffer stays small for large
        // counts. The bytes written match those of a single final flush.
        if (i % 256 == 255) o.Flush(false);
      }
      o.Close(']');
    }
    o.Close('}');
    o.Flush(false);
  }
  o.Close(']');
  o.Close('}');
  o.Close('}');
  o.Close('}');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCA_COUNT SAST_COUNT SEED > state.json\n", argv[0]);
    return 2;
  }
  // atoi yields 0 for text that is not a number, so a bad count silently produces no findings of
  // that kind.
  const int sca = std::atoi(argv[1]);
  const int sast = std::atoi(argv[2]);
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  if (sca < 0 || sast < 0) {
    std::fprintf(stderr, "counts must not be negative\n");
    return 2;
  }
  Rng r(seed);
  // Pool of sca/2 + 50 packages, e.g. 550 for 1000 findings; with four variants each, 2200
  // component-versions exist. It is drawn from r before any finding.
  const std::vector<Package> pkgs = MakePackages(r, sca / 2 + 50);

  // Composition findings mostly in "merrowick", static-analysis findings mostly in "quarnel".
  const Split merrowick{sca - sca / 4, sast / 4};
  // Integer quarters: sca 10 gives merrowick 8 and quarnel 2, and sast 10 gives merrowick 2 and
  // quarnel 8. Counts below 4 all go to one side.
  const Split quarnel{sca / 4, sast - sast / 4};
  // One counter for both sections, so static-analysis keys continue from merrowick into quarnel.
  int sastIndex = 0;

  Out o;
  o.Open('{');
  o.Key("data");
  o.Open('{');
  o.Key("trellan");
  o.Open('{');
  o.Key("log");
  o.Open('{');
  o.Key("debug");
  o.Bool(false);
  o.Close('}');
  o.Close('}');
  o.Key("adapter");
  o.Open('{');
  o.Field("home", "out");
  o.Close('}');
  // Only merrowick gets a report file path and normal rules; quarnel gets the grouped flag and no
  // path.
  Section(o, r, pkgs, "merrowick", /*grouped=*/false, "reports/merrowick/composition.sarif.json", merrowick,
          sastIndex);
  Section(o, r, pkgs, "quarnel", /*grouped=*/true, "", quarnel, sastIndex);
  o.Close('}');
  o.Key("adapters");
  o.Open('[');
  o.Open('{');
  o.Field("name", "Ostravel");
  o.Field("type", "ConfiguredExecutable");
  o.Close('}');
  o.Close(']');
  o.Key("stages");
  o.Open('[');
  o.Str("scan");
  o.Str("report");
  o.Close(']');
  o.Close('}');
  // The only flush with last set, so the document ends with a newline.
  o.Flush(true);
  return 0;
}
