/*
 * Tests a command-line flag set: its help text, parsing rules, error messages and exit behaviour.
 * AdapterOptions defines six options on a FlagSet whose output goes to a ChunkWriter, so each test
 * parses a list of arguments and then checks the bound values, the arguments left over, and
 * exactly how the written text was cut into chunks. One test borrows the process-wide set from
 * CommandLine() and puts back its output and the process arguments afterwards. Death tests cover
 * the exit codes under ExitOnError and the abort on a second definition of a name.
 */
#include "flags/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostravel::flags {
namespace {

using ::testing::ElementsAre;

// Keeps every chunk apart, so tests see how the output was cut.
struct ChunkWriter : sys::Writer {
  // Each Write call adds one element, so the vector's order is the order of the writes and its
  // size is the number of calls.
  std::vector<std::string> chunks;
  sys::WriteResult Write(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    // Reports the whole chunk as written with no error, so the flag set never sees a short or
    // failed write.
    return {chunk.size(), std::nullopt};
  }
  std::string All() const {
    std::string s;
    for (const auto& c : chunks) s += c;
    return s;
  }
};

// The adapter's six options, in the order the frame defines them.
struct AdapterOptions {
  // ContinueOnError by default makes Parse return errors instead of ending the process; only the
  // death tests pass ExitOnError.
  explicit AdapterOptions(ErrorHandling h = ErrorHandling::ContinueOnError) : set("ostravel", h) {
    // The output is redirected before any option is defined, so every usage or error text lands in
    // out.
    set.SetOutput(&out);
    model = set.Bool("model", false, "Print the schemas and types to stdout.");
    debug = set.Bool("debug", false, "Set the logging level to DEBUG.");
    new_log = set.Bool("new-log", false, "A temporary option, set the logs to json structure log.");
    json_log = set.Bool("json-log", false, "Set the logs to json structure log.");
    stage = set.String("stage", "", "Set the stage of current adapter.");
    name = set.String("name", "Ostravel", "Set adapter name.");
  }
  MaybeError Parse(std::vector<std::string> args) { return set.Parse(args); }

  // out is declared before set, so it is constructed first and destroyed after set, which keeps
  // the pointer handed to SetOutput valid for set's whole life.
  ChunkWriter out;
  FlagSet set;
  bool *model, *debug, *new_log, *json_log;
  std::string *stage, *name;
};

// Entries are sorted by name, not by the order of definition. Boolean entries show no type word,
// text entries show "string", and only a non-empty text default ("Ostravel") adds a "(default
// ...)" note.
const char kHelp[] =
    "Usage of ostravel:\n"
    "  -debug\n"
    "    \tSet the logging level to DEBUG.\n"
    "  -json-log\n"
    "    \tSet the logs to json structure log.\n"
    "  -model\n"
    "    \tPrint the schemas and types to stdout.\n"
    "  -name string\n"
    "    \tSet adapter name. (default \"Ostravel\")\n"
    "  -new-log\n"
    "    \tA temporary option, set the logs to json structure log.\n"
    "  -stage string\n"
    "    \tSet the stage of current adapter.\n";

TEST(Flags, HelpTextOneChunkPerLineOrEntry) {
  AdapterOptions o;
  o.set.Usage();
  EXPECT_EQ(o.out.All(), kHelp);
  // Seven chunks are the header plus one per option, each carrying its name line and its usage
  // line together; in sorted order, index 4 is "name".
  ASSERT_EQ(o.out.chunks.size(), 7u);
  EXPECT_EQ(o.out.chunks[0], "Usage of ostravel:\n");
  EXPECT_EQ(o.out.chunks[4], "  -name string\n    \tSet adapter name. (default \"Ostravel\")\n");
}

// A one-letter boolean puts its usage on the same line after a tab ("  -v\tverbose"), while "on"
// and the text option "s" put it on a second line. A true default is shown, and a text default is
// quoted with its quote and backslash escaped. An empty set name still yields "Usage of :".
TEST(Flags, HelpEntryLayouts) {
  ChunkWriter out;
  FlagSet set("", ErrorHandling::ContinueOnError);
  set.SetOutput(&out);
  set.Bool("v", false, "verbose");
  set.Bool("on", true, "on by default");
  set.String("s", "a\"b\\", "short text");
  set.Usage();
  EXPECT_THAT(out.chunks,
              ElementsAre("Usage of :\n", "  -on\n    \ton by default (default true)\n",
                          "  -s string\n    \tshort text (default \"a\\\"b\\\\\")\n", "  -v\tverbose\n"));
}

// The process-wide set names itself by argument 0 exactly as given, empty or absent included.
TEST(Flags, CommandLineUsageShowsArgumentZero) {
  // CommandLine() and the process arguments are shared by the whole process, so both are saved
  // here and restored at the end for later tests.
  const std::vector<std::string> saved = sys::Args();
  FlagSet& set = CommandLine();
  sys::Writer* const savedOutput = set.Output();
  // The third case is a single argument containing spaces and "%s", which must be printed
  // literally; an empty argument list gives an empty name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"ostravel", "-h"}, "Usage of ostravel:\n"},
      {{"", "-h"}, "Usage of :\n"},
      {{"./bin/ostra vel %s"}, "Usage of ./bin/ostra vel %s:\n"},
      {{}, "Usage of :\n"},
  };
  for (const auto& [args, line] : cases) {
    ChunkWriter out;
    set.SetOutput(&out);
    sys::SetArgs(args);
    set.Usage();
    ASSERT_FALSE(out.chunks.empty());
    EXPECT_EQ(out.chunks[0], line);
  }
  set.SetOutput(savedOutput);
  sys::SetArgs(saved);
}

