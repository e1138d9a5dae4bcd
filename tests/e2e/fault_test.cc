// Faults around a run, on the built binary: the process killed at any moment, full file systems,
// long and hard-linked documents, runs at once, private documents, report paths that are no
// file, a closed output pipe and an address-space limit. Whatever happens, every document and
// report is the previous one or one run's complete output, nothing is left behind but what a
// killed run could not remove, and the run says what went wrong in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/acl.h"
#include "../support/command.h"
#include "../support/folder_flags.h"
#include "../support/nodes.h"
#include "../support/stale.h"
#include "run_binary.h"

// GCC 12 takes the copies inside std::string's operator+ for overlapping ones once enough of this
// file is inlined (a false positive of that release); no string here is copied onto itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A document with sast static-analysis and sca composition findings (a section only where there
// are some), reports under out/, laid out compact so that the saved document differs from it
// throughout. 1000 findings of each are about 500 KB.
std::string Findings(int sast, int sca, const std::string& q_path = "out/q.sarif",
                     const std::string& m_path = "out/m.sarif") {
  std::string doc = R"({"data":{)";
  if (sast > 0) {
    doc += R"("quarnel":{"reports":{"sarif":{"file":{"path":")" + q_path +
           R"("},"issues":[{"toolName":"Codeloom","sast":[)";
    for (int i = 0; i < sast; ++i) {
      const std::string n = std::to_string(i);
      doc += (i ? "," : "") + std::string(R"({"key":"K)") + n + R"(","name":"Rule )" + n +
             R"(","description":"Input flows into exec() at step )" + n +
             R"(.","remediation":"Pass arguments as a list.","cwe":"cwe-78","severity":"high",)" +
             R"("location":{"filePath":"src/f)" + n + R"(.py","startLine":)" + n + "}}";
    }
    doc += "]}]}}}";
  }
  if (sca > 0) {
    doc += std::string(sast > 0 ? "," : "") + R"("merrowick":{"reports":{"sarif":{"file":{"path":")" +
           m_path + R"("},"issues":[{"sca":[)";
    for (int i = 0; i < sca; ++i) {
      const std::string n = std::to_string(i);
      doc += (i ? "," : "") + std::string(R"({"name":"lib)") + n + R"(","version":"1.0.)" + n +
             R"(","originID":"g:lib)" + n + ":1.0." + n +
             R"(","isDirect":true,"vulnerabilities":[{"name":"MRVA-)" + n +
             R"(","severity":"low","cwes":["CWE-79"]}],"locations":[{"filePath":"pom.xml","startLine":)" + n +
             "}]}";
    }
    doc += "]}]}}}";
  }
  return doc + "}}";
}

// A document with no findings whose saved form is about as large as the text in it.
std::string LargeText(size_t bytes) {
  return R"({"data":{"adapter":{"home":")" + std::string(bytes, 'h') + R"("}}})";
}

// How a run in the background is started: as an ordinary user or as a given one (see
// support/unprivileged.h), or through a command that then starts the binary with the arguments
// (unshare, say).
struct Launch {
  std::vector<std::string> through;
  std::optional<User> user;  // none: as the test runs

  static Launch AsUser(bool unprivileged) {
    return Launch{{}, unprivileged ? std::optional<User>(kUnprivileged) : std::nullopt};
  }
  static Launch As(User user) { return Launch{{}, std::move(user)}; }
  static Launch Through(std::vector<std::string> command) { return Launch{std::move(command), {}}; }
};

// A run of the binary started in the background.
class Started {
 public:
  // setup runs in the child just before the program starts (its output already redirected).
  Started(const std::vector<std::string>& args, const fs::path& cwd, std::function<void()> setup = {},
          const Launch& launch = {}) {
    const auto out = io_.path() / "stdout";
    const auto err = io_.path() / "stderr";
    // The build tree may not be open to an ordinary user: such a run starts a copy of the binary.
    std::string binary = OSTRAVEL_BINARY;
    if (launch.user && geteuid() == 0) {
      binary = (io_.path() / "ostravel").string();
      fs::copy_file(OSTRAVEL_BINARY, binary);
      fs::permissions(io_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    std::vector<std::string> argv = launch.through;
    argv.push_back(launch.through.empty() ? "ostravel" : binary);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      umask(022);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      if (setup) setup();
      if (launch.user && !BecomeUser(*launch.user)) _exit(126);
      std::vector<char*> c_argv;
      for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
      c_argv.push_back(nullptr);
      execv(launch.through.empty() ? binary.c_str() : argv[0].c_str(), c_argv.data());
      _exit(127);
    }
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // A run already waited for has no process left to signal (and kill(-1) would signal them all).
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // True once the run has ended.
  bool Ended() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ < 0;
  }
  // Waits for the end (killing a run that hangs): the exit code, or 128 + the signal.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (!Ended()) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ADD_FAILURE() << "hung";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  std::string out() const { return ReadAll(io_.path() / "stdout"); }
  std::string err() const { return ReadAll(io_.path() / "stderr"); }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// Every file under dir whose name marks it as a new file being written.
std::vector<fs::path> NewFiles(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

// What one complete run makes of a document: the saved document and the two reports.
struct Outputs {
  std::string doc, q, m;
  Clock::duration took{};
};

Outputs Reference(const std::string& doc) {
  TempDir dir;
  WriteAll(dir.path() / "state.json", doc);
  Outputs o;
  const auto start = Clock::now();
  EXPECT_EQ(RunOstravel({"state.json"}, dir.path()).code, 0);
  o.took = Clock::now() - start;
  o.doc = ReadAll(dir.path() / "state.json");
  o.q = ReadAll(dir.path() / "out/q.sarif");
  o.m = ReadAll(dir.path() / "out/m.sarif");
  return o;
}

// The report that a run in a folder of its own makes of Findings(sast, 0), for a row whose report
// goes somewhere else ("" when that run fails).
std::string PlainReport(int sast) {
  TempDir plain;
  WriteAll(plain.path() / "state.json", Findings(sast, 0, "q.sarif"));
  if (RunOstravel({"state.json"}, plain.path()).code != 0) return "";
  return ReadAll(plain.path() / "q.sarif");
}

// A file system mounted at dir for a test and unmounted again with the object; mounted() is false,
// with the reason in why(), where it cannot be made here.
class Mounted {
 public:
  ~Mounted() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 protected:
  explicit Mounted(const fs::path& dir) : dir_(dir) { fs::create_directories(dir); }

  fs::path dir_;
  bool mounted_ = false;
  std::string why_;
};

// A small tmpfs at dir; not mounted where this process may not mount.
class Tmpfs : public Mounted {
 public:
  Tmpfs(const fs::path& dir, const std::string& options) : Mounted(dir) {
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
};

// A run killed at a random moment leaves the document and each report as they were or as a
// complete run makes them. The termination signals remove the file being written; SIGKILL may
// leave one, never readable by others when the document is private, and the next run on the same
// document removes it. The document's second name keeps the old text throughout.
TEST(Fault, KilledAtAnyMomentLeavesOldOrNew) {
  // A few MB; less, and fewer rounds, where the sanitizers slow every run down.
  const int findings = kSanitized ? 600 : 2500;
  const int rounds = kSanitized ? 5 : 10;
  const std::string doc = Findings(findings, findings);
  const Outputs want = Reference(doc);
  ASSERT_GT(want.doc.size(), static_cast<size_t>(findings) * 800);
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(want.took).count());
  for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      TempDir dir;
      const fs::path state = dir.path() / "state.json";
      WriteAll(state, doc);
      fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
      fs::create_hard_link(state, dir.path() / "other.json");
      WriteAll(dir.path() / "out/q.sarif", "old");
      WriteAll(dir.path() / "out/m.sarif", "old");

      Started run({"state.json"}, dir.path());
      std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
      run.Signal(sig);
      const int code = run.Wait();
      EXPECT_TRUE(code == 0 || code == 128 + sig) << code;

      const std::string saved = ReadAll(state);
      EXPECT_TRUE(saved == doc || saved == want.doc) << saved.size() << " bytes";
      EXPECT_EQ(static_cast<int>(fs::status(state).permissions()), 0600);
      EXPECT_TRUE(ReadAll(dir.path() / "other.json") == doc);
      for (const auto& [name, report] :
           {std::pair{"out/q.sarif", want.q}, std::pair{"out/m.sarif", want.m}}) {
        const fs::path p = dir.path() / name;
        if (!fs::exists(p)) continue;
        const std::string got = ReadAll(p);
        EXPECT_TRUE(got == "old" || got == report) << name << ": " << got.size() << " bytes";
      }
      const std::vector<fs::path> left = NewFiles(dir.path());
      if (sig != SIGKILL) {
        EXPECT_TRUE(left.empty()) << left.front();
        continue;
      }
      for (const fs::path& p : left) {
        if (p.filename().string().rfind(".state.json.", 0) == 0) {
          EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all),
                    fs::perms::none)
              << p;
        }
      }
      // Left alone while a writer might still be about to lock it, removed once it is stale.
      EXPECT_EQ(RunOstravel({"state.json"}, dir.path()).code, 0);
      EXPECT_EQ(NewFiles(dir.path()).size(), left.size());
      for (const fs::path& p : left) MakeStale(p);
      EXPECT_EQ(RunOstravel({"state.json"}, dir.path()).code, 0);
      EXPECT_TRUE(NewFiles(dir.path()).empty()) << "left by a killed run and not removed once stale";
    }
  }
}

