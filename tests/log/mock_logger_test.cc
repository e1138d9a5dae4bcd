/*
 * Checks MockLogger, whose default output is an in-memory buffer that stores each write as one
 * element, so every formatted entry is one element of GetLogs. The tests cover its default Info
 * level and key=value text format, snapshots that later logging does not change, Reset, Fatal
 * logging without exiting, and forwarding of formatter, level, hooks and output to the underlying
 * core. They also check that concurrent logging loses no entry and which Fatal forms still end the
 * process.
 */
#include "log/mock_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostravel::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(MockLoggerTest, OneElementPerEntryAndSnapshots) {
  MockLogger m;
  EXPECT_THAT(m.GetLogs(), IsEmpty());

  // The default level is Info, so nothing is stored.
  m.Debug("below info");
  EXPECT_THAT(m.GetLogs(), IsEmpty());

  m.Info("two\nlines");
  std::vector<std::string> snap = m.GetLogs();
  ASSERT_THAT(snap, SizeIs(1));
  // The default text format quotes a message holding special characters and escapes the newline as
  // \n, so one entry stays one line, ending in a newline.
  EXPECT_THAT(snap[0], HasSubstr("level=info msg=\"two\\nlines\""));
  EXPECT_EQ(snap[0].back(), '\n');

  // Editing a snapshot leaves later GetLogs results unchanged.
  snap[0] = "changed";
  m.WithField("k", std::string("v")).Warnf("w%d", 1);
  EXPECT_THAT(snap, SizeIs(1));
  std::vector<std::string> now = m.GetLogs();
  ASSERT_THAT(now, SizeIs(2));
  EXPECT_THAT(now[0], HasSubstr("two\\nlines"));
  EXPECT_THAT(now[1], HasSubstr("level=warning msg=w1 k=v"));

  m.Reset();
  EXPECT_THAT(m.GetLogs(), IsEmpty());
  m.Error("again");
  ASSERT_THAT(m.GetLogs(), SizeIs(1));
  EXPECT_THAT(m.GetLogs()[0], HasSubstr("msg=again"));
}

TEST(MockLoggerTest, WholeFormatterOutputIsOneElement) {
  MockLogger m;
  m.SetFormatter(std::make_shared<ConsoleFormatter>(false));
  m.Info("x\n");
  m.Infof("");
  ASSERT_THAT(m.GetLogs(), SizeIs(2));
  EXPECT_THAT(m.GetLogs()[0], ::testing::EndsWith(" [unknown] INFO: x\n"));
  EXPECT_THAT(m.GetLogs()[1], ::testing::EndsWith(" [unknown] INFO: \n"));

  // A write of nothing still makes an element.
  sys::WriteResult wr = m.buffer->Write("");
  EXPECT_EQ(wr.n, 0u);
  EXPECT_FALSE(wr.err);
  // Each Write call adds an element, even a write of nothing, so an empty third entry appears.
  EXPECT_THAT(m.GetLogs(), SizeIs(3));
  EXPECT_EQ(m.GetLogs()[2], "");
}