TEST(Flags, ParsingRules) {
  struct Case {
    std::vector<std::string> args;
    bool model, debug;
    std::string stage, name;
    std::vector<std::string> rest;
  };
  // Boolean values in these cases are accepted as 1, t, T, true, True, TRUE and 0, f, F, false,
  // False, FALSE, and a later occurrence of an option overrides an earlier one, so "-name x -name
  // y" leaves "y".
  const Case cases[] = {
      {{}, false, false, "", "Ostravel", {}},
      {{"state.json"}, false, false, "", "Ostravel", {"state.json"}},
      {{"-debug", "state.json"}, false, true, "", "Ostravel", {"state.json"}},
      {{"--debug", "--model", "s"}, true, true, "", "Ostravel", {"s"}},
      // A flag never takes the next argument; the first non-option stops parsing.
      {{"-debug", "false", "-model"}, false, true, "", "Ostravel", {"false", "-model"}},
      {{"-debug=1", "-model=t"}, true, true, "", "Ostravel", {}},
      {{"-debug=TRUE", "-debug=False"}, false, false, "", "Ostravel", {}},
      {{"-model=T", "-debug=True", "-model=0", "-debug=F"}, false, false, "", "Ostravel", {}},
      {{"-model=f", "-debug=FALSE", "--model=true", "--debug=false"}, true, false, "", "Ostravel", {}},
      // A text option takes "=" or the next argument, whatever it looks like.
      {{"-stage", "s.json"}, false, false, "s.json", "Ostravel", {}},
      {{"--stage", "-debug", "x"}, false, false, "-debug", "Ostravel", {"x"}},
      {{"-stage=", "--name=a=b", "p"}, false, false, "", "a=b", {"p"}},
      {{"-name", "x", "-name", "y"}, false, false, "", "y", {}},
      // "--" ends the options and goes; a lone "-" stops parsing and stays.
      {{"--", "-debug"}, false, false, "", "Ostravel", {"-debug"}},
      {{"-", "-debug"}, false, false, "", "Ostravel", {"-", "-debug"}},
      {{"-debug", "--", "--"}, false, true, "", "Ostravel", {"--"}},
  };
  // A valid parse writes nothing to the output and marks the set as parsed, whatever the
  // arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AdapterOptions o;
    EXPECT_EQ(o.Parse(c.args), std::nullopt);
    EXPECT_EQ(*o.model, c.model);
    EXPECT_EQ(*o.debug, c.debug);
    EXPECT_EQ(*o.stage, c.stage);
    EXPECT_EQ(*o.name, c.name);
    EXPECT_EQ(o.set.Args(), c.rest);
    EXPECT_EQ(o.out.All(), "");
    EXPECT_TRUE(o.set.Parsed());
  }
}