struct FullCase {
  const char* name;
  std::string mount_options;
  std::string doc;
  std::string out;  // the whole of standard output
  int code;
  bool doc_saved;
};

// A full file system fails the report or the save with its one line and exit code 1; what was
// there before stays whole and no new file is left.
TEST(Fault, FullFileSystem) {
  const std::string none = "No SARIF issues found. Exiting...\n";
  const FullCase cases[] = {
      {"a report on a full file system", "size=64k", Findings(600, 0, "fs/q.sarif"),
       "Error creating SARIF file: write fs/q.sarif: no space left on device\n", 1, true},
      {"the document on a full file system", "size=1m", LargeText(600 << 10),
       none + "write fs/state.json: no space left on device\n", 1, false},
      {"the document where no inode is free", "size=1m,nr_inodes=2", LargeText(10),
       none + "open fs/state.json: no space left on device\n", 1, false},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Tmpfs tmpfs(dir.path() / "fs", c.mount_options);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.why();
    const bool doc_in_fs = c.out.find("fs/state.json") != std::string::npos;
    const std::string doc_path = doc_in_fs ? "fs/state.json" : "state.json";
    WriteAll(dir.path() / doc_path, c.doc);
    if (!doc_in_fs) WriteAll(dir.path() / "fs/q.sarif", "old");

    const RunResult r = RunOstravel({doc_path}, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(ReadAll(dir.path() / doc_path) != c.doc, c.doc_saved);
    EXPECT_TRUE(NewFiles(dir.path()).empty());
    std::vector<std::string> in_fs;
    for (const auto& e : fs::directory_iterator(dir.path() / "fs")) in_fs.push_back(e.path().filename());
    EXPECT_EQ(in_fs, std::vector<std::string>(doc_in_fs ? 1 : 0, "state.json"));
  }
}

// A document whose name leaves no room for a longer one beside it is replaced all the same.
TEST(Fault, LongDocumentNameIsReplaced) {
  TempDir dir;
  const std::string name = std::string(250, 'd') + ".json";
  WriteAll(dir.path() / name, "{}");
  struct stat before {};
  ASSERT_EQ(stat((dir.path() / name).c_str(), &before), 0);
  const RunResult r = RunOstravel({name}, dir.path());
  EXPECT_EQ(r.code, 0);
  struct stat after {};
  ASSERT_EQ(stat((dir.path() / name).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Runs at once on one document, hard-linked, mounted on its own (written in place) or plain,
// each end with exit code 0 and one run's complete output everywhere. Ten documents sharing a
// report path all succeed.
TEST(Fault, RunsAtOnce) {
  const int findings = kSanitized ? 400 : 1500;
  const std::string doc = Findings(findings, findings);
  const Outputs want = Reference(doc);
  for (const bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "mounted on its own" : "hard-linked");
    for (int round = 0; round < 3; ++round) {
      TempDir dir;
      const fs::path state = dir.path() / "state.json";
      WriteAll(state, doc);
      if (mounted && mount(state.c_str(), state.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "a document cannot be mounted on its own here: " << std::strerror(errno);
      }
      if (!mounted) fs::create_hard_link(state, dir.path() / "other.json");
      std::vector<std::unique_ptr<Started>> runs;
      for (int i = 0; i < 4; ++i)
        runs.push_back(std::make_unique<Started>(std::vector<std::string>{"state.json"}, dir.path()));
      for (auto& run : runs) {
        EXPECT_EQ(run->Wait(), 0);
        EXPECT_EQ(run->err(), "");
      }
      if (mounted) umount2(state.c_str(), MNT_DETACH);
      EXPECT_TRUE(ReadAll(state) == want.doc);
      EXPECT_TRUE(ReadAll(dir.path() / "out/q.sarif") == want.q);
      EXPECT_TRUE(ReadAll(dir.path() / "out/m.sarif") == want.m);
      EXPECT_TRUE(NewFiles(dir.path()).empty());
    }
  }

  TempDir dir;
  const std::string shared = Findings(300, 0, "q.sarif");
  std::vector<std::unique_ptr<Started>> runs;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "s" + std::to_string(i) + ".json";
    WriteAll(dir.path() / name, shared);
    runs.push_back(std::make_unique<Started>(std::vector<std::string>{name}, dir.path()));
  }
  for (auto& run : runs) {
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_EQ(run->out(), "SARIF report created successfully at q.sarif\n");
  }
  TempDir one;
  WriteAll(one.path() / "state.json", shared);
  ASSERT_EQ(RunOstravel({"state.json"}, one.path()).code, 0);
  EXPECT_TRUE(ReadAll(dir.path() / "q.sarif") == ReadAll(one.path() / "q.sarif"));
  EXPECT_TRUE(NewFiles(dir.path()).empty());
}

// While a private document is saved, nothing in its directory is readable by others.
TEST(Fault, PrivateDocumentStaysPrivateWhileSaved) {
  TempDir dir;
  const fs::path state = dir.path() / "state.json";
  WriteAll(state, LargeText(kSanitized ? 8 << 20 : 32 << 20));
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
  Started run({"state.json"}, dir.path());
  int looked = 0;
  while (!run.Ended() && looked < 100000) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::error_code ec;
      const fs::perms p = fs::symlink_status(e.path(), ec).permissions();
      if (!ec) {
        EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
      }
    }
    ++looked;
  }
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(static_cast<int>(fs::status(state).permissions()), 0600);
}

struct ReportPath {
  const char* name;
  std::function<void(const fs::path& p)> make;  // may skip
  std::string line;                             // the whole of standard output; PATH for the path
  int code;
};

// Report paths that lead to no file are written into as they stand, or refused with one line;
// none is removed or replaced, and none makes the run wait.
TEST(Fault, ReportPathsThatAreNoFile) {
  const std::string ok = "SARIF report created successfully at PATH\n";
  const ReportPath cases[] = {
      {"a character device",
       [](const fs::path& p) {
         if (!MakeDevice(p, S_IFCHR, makedev(1, 3))) GTEST_SKIP() << "only root makes device nodes";  // null
       },
       ok, 0},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, ok, 0},
      {"a FIFO nobody reads", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "Error creating SARIF file: open PATH: no such device or address\n", 1},
      {"a socket", [](const fs::path& p) { ASSERT_TRUE(MakeSocket(p)); },
       "Error creating SARIF file: open PATH: is a socket\n", 1},
      {"a block device",
       [](const fs::path& p) {
         if (!MakeDevice(p, S_IFBLK, makedev(7, 250))) GTEST_SKIP() << "only root makes device nodes";
       },
       "Error creating SARIF file: open PATH: is a block device\n", 1},
  };
  for (const ReportPath& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path node = dir.path() / "node";
    c.make(node);
    if (::testing::Test::IsSkipped()) continue;
    const fs::file_type kind = fs::symlink_status(node).type();
    WriteAll(dir.path() / "state.json", Findings(1, 0, node.string()));
    const RunResult r = RunOstravel({"state.json"}, dir.path(), "ostravel", std::chrono::seconds(20));
    std::string line = c.line;
    line.replace(line.find("PATH"), 4, node.string());
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(fs::symlink_status(node).type(), kind);
    EXPECT_TRUE(NewFiles(dir.path()).empty());
  }

  // A FIFO with a reader gets the whole report. The reader is there before the run starts, and
  // reads until the run has ended.
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> ended = false;
  std::string got;
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (ended) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  WriteAll(dir.path() / "state.json", Findings(200, 0, fifo.string()));
  const RunResult r = RunOstravel({"state.json"}, dir.path(), "ostravel", std::chrono::seconds(20));
  ended = true;
  drain.join();
  close(reader);
  EXPECT_EQ(r.code, 0);
  const std::string report = PlainReport(200);
  EXPECT_TRUE(got == report) << got.size() << " bytes";
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link to the run's own output (as /dev/stdout is) while that output goes to a file: the link
  // stays, and the report goes into the output between the log lines around it.
  TempDir own;
  const fs::path out = own.path() / "out";
  fs::create_symlink("/proc/self/fd/1", out);
  WriteAll(own.path() / "state.json", Findings(200, 0, out.string()));
  const RunResult o = RunOstravel({"state.json"}, own.path(), "ostravel", std::chrono::seconds(20));
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.out == report + "SARIF report created successfully at " + out.string() + "\n")
      << o.out.size() << " bytes";
  EXPECT_TRUE(fs::is_symlink(out));
}