TEST(MockLoggerTest, FatalLogsAndReturnsAtEveryLevelButPanic) {
  for (LogLevel level :
       {LogLevel::Fatal, LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
    MockLogger m;
    m.SetLevel(level);
    // At every level from Fatal down, Fatal and Fatalf are logged at level fatal and then return
    // instead of exiting.
    m.Fatal("stop");
    m.Fatalf("stop %s", "now");
    std::vector<std::string> logs = m.GetLogs();
    ASSERT_THAT(logs, SizeIs(2)) << LevelName(level);
    EXPECT_THAT(logs[0], HasSubstr("level=fatal msg=stop"));
    EXPECT_THAT(logs[1], HasSubstr("level=fatal msg=\"stop now\""));
  }
  MockLogger m;
  m.SetLevel(LogLevel::Panic);
  // At Panic both are filtered, so nothing is stored, and the loop reaching the check shows the
  // process was not ended either.
  m.Fatal("stop");
  m.Fatalf("stop");
  EXPECT_THAT(m.GetLogs(), IsEmpty());
}

TEST(MockLoggerTest, ForwardsToTheCore) {
  MockLogger m;
  m.SetFormatter(std::make_shared<ConsoleFormatter>(false));
  m.SetLevel(LogLevel::Trace);
  std::vector<std::string> fired;
  struct Hook : LogHook {
    explicit Hook(std::vector<std::string>* f) : f(f) {}
    MaybeError Fire(const LogEntry& e) override {
      f->push_back(e.Message());
      return std::nullopt;
    }
    std::vector<LogLevel> Levels() override { return {LogLevel::Fatal}; }
    std::vector<std::string>* f;
  };
  m.AddHook(std::make_shared<Hook>(&fired));
  m.Traceln("a", 1);
  m.Warningf("%d%%", 5);
  m.Print("p");
  m.LogFn(LogLevel::Error, [] { return std::vector<LogScalar>{std::string("made"), int64_t{3}}; });
  m.Fatal("f");
  EXPECT_THAT(fired, ElementsAre("f"));
  // ReplaceHooks installs the new empty set and returns the old one keyed by level, so "g" fires
  // nothing.
  LevelHooks old = m.ReplaceHooks({});
  EXPECT_THAT(old[LogLevel::Fatal], SizeIs(1));
  m.Fatal("g");
  EXPECT_THAT(fired, SizeIs(1));
  EXPECT_THROW(m.Panicln("p", "q"), PanicError);

  std::vector<std::string> logs = m.GetLogs();
  // The seven entries are trace, warning, Print at INFO, the LogFn error, Fatal "f" and "g", and
  // the panic; Panicln logs before throwing.
  ASSERT_THAT(logs, SizeIs(7));
  EXPECT_THAT(logs[0], ::testing::EndsWith("TRACE: a 1\n"));
  EXPECT_THAT(logs[1], ::testing::EndsWith("WARNING: 5%\n"));
  EXPECT_THAT(logs[2], ::testing::EndsWith("INFO: p\n"));
  EXPECT_THAT(logs[3], ::testing::EndsWith("ERROR: made3\n"));
  EXPECT_THAT(logs[6], ::testing::EndsWith("PANIC: p q\n"));

  // Another output takes the lines from then on.
  std::string other;
  sys::StringWriter sw(other);
  // From here the core writes elsewhere, so GetLogs stays at seven.
  m.SetOutput(sw);
  m.Info("elsewhere");
  EXPECT_THAT(m.GetLogs(), SizeIs(7));
  EXPECT_THAT(other, ::testing::EndsWith("INFO: elsewhere\n"));
}

TEST(MockLoggerTest, ConcurrentWritersLoseNothing) {
  MockLogger m;
  constexpr int kThreads = 8, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) m.Infof("t%d-%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> logs = m.GetLogs();
  // 8 threads × 250 = 2000 entries. A set of distinct msg= tails of the same size shows that none
  // was lost or merged into another.
  ASSERT_THAT(logs, SizeIs(kThreads * kEach));
  std::set<std::string> msgs;
  for (const std::string& line : logs) {
    const size_t at = line.find("msg=");
    ASSERT_NE(at, std::string::npos) << line;
    msgs.insert(line.substr(at));
  }
  EXPECT_THAT(msgs, SizeIs(kThreads * kEach));
}

TEST(MockLoggerDeathTest, FurtherFatalFormsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike Fatal and Fatalf on the logger itself, Fatalln, FatalFn, Fatal on an entry from
  // WithField and Exit all end the process, with 1 or the given code.
  EXPECT_EXIT(MockLogger().Fatalln("x"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MockLogger().FatalFn([] { return std::vector<LogScalar>{}; }), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(MockLogger().WithField("a", std::string("b")).Fatal("x"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MockLogger().Exit(3), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ostravel::log