TEST(Flags, ErrorsWriteMessageThenHelp) {
  // Parsing stops at the first bad argument, so "-x=1" fails before "-debug" is seen. "-hh" is not
  // a help request, three dashes count as bad syntax, and a non-printable value is shown escaped
  // as "\x01".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--x"}, "flag provided but not defined: -x"},
      {{"-x=1", "-debug"}, "flag provided but not defined: -x"},
      {{"-debug", "-hh"}, "flag provided but not defined: -hh"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-debug=maybe"}, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"--model="}, "invalid boolean value \"\" for -model: parse error"},
      {{"-debug=\x01"}, "invalid boolean value \"\\x01\" for -debug: parse error"},
      {{"-stage"}, "flag needs an argument: -stage"},
      {{"-debug", "--name"}, "flag needs an argument: -name"},
  };
  // Each error is returned and also written as its own first chunk, followed by the full help
  // text.
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    AdapterOptions o;
    const MaybeError err = o.Parse(args);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Message(), message);
    ASSERT_FALSE(o.out.chunks.empty());
    EXPECT_EQ(o.out.chunks[0], message + "\n");
    EXPECT_EQ(o.out.All(), message + "\n" + kHelp);
  }
}

TEST(Flags, HelpRequestWritesOnlyTheHelp) {
  // Every spelling of the help option, even with "=x", returns ErrHelp after "-debug" has been
  // parsed, writes the help without a message line, and leaves "state.json" unread.
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=x"}) {
    SCOPED_TRACE(arg);
    AdapterOptions o;
    const MaybeError err = o.Parse({"-debug", arg, "state.json"});
    EXPECT_EQ(err, ErrHelp());
    EXPECT_EQ(o.out.All(), kHelp);
  }
}

// Once "h" is defined by the caller, "-h" just sets it: no ErrHelp and no output.
TEST(Flags, DefinedHelpIsAnOrdinaryOption) {
  ChunkWriter out;
  FlagSet set("p", ErrorHandling::ContinueOnError);
  set.SetOutput(&out);
  bool* h = set.Bool("h", false, "");
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-h"}), std::nullopt);
  EXPECT_TRUE(*h);
  EXPECT_EQ(out.All(), "");
}

// BoolVar and StringVar store the default into the variable at definition time, overwriting true
// with false and "old" with "def" before any parse.
TEST(Flags, BoundVariablesGetDefaultsAndValues) {
  FlagSet set("p", ErrorHandling::ContinueOnError);
  bool b = true;
  std::string s = "old";
  set.BoolVar(&b, "b", false, "");
  set.StringVar(&s, "s", "def", "");
  EXPECT_FALSE(b);
  EXPECT_EQ(s, "def");
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-b", "-s", "v"}), std::nullopt);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "v");
}

// Under ExitOnError a help request exits with 0 and each parse error exits with 2.
TEST(FlagsDeathTest, ExitCodes) {
  EXPECT_EXIT(
      {
        AdapterOptions o(ErrorHandling::ExitOnError);
        (void)o.Parse({"--help"});
      },
      ::testing::ExitedWithCode(0), "");
  for (const char* arg : {"--x", "---x", "-debug=maybe", "-stage"}) {
    EXPECT_EXIT(
        {
          AdapterOptions o(ErrorHandling::ExitOnError);
          (void)o.Parse({arg});
        },
        ::testing::ExitedWithCode(2), "")
        << arg;
  }
}

// Redefining a name aborts even when the second definition has another type; the message starts
// with the set's name "p".
TEST(FlagsDeathTest, SecondDefinitionAborts) {
  EXPECT_DEATH(
      {
        FlagSet set("p", ErrorHandling::ContinueOnError);
        set.Bool("debug", false, "");
        set.String("debug", "", "");
      },
      "p flag redefined: debug");
}

}  // namespace
}  // namespace ostravel::flags