// A NUL byte in a report path, from the section's path or from the adapter home, is refused the
// way the system refuses such a path: nothing that the path cut at the NUL names is touched.
TEST(Fault, NulInReportPath) {
  const struct {
    const char* name;
    std::string doc, line;
  } cases[] = {
      {"in the file path",
       R"({"data":{"quarnel":{"reports":{"sarif":{"file":{"path":"keep\u0000.sarif"},"issues":[{"sast":[{}]}]}}}}})",
       "Error creating SARIF file: open keep\\x00.sarif: invalid argument\n"},
      {"in the adapter home",
       R"({"data":{"adapter":{"home":"keep\u0000"},"quarnel":{"reports":{"sarif":{"issues":[{"sast":[{}]}]}}}}})",
       "Error creating SARIF file: open keep\\x00/report.sarif.json: invalid argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.path() / "keep", "precious");
    WriteAll(dir.path() / "state.json", c.doc);
    const RunResult r = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(ReadAll(dir.path() / "keep"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// A reader of the output that has gone away loses the lines, which the logger says on standard
// error; the run goes on, writes its report and saves. Help to a closed standard error ends as
// help does.
TEST(Fault, ClosedOutputPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  TempDir dir;
  const std::string doc = Findings(50, 50);
  WriteAll(dir.path() / "state.json", doc);
  const int closed = pipe_fds[1];
  Started run({"state.json"}, dir.path(), [closed] { dup2(closed, 1); });
  EXPECT_EQ(run.Wait(), 0);
  const std::string lost = "Failed to fire hook: write /dev/stdout: broken pipe\n";
  EXPECT_EQ(run.err(), lost + lost + lost);  // the composition rule note and two success lines
  EXPECT_NE(ReadAll(dir.path() / "state.json"), doc);
  EXPECT_TRUE(fs::exists(dir.path() / "out/q.sarif"));
  EXPECT_TRUE(fs::exists(dir.path() / "out/m.sarif"));

  Started help({"-h"}, dir.path(), [closed] { dup2(closed, 2); });
  EXPECT_EQ(help.Wait(), 0);
  close(closed);
}

// Writes to fd, non-blocking for the while, until it takes no more; how much it took.
size_t FillUp(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  size_t n = 0;
  for (const size_t piece : {size_t{4096}, size_t{1}}) {
    const std::string bytes(piece, 'f');
    for (ssize_t w; (w = write(fd, bytes.data(), bytes.size())) > 0;) n += static_cast<size_t>(w);
  }
  EXPECT_EQ(fcntl(fd, F_SETFL, flags), 0);
  return n;
}

// Standard output already full when the run starts. A stream that its owner made non-blocking is
// waited on until a reader makes room, which may take a while, and gets every line. A blocking
// socket whose send timeout (SO_SNDTIMEO) runs out loses the line, which the logger says on
// standard error; the run goes on, writes its reports, saves and ends though nobody ever reads.
TEST(Fault, FullOutputStream) {
  const std::string doc = Findings(50, 50);
  const Outputs want = Reference(doc);
  TempDir plain;
  WriteAll(plain.path() / "state.json", doc);
  const std::string lines = RunOstravel({"state.json"}, plain.path()).out;
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  const struct {
    const char* name;
    bool socket;
    bool non_blocking;
    bool reader;  // one comes a while after the start and reads to the end
  } cases[] = {
      {"a non-blocking pipe, read late", false, true, true},
      {"a non-blocking socket with a send timeout, read late", true, true, true},
      {"a blocking socket with a send timeout, never read", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
    if (c.socket) {
      const timeval timeout{0, 100000};
      ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout), 0);
    }
    const size_t filled = FillUp(ends[1]);
    if (c.non_blocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    }
    TempDir dir;
    WriteAll(dir.path() / "state.json", doc);
    const int out = ends[1];
    Started run({"state.json"}, dir.path(), [out] { dup2(out, 1); });
    close(ends[1]);
    std::string got;
    if (c.reader) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      char buf[65536];
      for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    close(ends[0]);
    const std::string lost = "Failed to fire hook: write /dev/stdout: resource temporarily unavailable\n";
    EXPECT_EQ(run.err(), c.reader ? "" : lost + lost + lost);
    if (c.reader) {
      EXPECT_TRUE(got == std::string(filled, 'f') + lines) << got.size() << " bytes";
    }
    EXPECT_TRUE(ReadAll(dir.path() / "out/q.sarif") == want.q);
    EXPECT_TRUE(ReadAll(dir.path() / "out/m.sarif") == want.m);
    EXPECT_TRUE(ReadAll(dir.path() / "state.json") == want.doc);
  }
}

// An address space too small for the document ends the run with one line and exit code 1, the
// document untouched; a large enough one converts. Never an abort.
TEST(Fault, AddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a huge address space";
  const std::string doc = Findings(3000, 3000);
  const Outputs want = Reference(doc);
  int failed = 0;
  for (rlim_t mb = 12; mb <= 64; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    TempDir dir;
    WriteAll(dir.path() / "state.json", doc);
    Started run({"state.json"}, dir.path(), [mb] {
      const rlimit limit{mb << 20, mb << 20};
      setrlimit(RLIMIT_AS, &limit);
    });
    const int code = run.Wait();
    const std::string saved = ReadAll(dir.path() / "state.json");
    EXPECT_EQ(run.err(), "");
    if (code == 1) {
      ++failed;
      const std::string out = run.out();
      EXPECT_TRUE(out == "out of memory\n" || out == "read state.json: cannot allocate memory\n" ||
                  out.ends_with("\nout of memory\n"))
          << out;
      EXPECT_TRUE(saved == doc);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(saved == want.doc);
      EXPECT_TRUE(ReadAll(dir.path() / "out/q.sarif") == want.q);
    }
    EXPECT_TRUE(NewFiles(dir.path()).empty());
  }
  EXPECT_GT(failed, 0) << "no limit was tight enough to test";
}

// ---------------------------------------------------------------------------------------------
// Who may use the document, signals during a save in place, neighbours' new files, odd paths.

ino_t InodeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// The value of an extended attribute, or "-" when the file has none.
std::string Attribute(const fs::path& p, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = getxattr(p.c_str(), name, value.data(), value.size());
  if (n < 0) return "-";
  value.resize(static_cast<size_t>(n));
  return value;
}

bool SetAttribute(const fs::path& p, const char* name, const std::string& value) {
  return setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A document that only an ordinary user's run can rewrite in place: it may write the document,
// not add a file to its directory. As root, the document goes to that user and the run drops
// root; otherwise the directory is closed to the running user.
struct InPlaceDocument {
  InPlaceDocument(const std::string& text) : path(dir.path() / "state.json") {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    WriteAll(path, text);
    if (geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
      GiveToUnprivileged(cwd.path());
    } else {
      fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    }
  }
  void Reset(const std::string& text) const { WriteAll(path, text); }  // same file, owner kept
  Launch launch() const { return Launch::AsUser(geteuid() == 0); }

  TempDir dir, cwd;  // the run's working directory is another one, the ordinary user's own
  fs::path path;
};

// A save keeps who may use the document: its ACL and extended attributes come with it. A user whom
// the ACL lets write it, who cannot give a new file the document's owner, writes it in place.
TEST(Fault, SaveKeepsWhoMayUseTheDocument) {
  const std::string doc = R"({"data":{"adapter":{"home":"h"}},"stages":["one"]})";
  const std::string want = Reference(doc).doc;
  // rw for the owner and for the ordinary user by name, r for the group: mode 0660 shows the mask.
  using E = AclEntry;
  const std::string acl = AclValue(
      {{E::kUserObj, 6}, {E::kUser, 6, kUnprivilegedUid}, {E::kGroupObj, 4}, {E::kMask, 6}, {E::kOther, 0}});
  for (const bool named_user : {false, true}) {
    SCOPED_TRACE(named_user ? "saved by the user the ACL names" : "saved by the owner");
    if (named_user && geteuid() != 0) GTEST_SKIP() << "only root can run as the user the ACL names";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // a new file could be made beside the document
    const fs::path state = dir.path() / "state.json";
    WriteAll(state, doc);
    ASSERT_EQ(chmod(state.c_str(), 0640), 0);
    if (!SetAttribute(state, "system.posix_acl_access", acl)) {
      GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
    }
    if (!SetAttribute(state, "user.origin", "pipeline")) {
      GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
    }
    const bool labelled = SetAttribute(state, "security.ostravel", "label");  // root, no objecting module
    struct stat before {};
    ASSERT_EQ(stat(state.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, 0660u);

    TempDir cwd;
    GiveToUnprivileged(cwd.path());
    Started run({state.string()}, cwd.path(), {}, Launch::AsUser(named_user));
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(ReadAll(state), want);
    struct stat after {};
    ASSERT_EQ(stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino == before.st_ino, named_user) << "replaced, or written in place";
    EXPECT_EQ(Attribute(state, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(state, "user.origin"), "pipeline");
    if (labelled) {
      EXPECT_EQ(Attribute(state, "security.ostravel"), "label");
    }
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.json"});
  }
}

// A save written in place is the old or the new document whatever termination signal arrives
// while it is written: the signals wait until the last byte is handed over.
TEST(Fault, InPlaceSaveOutlastsTerminationSignals) {
  const std::string doc = LargeText(kSanitized ? 4 << 20 : 24 << 20);
  const std::string want = Reference(doc).doc;
  const InPlaceDocument target(doc);
  const ino_t inode = InodeOf(target.path);
  const auto start = Clock::now();
  Started plain({target.path.string()}, target.cwd.path(), {}, target.launch());
  ASSERT_EQ(plain.Wait(), 0);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(ReadAll(target.path) == want);
  ASSERT_EQ(InodeOf(target.path), inode) << "not written in place";

  // Half the rounds signal at any moment of a run, half while the document is being written: once
  // it shows a change, after a moment of that write.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  std::uniform_int_distribution<long> into_write(0, 2000);
  const int rounds = kSanitized ? 4 : 8;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      target.Reset(doc);
      struct stat before {};
      ASSERT_EQ(stat(target.path.c_str(), &before), 0);
      Started run({target.path.string()}, target.cwd.path(), {}, target.launch());
      if (round % 2 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
      } else {
        for (struct stat now = before;
             !run.Ended() && stat(target.path.c_str(), &now) == 0 && now.st_size == before.st_size &&
             now.st_mtim.tv_nsec == before.st_mtim.tv_nsec && now.st_mtim.tv_sec == before.st_mtim.tv_sec;) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(into_write(rng)));
      }
      run.Signal(sig);
      const int code = run.Wait();
      EXPECT_TRUE(code == 0 || code == 128 + sig) << code;
      const std::string saved = ReadAll(target.path);
      EXPECT_TRUE(saved == doc || saved == want) << saved.size() << " bytes";
    }
  }
}

// A save in place that lacks the room for its text fails before the document changes.
TEST(Fault, InPlaceSaveOnAFullFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system and hand it a document";
  TempDir top;
  fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const Tmpfs tmpfs(top.path() / "fs", "size=1m,mode=0755");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.why();
  // Many short stages: the saved text, one per line and indented, is twice as long.
  std::string doc = R"({"stages":[)";
  for (int i = 0; i < 30000; ++i) doc += i ? R"(,"s")" : R"("s")";
  doc += "]}";
  const fs::path state = top.path() / "fs" / "state.json";
  WriteAll(state, doc);
  ASSERT_EQ(chown(state.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  // Room left for a quarter of the document: not for the saved text, but for what an emptied
  // document would give back plus that.
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(state.c_str(), &vfs), 0);
  const size_t free = vfs.f_bavail * vfs.f_frsize;
  ASSERT_GT(free, doc.size() / 4);
  WriteAll(top.path() / "fs" / "filler", std::string(free - doc.size() / 4, 'f'));

  TempDir cwd;
  GiveToUnprivileged(cwd.path());
  Started run({state.string()}, cwd.path(), {}, Launch::AsUser(true));
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(run.out(),
            "No SARIF issues found. Exiting...\nwrite " + state.string() + ": no space left on device\n");
  EXPECT_TRUE(ReadAll(state) == doc);
}

// Runs a command of the system (looked for in the superuser's folders too); its exit code, with
// its output in *output.
int Command(const std::vector<std::string>& argv, std::string* output) {
  return RunCommand(argv, {}, "/usr/local/sbin:/usr/sbin:/sbin", output);
}

// A small btrfs (data and metadata mixed, as mkfs.btrfs makes one this small) in an image file,
// mounted at dir through a loop device and unmounted with the object; mounted() is false, with
// the reason in why(), where the machine cannot make one (not root, no mkfs.btrfs, no loop
// device, no btrfs in the kernel).
class LoopBtrfs : public Mounted {
 public:
  // Unmounting frees the loop device too: it goes with its last use.
  LoopBtrfs(const fs::path& image, const fs::path& dir, uintmax_t bytes) : Mounted(dir) {
    WriteAll(image, "");
    fs::resize_file(image, bytes);
    std::string out;
    if (Command({"mkfs.btrfs", "-q", "-f", "--mixed", image.string()}, &out) != 0) {
      why_ = "mkfs.btrfs: " + out;
    } else if (Command({"mount", "-t", "btrfs", "-o", "loop", image.string(), dir.string()}, &out) != 0) {
      why_ = "mount: " + out;
    } else {
      mounted_ = true;
    }
  }
};

// Free bytes for an ordinary user on the file system of p, once what was written is on disk.
uintmax_t FreeSpace(const fs::path& p) {
  sync();
  struct statvfs vfs {};
  EXPECT_EQ(statvfs(p.c_str(), &vfs), 0);
  return static_cast<uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Fills the file system of dir with a file of its own until bytes are left free.
void LeaveFree(const fs::path& dir, uintmax_t bytes) {
  const uintmax_t free = FreeSpace(dir);
  ASSERT_GT(free, bytes);
  const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fallocate(fd, 0, 0, static_cast<off_t>(free - bytes)), 0) << std::strerror(errno);
  close(fd);
  FreeSpace(dir);
}

// On a copy-on-write file system every block rewritten needs a new one: a save in place without
// room for the whole text fails before its first byte and the document stays as it was, byte for
// byte, with its owner, mode and inode; with room it is saved in place.
TEST(Fault, InPlaceSaveOnANearlyFullCopyOnWriteFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a btrfs and hand it a document";
  TempDir top;
  fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const LoopBtrfs btrfs(top.path() / "btrfs.img", top.path() / "fs", uintmax_t{128} << 20);
  if (!btrfs.mounted()) GTEST_SKIP() << "cannot make a btrfs here: " << btrfs.why();
  const std::string doc = LargeText(4 << 20);
  const std::string want = Reference(doc).doc;
  const fs::path state = top.path() / "fs" / "state.json";
  WriteAll(state, doc);
  ASSERT_EQ(chown(state.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  struct stat before {};
  ASSERT_EQ(stat(state.c_str(), &before), 0);
  // Room for half the text: a reservation would succeed (the file's blocks are all there), and the
  // rewrite would run out of room half way.
  LeaveFree(top.path() / "fs", 2 << 20);

  TempDir cwd;
  GiveToUnprivileged(cwd.path());
  Started full({state.string()}, cwd.path(), {}, Launch::AsUser(true));
  EXPECT_EQ(full.Wait(), 1);
  EXPECT_EQ(full.out(),
            "No SARIF issues found. Exiting...\nwrite " + state.string() + ": no space left on device\n");
  EXPECT_EQ(full.err(), "");
  const std::string left = ReadAll(state);
  EXPECT_TRUE(left == doc) << "the document changed"
                           << (left.starts_with(want.substr(0, 64)) ? ": the new text's head on the old tail"
                                                                    : "");
  struct stat after {};
  ASSERT_EQ(stat(state.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kUnprivilegedUid);
  EXPECT_EQ(after.st_mode, before.st_mode);

  fs::remove(top.path() / "fs" / "filler");
  FreeSpace(top.path() / "fs");
  Started roomy({state.string()}, cwd.path(), {}, Launch::AsUser(true));
  EXPECT_EQ(roomy.Wait(), 0);
  EXPECT_EQ(roomy.out(), "No SARIF issues found. Exiting...\n");
  EXPECT_TRUE(ReadAll(state) == want);
  EXPECT_EQ(InodeOf(state), before.st_ino);
  EXPECT_EQ(Names(top.path() / "fs"), std::set<std::string>{"state.json"});
}

// A file-size limit (ulimit -f) below the saved text fails the save with one line, whether it is
// written in place or replaced: the document stays as it was and nothing is left beside it.
TEST(Fault, SaveUnderAFileSizeLimit) {
  // Every "<" is saved as \u003c: the saved text is about six times the document.
  const std::string doc = R"({"data":{"adapter":{"home":")" + std::string(30000, '<') + R"("}}})";
  const std::string want = Reference(doc).doc;
  ASSERT_GT(want.size(), doc.size() * 5);
  const rlim_t bytes = doc.size() * 3;
  const auto limit = [bytes] {
    const rlimit l{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &l);
  };
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "written in place" : "replaced");
    const InPlaceDocument target(doc);
    TempDir writable;
    const fs::path state = in_place ? target.path : writable.path() / "state.json";
    if (!in_place) WriteAll(state, doc);
    const ino_t inode = InodeOf(state);
    Started run({state.string()}, in_place ? target.cwd.path() : writable.path(), limit,
                in_place ? target.launch() : Launch{});
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.out(), "No SARIF issues found. Exiting...\nwrite " + state.string() + ": file too large\n");
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(ReadAll(state) == doc) << "the document changed";
    EXPECT_EQ(InodeOf(state), inode);
    EXPECT_EQ(Names(state.parent_path()), std::set<std::string>{"state.json"});
  }
}

// True once a process waits for the exclusive lock of the file st describes.
bool WaitedForLock(const struct stat& st) {
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::istringstream locks(ReadAll("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(" WRITE ") != std::string::npos &&
        line.find(id) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A save in place that waits for the document's lock while another writer rewrites it larger
// takes the length under the lock: when it then finds no room, the other writer's document stays
// whole.
TEST(Fault, InPlaceSaveTakesTheLengthUnderTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system and hand it a document";
  TempDir top;
  fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const Tmpfs tmpfs(top.path() / "fs", "size=4m,mode=0755");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.why();
  // About 200 KB, saved as about 1.2 MB; the other writer's is 400 KB.
  const std::string doc = R"({"data":{"adapter":{"home":")" + std::string(200 << 10, '<') + R"("}}})";
  const std::string others = LargeText(400 << 10);
  const fs::path state = top.path() / "fs" / "state.json";
  WriteAll(state, doc);
  ASSERT_EQ(chown(state.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  // Room for the other writer's text and 300 KB: not for this run's.
  LeaveFree(top.path() / "fs", others.size() - doc.size() + (300 << 10));
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  // A reader's shared lock, which the run's save waits for (not handed down to the run).
  const int reader = open(state.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(reader, LOCK_SH), 0);

  TempDir cwd;
  GiveToUnprivileged(cwd.path());
  Started run({state.string()}, cwd.path(), {}, Launch::AsUser(true));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!WaitedForLock(st) && !run.Ended() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitedForLock(st)) << "the save did not wait for the lock";
  WriteAll(state, others);
  close(reader);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(run.out(),
            "No SARIF issues found. Exiting...\nwrite " + state.string() + ": no space left on device\n");
  EXPECT_TRUE(ReadAll(state) == others) << "the other writer's document was cut or padded";
}

// Installs a system-call filter in the process that calls it and the program it starts: for a
// call named by nr, rule (which starts with the call's arguments unread) decides; every other call
// is let through. False where it cannot be set.
bool FilterCall(int nr, std::initializer_list<sock_filter> rule) {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  filter.insert(filter.end(), rule);
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Stands in for protected_regular, which this machine's tests may not switch on: in the process
// that calls it and the program it starts, an open that asks to create a file it does not ask to
// be new (O_CREAT without O_EXCL) is refused with "permission denied", as protected_regular
// refuses it for another user's file in a shared sticky folder. False where it cannot be set.
bool RefuseOpensThatMayCreate() {
  return FilterCall(__NR_openat,
                    {
                        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags
                        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                    });
}

// A member of a document's group saves another user's group-writable document in a sticky folder
// that everyone may write: no new file can take the owner's name, so it is written in place, and
// the document, known to be there, is never asked to be created (which protected_regular would
// refuse). Owner, group, mode and inode stay.
TEST(Fault, GroupMemberSavesInASharedStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a document to one user and run as another";
  const std::string doc = R"({"data":{"adapter":{"home":"h"}}})";
  const std::string want = Reference(doc).doc;
  constexpr uid_t kOwner = 4242;  // another user, not the one the run is
  TempDir top;
  fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path shared = top.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path state = shared / "state.json";
  WriteAll(state, doc);
  ASSERT_EQ(chown(state.c_str(), kOwner, kUnprivilegedGid), 0);
  ASSERT_EQ(chmod(state.c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(stat(state.c_str(), &before), 0);

  TempDir cwd;
  GiveToUnprivileged(cwd.path());
  Started run(
      {state.string()}, cwd.path(), [] { (void)RefuseOpensThatMayCreate(); }, Launch::AsUser(true));
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.out(), "No SARIF issues found. Exiting...\n");
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(ReadAll(state), want);
  struct stat after {};
  ASSERT_EQ(stat(state.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kOwner);
  EXPECT_EQ(after.st_gid, kUnprivilegedGid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Names(shared), std::set<std::string>{"state.json"});
}

// A folder that lets no name be removed (append-only, chattr +a) would keep any new file for good:
// a document there is written in place, a report there fails with one line, and no run leaves a
// file behind.
TEST(Fault, AppendOnlyFolder) {
  const std::string doc = R"({"data":{"adapter":{"home":"h"}}})";
  const std::string want = Reference(doc).doc;
  TempDir dir;
  const fs::path state = dir.path() / "state.json";
  WriteAll(state, doc);
  const ino_t inode = InodeOf(state);
  {
    const FolderFlags append_only(dir.path(), FS_APPEND_FL);
    if (!append_only.set()) GTEST_SKIP() << "cannot make a folder append-only here: " << append_only.why();
    const RunResult r = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "No SARIF issues found. Exiting...\n");
    EXPECT_EQ(ReadAll(state), want);
    EXPECT_EQ(InodeOf(state), inode);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.json"});
  }

  TempDir reports;
  WriteAll(
      reports.path() / "state.json",
      R"({"data":{"quarnel":{"reports":{"sarif":{"file":{"path":"ao/q.sarif"},"issues":[{"sast":[{}]}]}}}}})");
  fs::create_directory(reports.path() / "ao");
  const FolderFlags append_only(reports.path() / "ao", FS_APPEND_FL);
  ASSERT_TRUE(append_only.set()) << append_only.why();
  const RunResult r = RunOstravel({"state.json"}, reports.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Error creating SARIF file: open ao/q.sarif: operation not permitted\n");
  EXPECT_TRUE(fs::is_empty(reports.path() / "ao"));
  EXPECT_EQ(Names(reports.path()), (std::set<std::string>{"ao", "state.json"}));
}

// A neighbour's run in another pid namespace (another container on the same volume) sees no
// process behind a new file's name, and leaves alone a file its writer has just made: only a free
// lock and a long pause make a new file stale.
TEST(Fault, NewFileOfAWriterInAnotherPidNamespace) {
  const std::vector<std::string> unshare{"/usr/bin/unshare", "--pid", "--fork"};
  {
    TempDir probe;
    Started run({"-h"}, probe.path(), {}, Launch::Through(unshare));
    if (run.Wait() != 0) GTEST_SKIP() << "cannot start a run in a pid namespace of its own: " << run.err();
  }
  TempDir dir;
  WriteAll(dir.path() / "state.json", "{}");
  const std::string prefix = ".state.json.tmp-" + std::to_string(getpid()) + "-";
  const std::string just_made = prefix + "0000abcd", locked = prefix + "1111abcd",
                    stale = prefix + "2222abcd";
  for (const std::string& n : {just_made, locked, stale}) WriteAll(dir.path() / n, "part");
  MakeStale(dir.path() / locked);
  MakeStale(dir.path() / stale);
  const int holder = open((dir.path() / locked).c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  Started run({"state.json"}, dir.path(), {}, Launch::Through(unshare));
  EXPECT_EQ(run.Wait(), 0);
  close(holder);
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"state.json", just_made, locked}));
}

// A report whose path looks like a new file of another target, the next report's or the
// document's, stays: a run never removes what it has written.
TEST(Fault, ReportNamedLikeANewFileStays) {
  const struct {
    const char* name;
    std::string q_path, m_path;
  } cases[] = {
      {"beside the next report", "r.json", ".r.json.tmp-2147483647-0000abcd"},
      {"beside the document", "q.sarif", ".state.json.tmp-" + std::to_string(DeadPid()) + "-0000abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir.path() / "state.json", Findings(2, 2, c.q_path, c.m_path));
    const RunResult r = RunOstravel({"state.json"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with("\nSARIF report created successfully at " + c.m_path +
                                "\nSARIF report created successfully at " + c.q_path + "\n"))
        << r.out;
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"state.json", c.q_path, c.m_path}));
    EXPECT_NE(ReadAll(dir.path() / c.m_path), "");
  }
}

// A document named through a descriptor link is saved to the file the descriptor holds: under its
// name, in place when it has none; a pipe has nowhere to take it back. No file is made from the
// link's text.
TEST(Fault, DocumentThroughADescriptorLink) {
  const std::string doc = R"({"data":{"adapter":{"home":"h"}}})";
  const std::string want = Reference(doc).doc;
  const std::string none = "No SARIF issues found. Exiting...\n";

  TempDir named;
  const fs::path state = named.path() / "state.json";
  WriteAll(state, doc);
  const int named_fd = open(state.c_str(), O_RDONLY);
  Started by_name({"/dev/fd/3"}, named.path(), [named_fd] { dup2(named_fd, 3); });
  EXPECT_EQ(by_name.Wait(), 0);
  close(named_fd);
  EXPECT_EQ(by_name.out(), none);
  EXPECT_EQ(ReadAll(state), want);
  EXPECT_EQ(Names(named.path()), std::set<std::string>{"state.json"});

  TempDir deleted;
  WriteAll(deleted.path() / "state.json", doc);
  const int deleted_fd = open((deleted.path() / "state.json").c_str(), O_RDONLY);
  fs::remove(deleted.path() / "state.json");
  Started nameless({"/dev/fd/3"}, deleted.path(), [deleted_fd] { dup2(deleted_fd, 3); });
  EXPECT_EQ(nameless.Wait(), 0);
  EXPECT_EQ(nameless.out(), none);
  EXPECT_TRUE(fs::is_empty(deleted.path())) << *Names(deleted.path()).begin();
  std::string saved(want.size() + 16, '\0');
  saved.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(deleted_fd, saved.data(), saved.size(), 0))));
  close(deleted_fd);
  EXPECT_EQ(saved, want);

  TempDir piped;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  close(p[1]);
  Started from_pipe({"/dev/stdin"}, piped.path(), [p] { dup2(p[0], 0); });
  EXPECT_EQ(from_pipe.Wait(), 1);
  close(p[0]);
  EXPECT_EQ(from_pipe.out(), none + "open /dev/stdin: is an unnamed pipe\n");
  EXPECT_TRUE(fs::is_empty(piped.path()));
}

// In a sticky directory that others may write, a FIFO at a report path that a stranger put there is
// not fed; the running user's own FIFO is. A stranger's file is replaced, never written into.
TEST(Fault, StrangersNodeInASharedStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a node to another user";
  const std::string report = PlainReport(1);
  ASSERT_FALSE(report.empty());

  const struct {
    const char* name;
    bool fifo;
    uid_t owner;
    bool written;
  } cases[] = {
      {"a stranger's FIFO with a reader", true, kUnprivilegedUid, false},
      {"a stranger's file", false, kUnprivilegedUid, true},
      {"the running user's FIFO with a reader", true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path node = shared / "q.sarif";
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0622), 0);
      reader = open(node.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      WriteAll(node, "theirs");
    }
    ASSERT_EQ(lchown(node.c_str(), c.owner, c.owner), 0);
    WriteAll(dir.path() / "state.json", Findings(1, 0, node.string()));
    const RunResult r = RunOstravel({"state.json"}, dir.path(), "ostravel", std::chrono::seconds(20));
    EXPECT_EQ(r.out, c.written
                         ? "SARIF report created successfully at " + node.string() + "\n"
                         : "Error creating SARIF file: open " + node.string() + ": permission denied\n");
    EXPECT_EQ(r.code, c.written ? 0 : 1);
    EXPECT_EQ(fs::symlink_status(node).type(), c.fifo ? fs::file_type::fifo : fs::file_type::regular);
    if (c.fifo) {
      std::string got(report.size() + 16, '\0');
      got.resize(static_cast<size_t>(std::max<ssize_t>(0, read(reader, got.data(), got.size()))));
      close(reader);
      EXPECT_EQ(got, c.written ? report : "");
    } else {
      EXPECT_EQ(ReadAll(node), c.written ? report : "theirs");
    }
    EXPECT_EQ(Names(shared), std::set<std::string>{"q.sarif"});
  }
}

// With standard output closed, the document cannot take its number: a report path /dev/stdout
// leads to the output's stand-in, not to the document.
TEST(Fault, ClosedStandardOutputIsNoDocument) {
  const std::string doc = Findings(50, 0, "/dev/stdout");
  const Outputs want = Reference(doc);
  TempDir dir;
  WriteAll(dir.path() / "state.json", doc);
  Started run({"state.json"}, dir.path(), [] { close(1); });
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.err(), "");
  EXPECT_TRUE(ReadAll(dir.path() / "state.json") == want.doc);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.json"});
}

// ---------------------------------------------------------------------------------------------
// Report paths that lead where a run must not write: the document, a descriptor of the run's own,
// a stranger's element in a shared sticky directory. Each is refused with one line before anything
// is removed, made or written.

// The text a run saves of doc, whatever becomes of its reports: a run in a folder of its own.
std::string SavedText(const std::string& doc) {
  TempDir dir;
  WriteAll(dir.path() / "state.json", doc);
  (void)RunOstravel({"state.json"}, dir.path());
  return ReadAll(dir.path() / "state.json");
}

// In a started run's child: no descriptor from fd on is handed over.
void CloseFrom(unsigned fd) {
  close_range(fd, ~0U, 0);
}

// Every name under dir with its kind, for a check that nothing was made, removed or replaced.
std::set<std::pair<std::string, fs::file_type>> Tree(const fs::path& dir) {
  std::set<std::pair<std::string, fs::file_type>> tree;
  // Links are never followed, not even to tell a folder: under fs.protected_symlinks not even
  // root may follow a stranger's link in a shared sticky folder.
  std::function<void(const fs::path&)> walk = [&](const fs::path& at) {
    for (const auto& e : fs::directory_iterator(at)) {
      const fs::file_type type = fs::symlink_status(e.path()).type();
      tree.emplace(e.path().lexically_relative(dir).string(), type);
      if (type == fs::file_type::directory) walk(e.path());
    }
  };
  walk(dir);
  return tree;
}

// A report path that leads to the document, by any name, is refused; the document is then saved
// as usual and keeps its owner, group, mode, ACL and attributes; nothing else is made.
TEST(Fault, ReportPathThatIsTheDocument) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the document to another user";
  // A named user whom the mask lets do nothing: the mode stays 0600.
  using E = AclEntry;
  const std::string acl =
      AclValue({{E::kUserObj, 6}, {E::kUser, 4, 4242}, {E::kGroupObj, 0}, {E::kMask, 0}, {E::kOther, 0}});
  const struct {
    const char* name;
    std::string path;  // "" for the document's absolute path
    bool handed;       // the document is handed over as fd 3
  } cases[] = {
      {"its name", "doc.json", false},     {"its name after ./", "./doc.json", false},
      {"its absolute path", "", false},    {"a symbolic link", "link.json", false},
      {"a hard link", "hard.json", false}, {"its descriptor handed over", "/dev/fd/3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path doc = dir.path() / "doc.json";
    const std::string report = c.path.empty() ? doc.string() : c.path;
    const std::string text = Findings(1, 0, report);
    const std::string want = SavedText(text);
    fs::remove(doc);  // the report of that run, for the absolute path
    WriteAll(doc, text);
    ASSERT_EQ(chown(doc.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
    ASSERT_EQ(chmod(doc.c_str(), 0600), 0);
    if (!SetAttribute(doc, "system.posix_acl_access", acl)) {
      GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
    }
    if (!SetAttribute(doc, "user.origin", "pipeline")) {
      GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
    }
    fs::create_symlink("doc.json", dir.path() / "link.json");
    fs::create_hard_link(doc, dir.path() / "hard.json");
    const int fd = c.handed ? open(doc.c_str(), O_RDONLY) : -1;
    Started run({"doc.json"}, dir.path(), [fd] {
      if (fd >= 0) dup2(fd, 3);
      CloseFrom(fd >= 0 ? 4 : 3);
    });
    EXPECT_EQ(run.Wait(), 1);
    if (fd >= 0) close(fd);
    EXPECT_EQ(run.out(), "Error creating SARIF file: open " + report + ": is the state document\n");
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(ReadAll(doc) == want);
    struct stat st {};
    ASSERT_EQ(stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUnprivilegedUid);
    EXPECT_EQ(st.st_gid, kUnprivilegedGid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Attribute(doc, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(doc, "user.origin"), "pipeline");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"doc.json", "link.json", "hard.json"}));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
    EXPECT_TRUE(ReadAll(dir.path() / "hard.json") == text);  // the save replaced doc.json only
  }
}

// A report path through a descriptor that the run opened itself (with none handed over as fd 3,
// fd 3 is the run's own descriptor of its document) is refused and nothing is written; the
// document's other name keeps its text. A descriptor handed over gets the report.
TEST(Fault, ReportPathThroughADescriptorOfTheRun) {
  for (const std::string path : {"/dev/fd/3", "/proc/self/fd/3", "/proc/thread-self/fd/3"}) {
    SCOPED_TRACE(path);
    TempDir dir;
    const std::string text = Findings(1, 0, path);
    const std::string want = SavedText(text);
    WriteAll(dir.path() / "doc.json", text);
    fs::create_hard_link(dir.path() / "doc.json", dir.path() / "other.json");
    Started run({"doc.json"}, dir.path(), [] { CloseFrom(3); });
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.out(), "Error creating SARIF file: open " + path + ": bad file descriptor\n");
    EXPECT_TRUE(ReadAll(dir.path() / "other.json") == text);
    EXPECT_TRUE(ReadAll(dir.path() / "doc.json") == want);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"doc.json", "other.json"}));
  }

  // A file handed over gets the report after what it holds, however the caller opened it.
  const struct {
    const char* name;
    int flags;
    std::string held;  // what the file holds once the caller has opened it
  } handed[] = {
      {"3>sink", O_WRONLY | O_TRUNC, ""},
      {"3>>sink", O_WRONLY | O_APPEND, "kept\n"},
      {"3<>sink", O_RDWR, "kept\n"},
  };
  for (const auto& h : handed) {
    SCOPED_TRACE(h.name);
    TempDir dir;
    WriteAll(dir.path() / "doc.json", Findings(1, 0, "/dev/fd/3"));
    WriteAll(dir.path() / "sink", "kept\n");
    const int sink = open((dir.path() / "sink").c_str(), h.flags);
    Started run({"doc.json"}, dir.path(), [sink] {
      dup2(sink, 3);
      CloseFrom(4);
    });
    EXPECT_EQ(run.Wait(), 0);
    close(sink);
    EXPECT_EQ(run.out(), "SARIF report created successfully at /dev/fd/3\n");
    EXPECT_EQ(ReadAll(dir.path() / "sink"), h.held + PlainReport(1));
  }
}

