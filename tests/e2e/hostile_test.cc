// Hostile state documents, run end to end on the built binary: each one either converts or ends
// with exactly one error line and exit code 1. Never a crash, a hang or memory out of proportion
// to the document, and a document that failed to load is left byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.h"

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;

// A document written piece by piece, so that the test itself never holds a large one.
class Doc {
 public:
  explicit Doc(const fs::path& p) : out_(p, std::ios::binary | std::ios::trunc) {}
  Doc& operator<<(std::string_view s) {
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
  }
  Doc& Repeat(std::string_view s, size_t n) {
    std::string chunk;
    for (size_t i = 0; i < 4096 && i < n; ++i) chunk += s;
    for (size_t left = n; left > 0;) {
      const size_t k = std::min(left, size_t{4096});
      out_.write(chunk.data(), static_cast<std::streamsize>(k * s.size()));
      left -= k;
    }
    return *this;
  }

 private:
  std::ofstream out_;
};

std::string Sarif(std::string_view issues) {
  return R"({"data":{"quarnel":{"reports":{"sarif":{"issues":)" + std::string(issues) + "}}}}}";
}

struct Failure {
  const char* name;
  std::string doc;
  std::string line;  // the whole of standard output: the reader's or the file system's text
};

// A document that is not accepted ends with its one error line and exit code 1.
TEST(Hostile, RejectedDocumentsEndWithOneLineAndStayUntouched) {
  const Failure cases[] = {
      {"empty file", "", "unexpected end of JSON input\n"},
      {"whitespace only", " \n\t ", "unexpected end of JSON input\n"},
      {"truncated", R"({"data":{"quarnel":{"reports")", "unexpected end of JSON input\n"},
      {"truncated string", R"({"data":{"adapter":{"home":"ab)", "unexpected end of JSON input\n"},
      {"trailing garbage", "{} x", "invalid character 'x' after top-level value at offset 3\n"},
      {"second value", "{}{}", "invalid character '{' after top-level value at offset 2\n"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "invalid character '\\xef' looking for beginning of value at offset 0\n"},
      {"NUL inside a text", std::string(R"({"data":{"adapter":{"home":"a)") + '\0' + "b\"}}}",
       "invalid character '\\x00' in string literal at offset 29\n"},
      {"NUL after the value", std::string("{}") + '\0',
       "invalid character '\\x00' after top-level value at offset 2\n"},
      {"NUL only", std::string(1, '\0'),
       "invalid character '\\x00' looking for beginning of value at offset 0\n"},
      // Wrong types, from the top of the document down to the innermost fields.
      {"document an array", "[]", "cannot unmarshal array into value of type sdk.stateFile at offset 0\n"},
      {"document a text", R"("x")", "cannot unmarshal string into value of type sdk.stateFile at offset 0\n"},
      {"data an array", R"({"data":[]})",
       "cannot unmarshal array into field sdk.stateFile.data of type state.State at offset 8\n"},
      {"section a text", R"({"data":{"quarnel":"x"}})",
       "cannot unmarshal string into field state.State.quarnel of type state.Quarnel at offset 19\n"},
      {"reports a number", R"({"data":{"merrowick":{"reports":1}}})",
       "cannot unmarshal number 1 into field state.Merrowick.reports of type state.Reports at offset 32\n"},
      {"sarif a flag", R"({"data":{"quarnel":{"reports":{"sarif":true}}}})",
       "cannot unmarshal bool into field state.Reports.sarif of type state.SarifData at offset 39\n"},
      {"issues an object", Sarif("{}"),
       "cannot unmarshal object into field state.SarifData.issues of type []state.SarifIssue at offset 49\n"},
      {"issue set a text", Sarif(R"(["x"])"),
       "cannot unmarshal string into field state.SarifData.issues of type state.SarifIssue at offset 50\n"},
      {"sast an object", Sarif(R"([{"sast":{}}])"),
       "cannot unmarshal object into field state.SarifIssue.sast of type []*state.SASTIssue at offset 58\n"},
      {"finding a number", Sarif(R"([{"sast":[1]}])"),
       "cannot unmarshal number 1 into field state.SarifIssue.sast of type state.SASTIssue at offset 59\n"},
      {"location a list", Sarif(R"([{"sast":[{"location":[]}]}])"),
       "cannot unmarshal array into field state.SASTIssue.location of type state.SARIFLocation at offset "
       "71\n"},
      {"start line a text", Sarif(R"([{"sast":[{"location":{"startLine":"3"}}]}])"),
       "cannot unmarshal string into field state.SARIFLocation.startLine of type int at offset 84\n"},
      {"events a number", Sarif(R"([{"sast":[{"events":1}]}])"),
       "cannot unmarshal number 1 into field state.SASTIssue.events of type []state.SASTEvent at offset "
       "69\n"},
      {"vulnerabilities a text", Sarif(R"([{"sca":[{"vulnerabilities":"x"}]}])"),
       "cannot unmarshal string into field state.SCAIssue.vulnerabilities of type []state.Vulnerability at "
       "offset 77\n"},
      {"cwe a number", Sarif(R"([{"sca":[{"vulnerabilities":[{"cwes":[1]}]}]}])"),
       "cannot unmarshal number 1 into field state.Vulnerability.cwes of type string at offset 87\n"},
      {"tree node a list", Sarif(R"([{"sca":[{"dependencyTrees":[{"dependencyTree":[[]]}]}]}])"),
       "cannot unmarshal array into field state.DependencyTreeMeta.dependencyTree of type "
       "state.DependencyTree "
       "at offset 97\n"},
      {"flag a text", R"({"data":{"quarnel":{"reports":{"sarif":{"groupSCAIssues":"true"}}}}})",
       "cannot unmarshal string into field state.SarifData.groupSCAIssues of type bool at offset 57\n"},
      {"file a text", R"({"data":{"quarnel":{"reports":{"sarif":{"file":"p"}}}}})",
       "cannot unmarshal string into field state.SarifData.file of type state.FileData at offset 47\n"},
      {"home a flag", R"({"data":{"adapter":{"home":false}}})",
       "cannot unmarshal bool into field state.Adapter.home of type string at offset 27\n"},
      {"schema a list", R"({"schema":[]})",
       "cannot unmarshal array into field sdk.stateFile.schema of type map[string]*sdk.Schema at offset "
       "10\n"},
      {"types entry a list", R"({"types":{"t":[]}})",
       "cannot unmarshal array into field sdk.stateFile.types of type map[string]sdk.Field at offset 14\n"},
      {"adapters an object", R"({"adapters":{}})",
       "cannot unmarshal object into field sdk.stateFile.adapters of type []json.RawValue at offset 12\n"},
      {"stage a number", R"({"stages":[1]})",
       "cannot unmarshal number 1 into field sdk.stateFile.stages of type string at offset 11\n"},
      // Integers that do not fit, or are not integers.
      {"integer too large", Sarif(R"([{"sast":[{"location":{"startLine":9223372036854775808}}]}])"),
       "cannot unmarshal number 9223372036854775808 into field state.SARIFLocation.startLine of type int at "
       "offset 84\n"},
      {"integer too small", Sarif(R"([{"sast":[{"location":{"startLine":-9223372036854775809}}]}])"),
       "cannot unmarshal number -9223372036854775809 into field state.SARIFLocation.startLine of type int at "
       "offset 84\n"},
      {"integer with a fraction", Sarif(R"([{"sast":[{"location":{"startLine":1.0}}]}])"),
       "cannot unmarshal number 1.0 into field state.SARIFLocation.startLine of type int at offset 84\n"},
      {"integer with an exponent", Sarif(R"([{"sast":[{"location":{"startLine":1e3}}]}])"),
       "cannot unmarshal number 1e3 into field state.SARIFLocation.startLine of type int at offset 84\n"},
      {"number malformed", Sarif(R"([{"sast":[{"location":{"startLine":01}}]}])"),
       "invalid character '1' after object key:value pair at offset 85\n"},
      {"bad escape", R"({"data":{"adapter":{"home":"\x"}}})",
       "invalid character 'x' in string escape code at offset 29\n"},
      {"short unicode escape", R"({"data":{"adapter":{"home":"\u12"}}})",
       "invalid character '\"' in \\u hexadecimal character escape at offset 32\n"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.path() / "state.json", c.doc);
    const RunResult o = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ReadAll(dir.path() / "state.json"), c.doc);
  }
}

