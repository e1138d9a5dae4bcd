/*
 * Tests the writer that turns the flag parser's single-dash option lines into double-dash ones. It
 * is fed chunks directly over a recording inner writer, then exercised through the process-wide
 * parser it is installed on. Those parses run in forked children, because help and bad options end
 * the process; the parent compares exit codes and everything written to standard error.
 */
#include "cliopt/cliopt.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "flags/flags.h"

namespace ostravel::cliopt {
namespace {

// Records every chunk it is handed, failing writes included, so a test sees exactly how the
// adapter split its output; with fail set, each write returns zero bytes and an error.
struct ChunkWriter : sys::Writer {
  std::vector<std::string> chunks;
  bool fail = false;
  sys::WriteResult Write(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    if (fail) return {0, Error("write /dev/stderr: bad file descriptor")};
    return {chunk.size(), std::nullopt};
  }
};

TEST(AppendDashWriter, RewritesOnlyChunksStartingWithTwoSpacesAndADash) {
  struct Case {
    std::string chunk;
    std::vector<std::string> writes;
  };
  // Only a chunk that begins with exactly two spaces and a dash is rewritten: those three bytes
  // become "  --", and the rest follows as a second write, empty for "  -". A tab or a third space
  // lead-in passes through as one write.
  const Case cases[] = {
      {"  -debug\n    \tSet the logging level to DEBUG.\n",
       {"  --", "debug\n    \tSet the logging level to DEBUG.\n"}},
      {"  -", {"  --", ""}},
      {"  --x", {"  --", "-x"}},
      {"", {""}},
      {" ", {" "}},
      {"  ", {"  "}},
      {" -x", {" -x"}},
      {"   -x", {"   -x"}},
      {"  x-", {"  x-"}},
      {"\t -x", {"\t -x"}},
      {"Usage of ostravel:\n", {"Usage of ostravel:\n"}},
      {"flag provided but not defined: -x\n", {"flag provided but not defined: -x\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    ChunkWriter inner;
    appendDashWriter w(&inner);
    const sys::WriteResult r = w.Write(c.chunk);
    EXPECT_EQ(r.n, c.chunk.size());
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(inner.chunks, c.writes);
  }
}

// Whichever path the chunk takes, the adapter reports the whole chunk as written and no error when
// the inner writer fails.
TEST(AppendDashWriter, FailingInnerWriterIsNotReported) {
  for (const std::string chunk : {"  -model\n    \tx\n", "Usage of a:\n"}) {
    ChunkWriter inner;
    inner.fail = true;
    appendDashWriter w(&inner);
    const sys::WriteResult r = w.Write(chunk);
    EXPECT_EQ(r.n, chunk.size());
    EXPECT_FALSE(r.err.has_value());
  }
}

TEST(Installation, ProcessWideParserWritesThroughTheWriter) {
  ASSERT_TRUE(Installed());
  auto* w = dynamic_cast<appendDashWriter*>(flags::CommandLine().Output());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->w, &sys::Stderr());
}

struct ChildRun {
  int code = -1;
  std::string err;
};

// Runs the process-wide parser with the adapter's options in a child process started as
// "ostravel", returning its exit code and everything it wrote to standard error.
ChildRun ParseInChild(std::vector<std::string> args, bool close_stderr = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (close_stderr) {
      close(2);
    } else {
      dup2(fds[1], 2);
    }
    args.insert(args.begin(), "ostravel");
    sys::SetArgs(args);
    flags::FlagSet& set = flags::CommandLine();
    set.Bool("model", false, "Print the schemas and types to stdout.");
    set.Bool("debug", false, "Set the logging level to DEBUG.");
    set.Bool("new-log", false, "A temporary option, set the logs to json structure log.");
    set.Bool("json-log", false, "Set the logs to json structure log.");
    set.String("stage", "", "Set the stage of current adapter.");
    set.String("name", "Ostravel", "Set adapter name.");
    (void)set.Parse(std::span(sys::Args()).subspan(1));  // ends the process on help or a bad option
    sys::Exit(set.Args().empty() ? 42 : 43);
  }
  // The parent must close its own write end; otherwise the read loop would never see end of file
  // once the child exits.
  close(fds[1]);
  ChildRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.err.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, like a failed pipe above, leaves the code at -1.
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

const char kHelp[] =
    "Usage of ostravel:\n"
    "  --debug\n"
    "    \tSet the logging level to DEBUG.\n"
    "  --json-log\n"
    "    \tSet the logs to json structure log.\n"
    "  --model\n"
    "    \tPrint the schemas and types to stdout.\n"
    "  --name string\n"
    "    \tSet adapter name. (default \"Ostravel\")\n"
    "  --new-log\n"
    "    \tA temporary option, set the logs to json structure log.\n"
    "  --stage string\n"
    "    \tSet the stage of current adapter.\n";

TEST(Installation, WhatTheUserSees) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Help exits 0 even after other options and before a file name. Bad input exits 2 with an error
  // line whose flag keeps its single dash, followed by the help. A clean parse exits 42 when no
  // positional argument remains and 43 otherwise, so "--stage state.json" gives 42, since the
  // option takes the file name as its value.
  const Case cases[] = {
      {{"-help"}, 0, kHelp},
      {{"--debug", "--h", "state.json"}, 0, kHelp},
      {{"--x"}, 2, std::string("flag provided but not defined: -x\n") + kHelp},
      {{"-debug=maybe"}, 2, std::string("invalid boolean value \"maybe\" for -debug: parse error\n") + kHelp},
      {{"-stage"}, 2, std::string("flag needs an argument: -stage\n") + kHelp},
      {{"---x"}, 2, std::string("bad flag syntax: ---x\n") + kHelp},
      {{"--debug", "state.json"}, 43, ""},
      {{"--stage", "state.json"}, 42, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildRun run = ParseInChild(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Installation, ClosedStandardErrorKeepsTheExitCode) {
  EXPECT_EQ(ParseInChild({"-help"}, true).code, 0);
  EXPECT_EQ(ParseInChild({"-nope"}, true).code, 2);
}

}  // namespace
}  // namespace ostravel::cliopt