// A folder for a test: made, then given its owner and mode (chmod after chown, which would drop
// the set-group-id bit).
void Folder(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  fs::create_directories(p);
  ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// Below a shared sticky directory, an element that a stranger put there is neither followed,
// written into, created into, removed nor replaced, at whatever depth; the running user's own
// link to its own FIFO is written.
TEST(Fault, StrangersWayThroughASharedStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to another user";
  const std::string report = PlainReport(1);
  ASSERT_FALSE(report.empty());

  // Under dir: shared (1777, root's) and elsewhere (the stranger's, 0755).
  const auto theirs = [](const fs::path& p) {
    ASSERT_EQ(lchown(p.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
  };
  const auto their_link_to_their_fifo = [theirs](const fs::path& dir) {
    ASSERT_EQ(mkfifo((dir / "elsewhere/f").c_str(), 0622), 0);
    theirs(dir / "elsewhere/f");
    fs::create_symlink(dir / "elsewhere/f", dir / "shared/q.sarif");
    theirs(dir / "shared/q.sarif");
  };
  const auto their_folder = [theirs](mode_t mode) {
    return [theirs, mode](const fs::path& dir) {
      fs::create_directory(dir / "shared/theirs");
      ASSERT_EQ(chmod((dir / "shared/theirs").c_str(), mode), 0);
      theirs(dir / "shared/theirs");
    };
  };
  const auto their_sticky_folder_with_fifo = [&](mode_t mode) {
    return [&, mode](const fs::path& dir) {
      their_folder(mode)(dir);
      ASSERT_EQ(mkfifo((dir / "shared/theirs/q.sarif").c_str(), 0622), 0);
      theirs(dir / "shared/theirs/q.sarif");
    };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    std::string path;  // the report path under dir
    std::string fifo;  // where a reader waits for the report, under dir
    bool by_them;      // the run is the stranger's own
    const char* reason = "permission denied";
  } cases[] = {
      {"a stranger's link to their FIFO elsewhere", their_link_to_their_fifo, "shared/q.sarif", "elsewhere/f",
       false},
      {"a stranger's folder holding a FIFO at the name",
       [&](const fs::path& dir) {
         their_folder(0755)(dir);
         ASSERT_EQ(mkfifo((dir / "shared/theirs/q.sarif").c_str(), 0622), 0);
         theirs(dir / "shared/theirs/q.sarif");
       },
       "shared/theirs/q.sarif", "shared/theirs/q.sarif", false},
      {"a stranger's open folder with nothing at the name", their_folder(0777), "shared/theirs/q.sarif", "",
       false},
      {"a stranger's open folder and a folder to make in it", their_folder(0777), "shared/theirs/new/q.sarif",
       "", false},
      {"a stranger's empty folder at the name",
       [theirs](const fs::path& dir) {
         fs::create_directory(dir / "shared/q.sarif");
         theirs(dir / "shared/q.sarif");
       },
       "shared/q.sarif", "", false},
      {"the running user's own link to their own FIFO", their_link_to_their_fifo, "shared/q.sarif",
       "elsewhere/f", true},
      // A folder that a stranger made where everyone may write vouches for nothing, sticky or not.
      {"a stranger's own sticky folder (1755) holding their FIFO", their_sticky_folder_with_fifo(01755),
       "shared/theirs/q.sarif", "shared/theirs/q.sarif", false},
      {"a stranger's own sticky folder (1777) holding their FIFO", their_sticky_folder_with_fifo(01777),
       "shared/theirs/q.sarif", "shared/theirs/q.sarif", false},
      {"a stranger's link in their own sticky folder to a root-only folder",
       [&](const fs::path& dir) {
         their_folder(01755)(dir);
         fs::create_directory(dir / "rootonly");
         ASSERT_EQ(chmod((dir / "rootonly").c_str(), 0700), 0);
         fs::create_symlink(dir / "rootonly", dir / "shared/theirs/out");
         theirs(dir / "shared/theirs/out");
       },
       "shared/theirs/out/q.sarif", "", false},
      // Two link texts, each short enough, whose way to the FIFO is longer than a path may be.
      {"a stranger's link whose texts lead far round to their FIFO",
       [&](const fs::path& dir) {
         fs::create_directory(dir / "shared/a");
         theirs(dir / "shared/a");
         std::string round;
         for (int i = 0; i < 700; ++i) round += "a/../";
         ASSERT_EQ(mkfifo((dir / "elsewhere/f").c_str(), 0622), 0);
         theirs(dir / "elsewhere/f");
         fs::create_symlink(round + "l2", dir / "shared/q.sarif");
         fs::create_symlink(round + "../elsewhere/f", dir / "shared/l2");
         theirs(dir / "shared/q.sarif");
         theirs(dir / "shared/l2");
       },
       "shared/q.sarif", "elsewhere/f", false},
      // A walk that cannot finish refuses: it cannot tell where the report would go.
      {"a chain of more links than the system follows",
       [&](const fs::path& dir) {
         for (int i = 0; i < 41; ++i) {
           const fs::path link = dir / "shared" / ("l" + std::to_string(i));
           fs::create_symlink("l" + std::to_string(i + 1), link);
           theirs(link);
         }
       },
       "shared/l0", "", false, "too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir.path() / "shared");
    ASSERT_EQ(chmod((dir.path() / "shared").c_str(), 01777), 0);
    fs::create_directory(dir.path() / "elsewhere");
    theirs(dir.path() / "elsewhere");
    c.make(dir.path());
    const std::string path = (dir.path() / c.path).string();
    const int reader = c.fifo.empty() ? -1 : open((dir.path() / c.fifo).c_str(), O_RDONLY | O_NONBLOCK);
    if (!c.fifo.empty()) {
      ASSERT_GE(reader, 0);
    }
    const auto before = Tree(dir.path());

    TempDir cwd;
    WriteAll(cwd.path() / "doc.json", Findings(1, 0, path));
    if (c.by_them) GiveToUnprivileged(cwd.path());
    Started run({"doc.json"}, cwd.path(), {}, Launch::AsUser(c.by_them));
    EXPECT_EQ(run.Wait(), c.by_them ? 0 : 1);
    EXPECT_EQ(run.out(), c.by_them ? "SARIF report created successfully at " + path + "\n"
                                   : "Error creating SARIF file: open " + path + ": " + c.reason + "\n");
    if (reader >= 0) {
      std::string got(report.size() + 16, '\0');
      got.resize(static_cast<size_t>(std::max<ssize_t>(0, read(reader, got.data(), got.size()))));
      close(reader);
      EXPECT_EQ(got, c.by_them ? report : "");
    }
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// True where user can make a user namespace of its own (unshare -Ur): not in every container.
bool UserNamespacesFor(const User& user) {
  return InChild([&] {
           if (!BecomeUser(user)) return 1;
           const int null = open("/dev/null", O_WRONLY);
           dup2(null, 2);
           execl("/usr/bin/unshare", "unshare", "-Ur", "/bin/true", static_cast<char*>(nullptr));
           return 1;
         }) == 0;
}

// Ways to a shared sticky folder that do not name it fare as the way that does: a /proc link to a
// folder is walked as that folder's path from the root, and in a user namespace, where everybody
// the namespace does not map shows as one overflow id, nobody unmapped vouches for anything.
TEST(Fault, WaysThatHideTheSharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  constexpr uid_t kA = 4242, kB = 4343;
  constexpr gid_t kTeam = 4545;
  const User a{kA, kA, {kTeam}};
  const auto owned = [](const fs::path& p, uid_t uid) { ASSERT_EQ(lchown(p.c_str(), uid, uid), 0); };
  const struct {
    const char* name;
    std::string path;   // the report path; TOP stands for the test's folder
    std::string cwd;    // under the test's folder
    bool dir_as_fd3;    // the working directory is handed over as descriptor 3 as well
    bool in_namespace;  // A's run in a user namespace of its own, else root's
  } cases[] = {
      {"the working directory's /proc link", "/proc/self/cwd/out/r.sarif", "tmp/team", false, false},
      {"a handed folder's descriptor link", "/dev/fd/3/out/r.sarif", "tmp/team", true, false},
      {"a stranger's FIFO, seen from a user namespace", "TOP/tmp/q.sarif", "own", false, true},
      {"a stranger's link, seen from a user namespace", "TOP/tmp/away/r.sarif", "own", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_namespace && !UserNamespacesFor(a)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no user namespaces here\n";
      continue;
    }
    TempDir top;
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path shared = top.path() / "tmp";
    Folder(shared, 0, 0, 01777);
    // A team's folder in the shared one, where a teammate's link leads to a folder of A's own.
    Folder(shared / "team", 0, kTeam, 02775);
    Folder(top.path() / "private", kA, kA, 0700);
    fs::create_symlink(top.path() / "private", shared / "team" / "out");
    owned(shared / "team" / "out", kB);
    // B's FIFO, with a reader, and B's link to A's folder, in the shared folder itself.
    ASSERT_EQ(mkfifo((shared / "q.sarif").c_str(), 0622), 0);
    owned(shared / "q.sarif", kB);
    ASSERT_EQ(chmod((shared / "q.sarif").c_str(), 0622), 0);  // writable for A, whatever the umask
    const int reader = open((shared / "q.sarif").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink(top.path() / "private", shared / "away");
    owned(shared / "away", kB);
    Folder(top.path() / "own", kA, kA, 0755);

    std::string path = c.path;
    if (path.starts_with("TOP")) path.replace(0, 3, top.path().string());
    const fs::path cwd = top.path() / c.cwd;
    const fs::path doc = top.path() / "own" / "doc.json";
    WriteAll(doc, Findings(1, 0, path));
    owned(doc, kA);
    const auto before = Tree(top.path());
    const int handed = c.dir_as_fd3 ? open(cwd.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    Started run(
        {doc.string()}, cwd,
        [handed] {
          if (handed >= 0) dup2(handed, 3);
          CloseFrom(handed >= 0 ? 4 : 3);
        },
        c.in_namespace ? Launch{{"/usr/bin/unshare", "-Ur"}, a} : Launch{});
    EXPECT_EQ(run.Wait(), 1);
    if (handed >= 0) close(handed);
    EXPECT_EQ(run.out(), "Error creating SARIF file: open " + path + ": permission denied\n");
    std::string got(64, '\0');
    got.resize(static_cast<size_t>(std::max<ssize_t>(0, read(reader, got.data(), got.size()))));
    close(reader);
    EXPECT_EQ(got, "");
    EXPECT_EQ(Tree(top.path()), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Runs that nothing threatens, in the places teams and pipelines use, and streams the run was
// handed: each gets its report.

// Below a shared sticky directory (/tmp, a scratch space), a team's folder, a user's own workspace
// that root works in and a project lead's folder are places the running user chose: a member's
// report there is replaced by another member's, root writes in the user's workspace, a member
// writes a new report in the lead's folder.
TEST(Fault, SoundRunsInTeamAndWorkspaceFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the members of a team";
  constexpr uid_t kA = 4242, kB = 4343, kLead = 4444;
  constexpr gid_t kTeam = 4545;
  const User a{kA, kA, {kTeam}};
  const User root{0, 0, {}};
  const std::string report = PlainReport(1);
  ASSERT_FALSE(report.empty());
  const auto team_folder = [](uid_t owner) {
    return [owner](const fs::path& shared) {
      Folder(shared / "team", owner, kTeam, 02775);
      WriteAll(shared / "team" / "team.sarif", "member B's report");
      ASSERT_EQ(chown((shared / "team" / "team.sarif").c_str(), kB, kTeam), 0);
    };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& shared)> make;
    std::string report;  // under the shared folder; "" for the default path, from the workspace
    User user;
    // A system folder that everyone may write, holding the test's folder, which then stands for
    // the shared one; none: the shared folder is a sticky one made in the test's folder.
    const char* system = nullptr;
  } cases[] = {
      {"a member's run over another member's report in the team's folder", team_folder(0), "team/team.sarif",
       a},
      {"the team folder's owner's run over a member's report", team_folder(kA), "team/team.sarif", a},
      {"root's run over a member's report in the team's folder", team_folder(0), "team/team.sarif", root},
      {"root in a user's own workspace, the default report path",
       [](const fs::path& shared) { Folder(shared / "ws", kUnprivilegedUid, kUnprivilegedGid, 0700); }, "",
       root},
      {"a member's new report in the lead's folder",
       [](const fs::path& shared) { Folder(shared / "lead", kLead, kTeam, 02770); }, "lead/new.sarif", a},
      {"a member's run over another member's report in a team folder in /var/tmp", team_folder(0),
       "team/team.sarif", a, "/var/tmp"},
      {"a member's run over another member's report in a team folder in /dev/shm", team_folder(0),
       "team/team.sarif", a, "/dev/shm"},
      {"a member's run over another member's report in a folder an ACL opens to the member",
       [](const fs::path& shared) {
         using E = AclEntry;
         Folder(shared / "acl", kLead, kLead, 0770);
         ASSERT_TRUE(SetAttribute(shared / "acl", "system.posix_acl_access",
                                  AclValue({{E::kUserObj, 7},
                                            {E::kUser, 7, kA},
                                            {E::kUser, 7, kB},
                                            {E::kGroupObj, 0},
                                            {E::kMask, 7},
                                            {E::kOther, 0}})))
             << std::strerror(errno);
         WriteAll(shared / "acl" / "acl.sarif", "member B's report");
         ASSERT_EQ(chown((shared / "acl" / "acl.sarif").c_str(), kB, kB), 0);
       },
       "acl/acl.sarif", a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.system != nullptr && !fs::is_directory(c.system)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no " << c.system << " here\n";
      continue;
    }
    TempDir top(c.system != nullptr ? fs::path(c.system) : fs::temp_directory_path());
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path shared = c.system != nullptr ? top.path() : top.path() / "tmp";
    if (c.system == nullptr) Folder(shared, 0, 0, 01777);
    c.make(shared);
    TempDir own_cwd;
    const fs::path cwd = c.report.empty() ? shared / "ws" : own_cwd.path();
    std::string doc = Findings(1, 0, c.report.empty() ? "-" : (shared / c.report).string());
    if (c.report.empty()) {
      // The section names no path: out/report.sarif.json from the working directory.
      doc.replace(doc.find(R"("file":{"path":"-"},)"), 20, "");
      doc.replace(0, 9, R"({"data":{"adapter":{"home":"out"},)");
    }
    WriteAll(cwd / "state.json", doc);
    if (!c.report.empty()) {
      for (const fs::path& p : {cwd, cwd / "state.json"})
        ASSERT_EQ(chown(p.c_str(), c.user.uid, c.user.gid), 0);
    }
    const std::string path = c.report.empty() ? "out/report.sarif.json" : (shared / c.report).string();
    Started run({"state.json"}, cwd, {}, Launch::As(c.user));
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.out(), "SARIF report created successfully at " + path + "\n");
    EXPECT_EQ(run.err(), "");
    const fs::path written = c.report.empty() ? cwd / path : fs::path(path);
    EXPECT_EQ(ReadAll(written), report);
    struct stat st {};
    EXPECT_EQ(stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.user.uid);
    EXPECT_TRUE(NewFiles(top.path()).empty());
  }
}

// A report path that names a stream the run was handed is written through that stream, whoever
// made the pipe or socket behind it: standard output a pipe that root made while the run is
// another user's (docker run -u, sudo -u), or a socket (a service's output going to the journal).
TEST(Fault, HandedStreamsGetTheReport) {
  const std::string report = PlainReport(1);
  ASSERT_FALSE(report.empty());
  const struct {
    const char* name;
    bool socket;
    std::string path;
  } cases[] = {
      {"a pipe made by another user", false, "/dev/stdout"},
      {"a pipe made by another user, by its descriptor", false, "/proc/self/fd/1"},
      {"a socket", true, "/dev/stdout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
    TempDir cwd;
    WriteAll(cwd.path() / "state.json", Findings(1, 0, c.path));
    GiveToUnprivileged(cwd.path());
    const int out = ends[1];
    Started run(
        {"state.json"}, cwd.path(), [out] { dup2(out, 1); }, Launch::AsUser(true));
    close(ends[1]);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(ends[0]);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(got == report + "SARIF report created successfully at " + c.path + "\n") << got;
  }
}

// Stands in for a network file system whose server refuses the data when it is written back (a
// quota, a full disk, an I/O error): in the process that calls it and the program it starts,
// fdatasync fails with EIO. False where it cannot be set.
bool FailDataSyncs() {
  return FilterCall(__NR_fdatasync, {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO)});
}

// A save in place whose bytes the file system cannot keep fails, though every write succeeded:
// the old text goes back whole, byte for byte and at its old length, whether the saved text is
// longer or much shorter than the document (whose tail it would cut off), one line says why, and
// the run ends with 1. A document mounted on its own (docker run -v FILE:FILE) is saved in place
// too: its name cannot be renamed over.
TEST(Fault, InPlaceSaveWhoseSyncFails) {
  // One stage a line, indented 40 wide: saved at four, it is about a fifth as long.
  std::string wide = R"({"data": {"adapter": {"home": "h"}}, "stages": [)";
  for (int i = 0; i < 2000; ++i) wide += (i ? ",\n" : "\n") + std::string(40, ' ') + R"("s")";
  wide += "\n]}";
  const struct {
    const char* name;
    std::string doc;
    bool shorter;  // the saved text is shorter than the document
    bool mounted;  // mounted on its own in a folder that takes new files, else an InPlaceDocument
  } cases[] = {
      {"a document the save makes longer", LargeText(200 << 10), false, false},
      {"a document the save makes shorter: a key it does not know dropped",
       R"({"data":{"adapter":{"home":"h"}},"notes":")" + std::string(200 << 10, 'n') + R"("})", true, false},
      {"a document the save makes shorter, mounted on its own", wide, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SavedText(c.doc).size() < c.doc.size(), c.shorter);
    const InPlaceDocument target(c.doc);
    TempDir open_dir;
    const fs::path path = c.mounted ? open_dir.path() / "state.json" : target.path;
    if (c.mounted) {
      WriteAll(path, c.doc);
      if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "a document cannot be mounted on its own here: " << std::strerror(errno);
      }
    }
    const ino_t inode = InodeOf(path);
    Started run(
        {path.string()}, c.mounted ? open_dir.path() : target.cwd.path(), [] { (void)FailDataSyncs(); },
        c.mounted ? Launch{} : target.launch());
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.out(),
              "No SARIF issues found. Exiting...\nwrite " + path.string() + ": input/output error\n");
    EXPECT_EQ(run.err(), "");
    const std::string left = ReadAll(path);
    EXPECT_TRUE(left == c.doc) << "the document changed: " << left.size() << " bytes of " << c.doc.size()
                               << ", " << std::count(left.begin(), left.end(), '\0') << " of them NUL";
    EXPECT_EQ(InodeOf(path), inode);
    if (c.mounted) umount2(path.c_str(), MNT_DETACH);
    EXPECT_EQ(Names(path.parent_path()), std::set<std::string>{"state.json"});
  }
}

// A log that has grown past the file-size limit (ulimit -f) loses its lines, not the run: the
// report is written and the document saved.
TEST(Fault, LogPastTheFileSizeLimit) {
  const std::string doc = Findings(1, 0);
  const Outputs want = Reference(doc);
  TempDir dir;
  WriteAll(dir.path() / "state.json", doc);
  const fs::path log = dir.path() / "big.log";
  const std::string logged(128 << 10, 'l');
  WriteAll(log, logged);
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  Started run({"state.json"}, dir.path(), [fd] {
    dup2(fd, 1);
    const rlimit limit{64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.Wait(), 0);
  close(fd);
  EXPECT_EQ(run.err(), "Failed to fire hook: write /dev/stdout: file too large\n");
  EXPECT_TRUE(ReadAll(log) == logged);
  EXPECT_EQ(ReadAll(dir.path() / "out/q.sarif"), want.q);
  EXPECT_EQ(ReadAll(dir.path() / "state.json"), want.doc);
}

}  // namespace
}  // namespace ostravel::testing