struct Large {
  const char* name;
  std::function<void(Doc&)> write;
  int code;
  std::string line;  // the whole of standard output
  int64_t max_mb;    // peak memory allowed, without sanitizers
  int64_t saved_mb;  // size of the saved document, in whole MB, when it converts
};

// Large and deep documents: bounded time and memory, whatever the outcome.
TEST(Hostile, LargeAndDeepDocumentsStayBounded) {
  constexpr size_t kMillion = 1000000;
  constexpr size_t kHundredMB = 100u << 20;
  const std::string deep = "exceeded max depth of 10000 at offset ";
  const std::string none = "No SARIF issues found. Exiting...\n";
  const Large cases[] = {
      {"a million nested arrays", [](Doc& d) { d.Repeat("[", kMillion).Repeat("]", kMillion); }, 1,
       deep + "10000\n", 64, 0},
      {"a million unclosed arrays", [](Doc& d) { d.Repeat("[", kMillion); }, 1, deep + "10000\n", 64, 0},
      {"a million nested objects under an unknown key",
       [](Doc& d) {
         d << R"({"x":)";
         d.Repeat(R"({"a":)", kMillion) << "1";
         d.Repeat("}", kMillion + 1);
       },
       1, deep + "50000\n", 64, 0},
      {"a million nested arrays as an adapter",
       [](Doc& d) {
         d << R"({"adapters":[)";
         d.Repeat("[", kMillion).Repeat("]", kMillion) << "]}";
       },
       1, deep + "10011\n", 64, 0},
      // At the limit the document is read. Indentation grows with depth: 20 KB of brackets come
      // back as 190 MB, the most any document this deep can grow.
      {"nesting at the limit under an unknown key",
       [](Doc& d) {
         d << R"({"x":)";
         d.Repeat("[", 9999).Repeat("]", 9999) << "}";
       },
       0, none, 64, 0},
      {"nesting at the limit as an adapter",
       [](Doc& d) {
         d << R"({"adapters":[)";
         d.Repeat("[", 9998).Repeat("]", 9998) << "]}";
       },
       0, none, 320, 190},
      {"a 100 MB text",
       [](Doc& d) {
         d << R"({"data":{"adapter":{"home":")";
         d.Repeat("a", kHundredMB) << R"("}}})";
       },
       0, none, 400, 100},
      {"a 100 MB unknown member",
       [](Doc& d) {
         d << R"({"other":")";
         d.Repeat("\\u00e9", kHundredMB / 6) << R"(","data":{}})";
       },
       0, none, 160, 0},
  };
  for (const Large& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path doc = dir.path() / "state.json";
    {
      Doc d(doc);
      c.write(d);
    }
    const auto size = fs::file_size(doc);
    const auto before = fs::last_write_time(doc);
    const RunResult o = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    // The sanitizers keep freed memory aside and shadow the rest.
    const int64_t max_mb = kSanitized ? 2 * c.max_mb + 512 : c.max_mb;
    EXPECT_LT(o.peak_kb, max_mb << 10);
    if (o.code == 1) {
      EXPECT_EQ(fs::file_size(doc), size);
      EXPECT_EQ(fs::last_write_time(doc), before);
    } else {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(doc) >> 20), c.saved_mb);
    }
  }
}

