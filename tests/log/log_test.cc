/*
 * Exercises the logging package: the console and JSON formatters that each turn one entry into one
 * line, time formatting under several TZ rules, and the core's path from its level check through
 * the hooks, fired in the order they were added, to its own formatter and output. It also covers
 * Panic throwing, Fatal calling a replaceable exit function, the line-splitting writer, the
 * console writer's level lists and the process-wide logger that Init sets up. The fixture forces
 * UTC so stamps match fixed strings. Entries are built at one fixed instant, and hooks record each
 * firing as "tag:message".
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

namespace ostravel::log {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// tzset makes the C library reread TZ, so FormatTime's local-time conversion follows the new zone
// at once rather than a previously loaded one.
void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// sys_days counts days since the epoch, so the instant is fixed in UTC whatever TZ says; only its
// formatting depends on the zone.
system_clock::time_point At(int h, int m, int s, int64_t ns) {
  return sys_days{year{2024} / March / 12} + hours{h} + minutes{m} + seconds{s} + nanoseconds{ns};
}

// The entry has no core (nullptr) and by default one "logger" field, which the console formatter
// shows as "[Ostravel]"; passing {} gives an entry with no logger name. The time is fixed at
// 05:52:41.123456789.
LogEntry MakeEntry(LogLevel level, std::string msg,
                   LogFields fields = {{"logger", std::string("Ostravel")}}) {
  LogEntry e(nullptr, std::move(fields));
  e.SetTime(At(5, 52, 41, 123456789));
  e.SetLevel(level);
  e.SetMessage(std::move(msg));
  return e;
}

// Records what it was fired with; fails with err when set.
struct RecordingHook : LogHook {
  RecordingHook(std::vector<std::string>* seen, std::string tag, std::vector<LogLevel> levels,
                MaybeError err = std::nullopt)
      : seen(seen), tag(std::move(tag)), levels(std::move(levels)), err(std::move(err)) {}
  // Writing "tag:message" into one shared list lets the order of firings across several hooks be
  // checked in one assertion; the preset error, or none, is then returned to the core.
  MaybeError Fire(const LogEntry& e) override {
    seen->push_back(tag + ":" + e.Message());
    return err;
  }
  // The core hands a hook only entries whose level is in this list: below, a hook without Debug
  // never sees the lazy debug entry.
  std::vector<LogLevel> Levels() override { return levels; }
  std::vector<std::string>* seen;
  std::string tag;
  std::vector<LogLevel> levels;
  MaybeError err;
};

// Counts calls; a formatter that must not run for filtered entries.
struct CountingFormatter : LogFormatter {
  // With fail set, the result carries an error and a value at once; OwnOutputFailuresComplain
  // checks what the core reports for it.
  Result<std::string> Format(const LogEntry& e) override {
    ++calls;
    Result<std::string> r;
    if (fail) r.err = ostravel::Error("bad format");
    r.value = e.Message() + "\n";
    return r;
  }
  int calls = 0;
  bool fail = false;
};

struct FailingWriter : sys::Writer {
  // Zero bytes plus an error is what the core turns into "Failed to write to log, disk full".
  sys::WriteResult Write(std::string_view) override { return {0, ostravel::Error("disk full")}; }
};

class LogTest : public ::testing::Test {
 protected:
  // TimeZones changes the zone on its own and ends by setting UTC0 again.
  void SetUp() override { SetZone("UTC0"); }
};

TEST_F(LogTest, ConsoleLines) {
  struct Case {
    const char* name;
    LogEntry entry;
    bool color;
    std::string want;
  };
  // The entry is taken by value so a case can get another instant without a second helper.
  auto with_time = [](LogEntry e, system_clock::time_point t) {
    e.SetTime(t);
    return e;
  };
  // The fraction is cut to four digits, not rounded: 123456789 ns shows as .1234.
  const std::string stamp = "2024-03-12 05:52:41.1234 UTC";
  // 999990000 ns gives .9999 rather than rounding up to the next second, and 5000000 ns gives
  // .0050 with its zeros. A trailing newline in the message is not doubled. Level 9 prints
  // UNKNOWN. Only Error and Fatal are red (31) and Warn yellow (33); other levels stay plain even
  // with colour on. "extras" text is split on commas, keeping empty parts, while a list
  // contributes only its text items, and any other kind adds nothing. A non-text logger name
  // prints as "[a b]" inside the brackets.
  const Case cases[] = {
      {"plain", MakeEntry(LogLevel::Info, "No SARIF issues found. Exiting..."), false,
       stamp + " [Ostravel] INFO: No SARIF issues found. Exiting...\n"},
      {"fraction cut", with_time(MakeEntry(LogLevel::Info, "x"), At(12, 0, 0, 999990000)), false,
       "2024-03-12 12:00:00.9999 UTC [Ostravel] INFO: x\n"},
      {"trailing zeros kept", with_time(MakeEntry(LogLevel::Info, "x"), At(1, 2, 3, 5000000)), false,
       "2024-03-12 01:02:03.0050 UTC [Ostravel] INFO: x\n"},
      {"newline not doubled", MakeEntry(LogLevel::Debug, "done\n"), false,
       stamp + " [Ostravel] DEBUG: done\n"},
      {"empty message", MakeEntry(LogLevel::Error, ""), false, stamp + " [Ostravel] ERROR: \n"},
      {"no logger name", MakeEntry(LogLevel::Info, "m", {}), false, stamp + " [unknown] INFO: m\n"},
      {"warning word", MakeEntry(LogLevel::Warn, "w"), false, stamp + " [Ostravel] WARNING: w\n"},
      {"unknown level", MakeEntry(LogLevel(9), "u"), true, stamp + " [Ostravel] UNKNOWN: u\n"},
      {"red error", MakeEntry(LogLevel::Error, "e"), true, stamp + " [Ostravel] \x1b[31mERROR\x1b[0m: e\n"},
      {"red fatal", MakeEntry(LogLevel::Fatal, "f"), true, stamp + " [Ostravel] \x1b[31mFATAL\x1b[0m: f\n"},
      {"yellow warning", MakeEntry(LogLevel::Warn, "w"), true,
       stamp + " [Ostravel] \x1b[33mWARNING\x1b[0m: w\n"},
      {"plain info on terminal", MakeEntry(LogLevel::Info, "i"), true, stamp + " [Ostravel] INFO: i\n"},
      {"plain trace on terminal", MakeEntry(LogLevel::Trace, "t"), true, stamp + " [Ostravel] TRACE: t\n"},
      {"extras split",
       MakeEntry(LogLevel::Info, "m", {{"logger", std::string("L")}, {"extras", std::string("a,b")}}), false,
       stamp + " [L] [a] [b] INFO: m\n"},
      {"extras empty parts kept",
       MakeEntry(LogLevel::Info, "m", {{"logger", std::string("L")}, {"extras", std::string(",x,")}}), false,
       stamp + " [L] [] [x] [] INFO: m\n"},
      {"extras empty text",
       MakeEntry(LogLevel::Info, "m", {{"logger", std::string("L")}, {"extras", std::string()}}), false,
       stamp + " [L] [] INFO: m\n"},
      {"extras list of texts",
       MakeEntry(LogLevel::Info, "m",
                 {{"logger", std::string("L")}, {"extras", std::vector<std::string>{"p,q", "r"}}}),
       false, stamp + " [L] [p,q] [r] INFO: m\n"},
      {"extras list of values keeps texts",
       MakeEntry(LogLevel::Info, "m",
                 {{"logger", std::string("L")},
                  {"extras", std::vector<LogScalar>{int64_t{1}, std::string("s"), true, std::string("t")}}}),
       false, stamp + " [L] [s] [t] INFO: m\n"},
      {"extras list of values without text",
       MakeEntry(LogLevel::Info, "m",
                 {{"logger", std::string("L")}, {"extras", std::vector<LogScalar>{int64_t{1}, false}}}),
       false, stamp + " [L] INFO: m\n"},
      {"extras other kind",
       MakeEntry(LogLevel::Info, "m", {{"logger", std::string("L")}, {"extras", int64_t{7}}}), false,
       stamp + " [L] INFO: m\n"},
      {"non-text logger name",
       MakeEntry(LogLevel::Info, "m", {{"logger", std::vector<std::string>{"a", "b"}}}), false,
       stamp + " [[a b]] INFO: m\n"},
  };
  // A new formatter per case keeps one case's colour flag from reaching the next; the name tags
  // any failure.
  for (const Case& c : cases) {
    ConsoleFormatter f(c.color);
    Result<std::string> got = f.Format(c.entry);
    EXPECT_FALSE(got.err) << c.name;
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

// In POSIX TZ rules the offset sign is inverted, so "<+0530>-5:30" is five and a half hours east:
// 05:52 UTC becomes 11:22, printed with the bracketed name. The CET rule switches to CEST between
// the last Sundays of March and October, so March 12 shows CET (+1) and July 1 at 10:00 UTC shows
// 12:00 CEST.
TEST_F(LogTest, TimeZones) {
  const auto t = At(5, 52, 41, 123456789);
  SetZone("<+0530>-5:30");
  EXPECT_EQ(FormatTime(t), "2024-03-12 11:22:41.1234 +0530");
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatTime(t), "2024-03-12 06:52:41.1234 CET");
  EXPECT_EQ(FormatTime(sys_days{year{2024} / July / 1} + hours{10}), "2024-07-01 12:00:00.0000 CEST");
  SetZone("UTC0");
  // One nanosecond before the epoch must give 1969 and .9999, so a negative offset is taken down
  // to the earlier second, not toward zero.
  EXPECT_EQ(FormatTime(system_clock::time_point{} - nanoseconds{1}), "1969-12-31 23:59:59.9999 UTC");
}

TEST_F(LogTest, JSONLines) {
  struct Case {
    const char* name;
    LogEntry entry;
    std::string want;
  };
  // Keys come out in byte order ("Z" sorts before lowercase), which puts "time" last in every case
  // here.
  const std::string t = R"("time":"2024-03-12 05:52:41.1234 UTC")";
  const Case cases[] = {
      {"example", MakeEntry(LogLevel::Info, "No SARIF issues found. Exiting..."),
       R"({"level":"info","logger":"Ostravel","msg":"No SARIF issues found. Exiting...",)" + t + "}\n"},
      {"warning name and html escapes", MakeEntry(LogLevel::Warn, "a<b & \"c\"\n", {}),
       R"({"level":"warning","msg":"a\u003cb \u0026 \"c\"\n",)" + t + "}\n"},
      {"clashing fields moved",
       MakeEntry(LogLevel::Error, "real",
                 {{"msg", std::string("mine")},
                  {"time", int64_t{3}},
                  {"level", true},
                  {"fields.msg", std::string("lost")},
                  {"Z", std::string("z")}}),
       R"({"Z":"z","fields.level":true,"fields.msg":"mine","fields.time":3,"level":"error","msg":"real",)" +
           t + "}\n"},
      {"errors and lists",
       MakeEntry(LogLevel::Debug, "m",
                 {{"error", ostravel::Error("open x: no such file")},
                  {"list", std::vector<std::string>{"a", ">"}},
                  {"mixed", std::vector<LogScalar>{int64_t{-2}, std::string("s"), false}}}),
       R"({"error":"open x: no such file","level":"debug","list":["a","\u003e"],"mixed":[-2,"s",false],"msg":"m",)" +
           t + "}\n"},
  };
  for (const Case& c : cases) {
    LogJSONFormatter f;
    Result<std::string> got = f.Format(c.entry);
    EXPECT_FALSE(got.err) << c.name;
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

TEST_F(LogTest, EntryPathFiltersFiresHooksInOrderAndWritesOwnOutput) {
  auto core = LogCore::New();
  std::string out;
  sys::StringWriter sw(out);
  core->SetOutput(sw);
  auto fmt = std::make_shared<CountingFormatter>();
  core->SetFormatter(fmt);
  std::vector<std::string> seen;
  core->AddHook(
      std::make_shared<RecordingHook>(&seen, "a", std::vector<LogLevel>{LogLevel::Info, LogLevel::Debug}));
  core->AddHook(std::make_shared<RecordingHook>(&seen, "b", std::vector<LogLevel>{LogLevel::Info}));
  core->SetLevel(LogLevel::Info);

  // The checks after logging show that e itself keeps no message and no time; each call logs a
  // separate entry built from e's fields.
  LogEntry e = core->WithField("logger", std::string("n"));
  // The core is at Info, so this is dropped before any hook fires or the formatter runs: calls
  // stays 0.
  e.Debug("dropped");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fmt->calls, 0);

  // Info inserts a space only between two non-text operands, so "one",2,3 gives "one2 3". Infof
  // uses printf formatting. Infoln spaces every argument ("x 1 e") and leaves no newline in the
  // message.
  e.Info("one", 2, 3);
  e.Infof("%s=%d", "k", 4);
  core->Infoln("x", 1, ostravel::Error("e"));
  // Both hooks take Info, so each message appears as an a/b pair, with a first because it was
  // added first.
  EXPECT_THAT(seen, ::testing::ElementsAre("a:one2 3", "b:one2 3", "a:k=4", "b:k=4", "a:x 1 e", "b:x 1 e"));
  EXPECT_EQ(out, "one2 3\nk=4\nx 1 e\n");
  // The logging entry itself stays untouched.
  EXPECT_EQ(e.Message(), "");
  EXPECT_FALSE(e.HasTime());

  bool produced = false;
  // The function runs only once the level lets the entry through: never at Info, once after
  // lowering to Debug, and then only hook a, which lists Debug, sees "lazy".
  core->DebugFn([&] {
    produced = true;
    return std::vector<LogScalar>{std::string("lazy")};
  });
  EXPECT_FALSE(produced);
  core->SetLevel(LogLevel::Debug);
  core->DebugFn([&] {
    produced = true;
    return std::vector<LogScalar>{std::string("lazy")};
  });
  EXPECT_TRUE(produced);
  EXPECT_EQ(seen.back(), "a:lazy");
}

TEST_F(LogTest, FailingHookStopsLaterHooksAndComplains) {
  auto core = LogCore::New();
  core->SetOutput(std::make_shared<sys::DiscardWriter>());
  std::vector<std::string> seen;
  // Hook a fails, so hook b, added later, is never fired for this entry, and the failure goes to
  // stderr.
  core->AddHook(std::make_shared<RecordingHook>(&seen, "a", AllLevels,
                                                ostravel::Error("write /dev/stdout: broken pipe")));
  core->AddHook(std::make_shared<RecordingHook>(&seen, "b", AllLevels));
  ::testing::internal::CaptureStderr();
  core->Warn("w");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to fire hook: write /dev/stdout: broken pipe\n");
  EXPECT_THAT(seen, ::testing::ElementsAre("a:w"));
}

TEST_F(LogTest, OwnOutputFailuresComplain) {
  auto core = LogCore::New();
  FailingWriter fw;
  core->SetOutput(fw);
  ::testing::internal::CaptureStderr();
  // A write error and a format error produce different stderr messages, each ending in the
  // underlying error text.
  core->Info("x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to write to log, disk full\n");

  auto fmt = std::make_shared<CountingFormatter>();
  fmt->fail = true;
  core->SetFormatter(fmt);
  ::testing::internal::CaptureStderr();
  core->Info("x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to obtain reader, bad format\n");
}

TEST_F(LogTest, PanicLogsThenThrowsAndFatalExitsAfterLogging) {
  auto core = LogCore::New();
  std::string out;
  sys::StringWriter sw(out);
  core->SetOutput(sw);
  core->SetFormatter(std::make_shared<CountingFormatter>());
  std::vector<int> codes;
  // Recording codes instead of exiting lets both Fatal calls run in one process.
  core->SetExitFunc([&](int code) { codes.push_back(code); });
  try {
    // Panicf writes the entry and then throws a PanicError that carries it, with level Panic and
    // the WithField field, and uses the message as what().
    core->WithField("k", std::string("v")).Panicf("bad %d", 1);
    ADD_FAILURE() << "no throw";
  } catch (const PanicError& p) {
    EXPECT_EQ(p.Entry().Level(), LogLevel::Panic);
    EXPECT_EQ(std::string(p.what()), "bad 1");
    EXPECT_EQ(std::get<std::string>(p.Entry().Fields().at("k")), "v");
  }
  core->SetLevel(LogLevel::Panic);
  // At level Panic the Fatal entry is not written, but the exit function still receives 1, as the
  // two codes below show.
  core->Fatal("filtered");  // dropped, but still exits
  core->SetLevel(LogLevel::Info);
  core->Fatalf("f%d", 2);
  EXPECT_EQ(out, "bad 1\nf2\n");
  EXPECT_THAT(codes, ::testing::ElementsAre(1, 1));
}

TEST_F(LogTest, LineWriterLogsEachLine) {
  auto core = LogCore::New();
  std::string out;
  sys::StringWriter sw(out);
  core->SetOutput(sw);
  core->SetFormatter(std::make_shared<ConsoleFormatter>(false));
  core->SetLevel(LogLevel::Debug);
  {
    // Each line of text becomes one Debug entry. A CR before LF is dropped. The unterminated "b"
    // is kept and joined with "c" from the next write, and the empty line between two newlines is
    // an entry of its own. "d", left over at the end, is logged when w is destroyed at the closing
    // brace.
    auto w = core->WriterLevel(LogLevel::Debug);
    // Write reports the whole input, 4 bytes, although "b" is not logged yet.
    EXPECT_EQ(w->Write("a\r\nb").n, 4u);
    w->Write("c\n\nd");
  }
  EXPECT_THAT(out, HasSubstr(" DEBUG: a\n"));
  EXPECT_THAT(out, HasSubstr(" DEBUG: bc\n"));
  EXPECT_THAT(out, HasSubstr(" DEBUG: \n"));
  EXPECT_THAT(out, HasSubstr(" DEBUG: d\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}

TEST_F(LogTest, ConsoleWriterLevelsAndNoColourOffTerminal) {
  // Levels lists every level from Panic down to the given one: five at Info and six at Debug, so
  // Trace is left out.
  EXPECT_THAT(std::static_pointer_cast<commonWriter>(NewConsoleWriter(LogLevel::Info, false))->Levels(),
              ::testing::ElementsAre(LogLevel::Panic, LogLevel::Fatal, LogLevel::Error, LogLevel::Warn,
                                     LogLevel::Info));
  EXPECT_EQ(std::static_pointer_cast<commonWriter>(NewConsoleWriter(LogLevel::Debug, true))->Levels().size(),
            6u);

  ::testing::internal::CaptureStdout();
  auto hook = NewConsoleWriter(LogLevel::Info, false);
  // With colour off, the hook prints the plain console line on stdout and returns no error. The
  // stamp is the entry's own time, not the time of firing.
  EXPECT_FALSE(hook->Fire(MakeEntry(LogLevel::Error, "e")));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "2024-03-12 05:52:41.1234 UTC [Ostravel] ERROR: e\n");
}

// Runs first in a fresh process (ctest runs every test on its own): the logger of start-up.
TEST_F(LogTest, FirstLoggerPrintsInfoConsoleLinesNamedDefault) {
  ::testing::internal::CaptureStdout();
  // Before any Init, the default logger prints INFO lines on stdout under the name "default" and
  // drops Debug.
  Info("shown");
  DefaultLogger().Debug("dropped");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{4} "
                                           "[^ ]+ \\[default\\] INFO: shown\n"));
}

TEST_F(LogTest, InitFilesHooksByTheirLevels) {
  std::string out;
  sys::StringWriter sw(out);
  auto hook = std::make_shared<commonWriter>(LogLevel::Info, std::make_shared<ConsoleFormatter>(false), sw);
  ::testing::internal::CaptureStdout();
  // Init replaces the default logger's console output with the given hooks, since stdout stays
  // empty below. Its core lets Debug through but not Trace, and this Info-level hook takes no
  // Debug entry.
  Init("Ostravel", {hook});
  DefaultLogger().Debug("no hook under debug");
  DefaultLogger().Trace("dropped by the core");
  // %q quotes its argument and %v prints an error's message, as the expected lines below show.
  Warnf("careful %q", "x");
  Errorf("bad: %v", ostravel::Error("boom"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(out, Not(HasSubstr("debug")));
  EXPECT_THAT(out, HasSubstr(" [Ostravel] WARNING: careful \"x\"\n"));
  EXPECT_THAT(out, HasSubstr(" [Ostravel] ERROR: bad: boom\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

  // A debug hook takes debug too; trace never passes the core.
  std::vector<std::string> seen;
  Init("x", {std::make_shared<RecordingHook>(&seen, "all", AllLevels)});
  DefaultLogger().Debug("d");
  DefaultLogger().Trace("t");
  Info("i");
  EXPECT_THAT(seen, ::testing::ElementsAre("all:d", "all:i"));
}

TEST(LogDeathTest, FatalEndsTheProcessWithOneEvenWhenAHookFails) {
  // This style makes the child re-execute the test binary instead of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The vector is static so that it outlives the statement and stays valid for the hook the
  // default logger keeps. Even with the hook failing, its complaint reaches stderr and the process
  // ends with code 1.
  EXPECT_EXIT(
      {
        static std::vector<std::string> seen;
        Init("t", {std::make_shared<RecordingHook>(&seen, "h", AllLevels, ostravel::Error("no space"))});
        DefaultLogger().Fatal("bye");
      },
      ::testing::ExitedWithCode(1), "Failed to fire hook: no space");
}

}  // namespace
}  // namespace ostravel::log