// The document without the whitespace between tokens, to compare saved documents by content.
std::string Compact(const std::string& doc) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += doc[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

struct Accepted {
  const char* name;
  std::string doc;
  std::string saved;  // a piece of the saved document, compact
  std::string line;   // the whole of standard output
};

// Documents the rules accept: they convert, and the saved document shows how they were read.
TEST(Hostile, AcceptedOddDocumentsConvert) {
  const std::string none = "No SARIF issues found. Exiting...\n";
  const std::string report = "SARIF report created successfully at report.sarif.json\n";
  const std::string fffd = "\xEF\xBF\xBD";
  const Accepted cases[] = {
      // Broken UTF-8 and unpaired surrogates are read as U+FFFD, one per bad byte or escape.
      {"invalid UTF-8 in a value", "{\"data\":{\"adapter\":{\"home\":\"a\xFF\xC0\xAFz\"}}}",
       R"("adapter":{"home":"a)" + fffd + fffd + fffd + "z\"}", none},
      {"invalid UTF-8 in a key", "{\"data\":{\"adapter\":{\"ho\xFFme\":\"x\"}}}", R"("adapter":{})", none},
      {"lone high surrogate", R"({"data":{"adapter":{"home":"\ud800"}}})", R"({"home":")" + fffd + "\"}",
       none},
      {"lone low surrogate", R"({"data":{"adapter":{"home":"\udc00x"}}})", R"({"home":")" + fffd + "x\"}",
       none},
      {"reversed surrogate pair", R"({"data":{"adapter":{"home":"\udc00\ud800"}}})",
       R"({"home":")" + fffd + fffd + "\"}", none},
      // Keys: the later of two wins; case does not matter, exact or not.
      {"duplicate keys", R"({"data":{"adapter":{"home":"a","home":"b"}}})", R"({"home":"b"})", none},
      {"keys differing only in case", R"({"DATA":{"Adapter":{"HOME":"x"}}})", R"({"home":"x"})", none},
      {"exact and folded key", R"({"data":{"adapter":{"home":"a","HOME":"b"}}})", R"({"home":"b"})", none},
      {"largest integer", Sarif(R"([{"sast":[{"location":{"startLine":9223372036854775807}}]}])"),
       R"({"startLine":9223372036854775807})", report},
      {"smallest integer", Sarif(R"([{"sast":[{"location":{"startLine":-9223372036854775808}}]}])"),
       R"({"startLine":-9223372036854775808})", report},
      {"document null", "null", R"("adapter":{}}})", none},
      {"nulls everywhere", Sarif(R"([null,{"sast":[null,{"location":null,"events":[null]}],"sca":[null]}])"),
       R"("issues":[{},{"sast":[null,{"location":{},"events":[{"location":{}}]}],"sca":[null]}])", report},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.path() / "state.json", c.doc);
    const RunResult o = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(Compact(ReadAll(dir.path() / "state.json")).find(c.saved), std::string::npos) << c.saved;
  }
}

struct Special {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string line;
  int64_t max_mb;
};

// Paths that are no plain document: each ends with its one line, in bounded time and memory, and
// is still what it was.
TEST(Hostile, DocumentThatIsNoPlainFile) {
  const Special cases[] = {
      {"missing", [](const fs::path&) {}, "open state.json: no such file or directory\n", 64},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "read state.json: is a directory\n",
       64},
      {"a FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "unexpected end of JSON input\n", 64},
      // Read up to a bound, then refused.
      {"a device that never ends", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "read state.json: file too large\n", 400},
      // Refused before anything is read.
      {"a terabyte of holes",
       [](const fs::path& p) {
         WriteAll(p, "");
         fs::resize_file(p, uintmax_t{1} << 40);
       },
       "read state.json: file too large\n", 64},
  };
  for (const Special& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path doc = dir.path() / "state.json";
    c.make(doc);
    const fs::file_status before = fs::symlink_status(doc);
    const RunResult o = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    EXPECT_LT(o.peak_kb, (kSanitized ? 2 * c.max_mb + 512 : c.max_mb) << 10);
    EXPECT_EQ(fs::symlink_status(doc).type(), before.type());
    if (fs::is_regular_file(fs::symlink_status(doc))) {
      EXPECT_EQ(fs::file_size(doc), uintmax_t{1} << 40);
    }
  }
}

// A document of exactly size bytes: static-analysis findings whose descriptions differ all along,
// so that a byte out of place or lost shows in the report, then blanks up to the size.
std::string DocumentOfSize(size_t size) {
  const std::string head = R"({"data":{"quarnel":{"reports":{"sarif":{"issues":[{"sast":[)";
  const std::string tail = "]}]}}}}}";
  std::string findings;
  for (size_t i = 0; head.size() + findings.size() + tail.size() + 8192 < size; ++i) {
    if (i > 0) findings += ',';
    findings += R"({"name":"R)" + std::to_string(i) + R"(","description":")";
    for (size_t k = 0; k < 500; ++k) findings += std::to_string(i * 500 + k) + ' ';
    findings += R"(","location":{"filePath":"a.c","startLine":)" + std::to_string(i + 1) + "}}";
  }
  std::string doc = head + findings + tail;
  doc.append(size - std::min(size, doc.size()), ' ');
  return doc;
}

// A document on a pipe has no size to read it by: it is read into a room that doubles whenever it
// is full, from 64 KiB. Whatever its length, on either side of where the room ends, it gives the
// reports that the same document gives from a file; then its save fails, having nowhere to go.
TEST(Hostile, DocumentFromAPipe) {
  for (const size_t size : {size_t{64 << 10} - 1, size_t{64 << 10}, size_t{64 << 10} + 1, size_t{128 << 10},
                            size_t{256 << 10} + 1, size_t{7 << 20}}) {
    SCOPED_TRACE(size);
    const std::string doc = DocumentOfSize(size);
    ASSERT_EQ(doc.size(), size);
    TempDir from_file;
    WriteAll(from_file.path() / "state.json", doc);
    const RunResult f = RunOstravel({"state.json"}, from_file.path());
    ASSERT_EQ(f.code, 0) << f.out << f.err;
    ASSERT_TRUE(fs::exists(from_file.path() / "report.sarif.json")) << f.out;

    TempDir from_pipe;
    const RunResult p = RunOstravel({"/dev/stdin"}, from_pipe.path(), "ostravel", kRunLimit, false, doc);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.out, f.out + "open /dev/stdin: is an unnamed pipe\n");
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(ReadAll(from_pipe.path() / "report.sarif.json") ==
                ReadAll(from_file.path() / "report.sarif.json"));
  }
}

TEST(Hostile, DocumentThatCannotBeRead) {
  TempDir dir;
  const fs::path doc = dir.path() / "state.json";
  WriteAll(doc, "{}");
  fs::permissions(doc, fs::perms::none);
  // Root reads files whatever their mode: the run is an ordinary user's.
  const RunResult o = RunOstravel({"state.json"}, dir.path(), "ostravel", kRunLimit, true);
  fs::permissions(doc, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "open state.json: permission denied\n");
  EXPECT_EQ(ReadAll(doc), "{}");
}

}  // namespace
}  // namespace ostravel::testing
