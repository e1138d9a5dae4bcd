// The model walk over hand-made field tables: every error and warning, and the shapes the walk
// turns into resources and described types.
#include "sdk/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "log/log.h"
#include "sdk/typemeta.h"
#include "sys/os.h"

namespace ostravel::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Builds types with stable addresses.
class Table {
  // A deque keeps earlier elements in place when pushing at the back, so every pointer Add has
  // handed out stays valid as the table grows.
  std::deque<TypeMeta> types_;  // first: the members below are built into it

 public:
  const TypeMeta* Other(std::string text) { return Add({TypeKind::Other, nullptr, std::move(text), {}}); }
  const TypeMeta* Record(std::string text, std::vector<FieldMeta> fields) {
    return Add({TypeKind::Record, nullptr, std::move(text), std::move(fields)});
  }
  // Each wrapper's text is derived from its element's, e.g. List(str) is "[]string", Ptr of
  // "pkg.Rec" is "*pkg.Rec" and Map(str) is "map[string]string"; the element must not be null.
  const TypeMeta* List(const TypeMeta* e) { return Add({TypeKind::List, e, "[]" + e->Text, {}}); }
  const TypeMeta* Ptr(const TypeMeta* e) { return Add({TypeKind::Pointer, e, "*" + e->Text, {}}); }
  const TypeMeta* Map(const TypeMeta* e) { return Add({TypeKind::Map, e, "map[string]" + e->Text, {}}); }

  const TypeMeta* str = Other("string");
  const TypeMeta* integer = Other("int");
  const TypeMeta* flag = Other("bool");

 private:
  const TypeMeta* Add(TypeMeta t) {
    types_.push_back(std::move(t));
    return &types_.back();
  }
};

// Arguments are the field's name, JSON tag, state tag and type; the description is well formed
// with the text name plus " text", so F("Home", ...) yields "Home text", as the expected entries
// below carry.
FieldMeta F(std::string name, std::string json, std::string state, const TypeMeta* type) {
  FieldDescription d = FieldDescription::WellFormed(name + " text");
  return FieldMeta{std::move(name), std::move(json), std::move(state), type, std::move(d)};
}

// Swaps in another description kind, None or OtherShape, to bring out the two description
// warnings.
FieldMeta WithDesc(FieldMeta f, FieldDescription d) {
  f.Description = std::move(d);
  return f;
}

class WalkTest : public ::testing::Test {
 protected:
  // Argument zero fixes the command name that NewAdapterModel records, the hook collects log
  // lines, and each test starts from a fresh model.
  void SetUp() override {
    sys::SetArgs({"/opt/bin/ostravel", "state.json"});
    hook = testing::CaptureLog();
    model = NewAdapterModel();
  }

  // The walk over a state record (handed over as a pointer to it, as the frame does).
  MaybeError Walk(std::vector<FieldMeta> fields) {
    // A bare record would be refused, as the last rows of ErrorRows show.
    return parseStructTagsFromState(model, t.Ptr(t.Record("pkg.State", std::move(fields))));
  }
  std::string WalkError(std::vector<FieldMeta> fields) {
    MaybeError err = Walk(std::move(fields));
    // A walk that unexpectedly succeeds still yields a string that differs from any expected
    // message.
    return err ? err->Message() : "<no error>";
  }

  Table t;
  std::shared_ptr<testing::LogCapture> hook;
  AdapterModel model;
};

// Command holds only the base name of argument zero set in SetUp: "/opt/bin/ostravel" gives
// "ostravel".
TEST_F(WalkTest, NewModelIsEmptyApartFromStageAndCommand) {
  EXPECT_EQ(model.Stage, "STAGE_PLACE_HOLDER");
  EXPECT_THAT(model.Config.Command, ElementsAre("ostravel"));
  EXPECT_FALSE(model.Config.In.has_value());
  EXPECT_FALSE(model.Config.Out.has_value());
  EXPECT_THAT(model.Types, IsEmpty());
  EXPECT_THAT(model.Model, IsEmpty());
  EXPECT_EQ(model.Name, "");
  EXPECT_EQ(model.Type, "");
}

TEST_F(WalkTest, ErrorRows) {
  const TypeMeta* rec = t.Record("pkg.Rec", {F("X", "x", "", t.str)});
  // Each use builds a fresh record with one field X under the given state tag; its JSON tag's
  // ",omitempty" never reaches the path, which messages name 'a.x'.
  const auto withX = [&](std::string stateTag) {
    return t.Record("pkg.Rec", {F("X", "x,omitempty", std::move(stateTag), t.str)});
  };
  struct Case {
    std::string name;
    std::vector<FieldMeta> fields;
    std::string want;
  };
  const std::string syntax =
      "parse resource 'a.x' state tag 'in,sensitive,x' error: the correct syntax should be "
      "'state:\"stateType[,sensitive]\"' or 'state:\"sensitive\"'";
  // Rows cover the kinds in turn: a first-level field that is not a record fails by its name; a
  // list needs a state tag; a map must have none and needs record values, its pointer dropped from
  // the message; a leaf with no state type, sensitive alone included, lacks a state tag; the tag's
  // first part is read as the state type, so a doubled sensitive is an invalid type; parts are not
  // trimmed, so ' sensitive' fails; three parts fail wherever the tag sits; and a leaf below a
  // record must lead to a struct.
  const std::vector<Case> cases = {
      {"first level primitive named by field",
       {F("Home", "home", "in", t.str)},
       "cannot have first level resources: Home"},
      {"first level list of texts",
       {F("Tags", "tags", "in", t.List(t.str))},
       "cannot have first level resources: Tags"},
      {"list without tag",
       {F("Items", "items", "", t.List(rec))},
       "parse items of type []Rec error: array custom type must have state tag"},
      {"map with tag",
       {F("M", "m", "in", t.Map(rec))},
       "parse m of type Rec error: map field cannot have state tag"},
      {"map of pointers with tag",
       {F("M", "m", "in", t.Map(t.Ptr(rec)))},
       "parse m of type Rec error: map field cannot have state tag"},
      {"map of texts",
       {F("M", "m", "", t.Map(t.str))},
       "parse m of type string error: map value must be a struct"},
      {"resource without tag",
       {F("A", "a", "", withX(""))},
       "add resource 'a.x' to model error: should have state tag"},
      {"resource tagged sensitive only",
       {F("A", "a", "", withX("sensitive"))},
       "add resource 'a.x' to model error: should have state tag"},
      {"resource tagged ,sensitive",
       {F("A", "a", "", withX(",sensitive"))},
       "add resource 'a.x' to model error: should have state tag"},
      {"invalid state type",
       {F("A", "a", "", withX("foo"))},
       "parse state type of resource 'a.x' error: invalid state type 'foo', available types are 'in' or "
       "'out'"},
      {"sensitive twice",
       {F("A", "a", "", withX("sensitive,sensitive"))},
       "parse state type of resource 'a.x' error: invalid state type 'sensitive', available types are 'in' "
       "or "
       "'out'"},
      {"blank before sensitive",
       {F("A", "a", "", withX("in, sensitive"))},
       "parse resource 'a.x' state tag error: invalid sensitive tag ' sensitive', it can only be "
       "'sensitive'"},
      {"three parts", {F("A", "a", "", withX("in,sensitive,x"))}, syntax},
      // A tagged record is a resource listed as a.*; its tag is checked when its fields are described.
      {"three parts on a described record",
       {F("A", "a", "in,sensitive,x", rec)},
       "parse resource 'a.*' state tag 'in,sensitive,x' error: the correct syntax should be "
       "'state:\"stateType[,sensitive]\"' or 'state:\"sensitive\"'"},
      {"three parts on a described field", {F("A", "a", "in", withX("in,sensitive,x"))}, syntax},
      {"bad sensitive on a described field",
       {F("A", "a", "in", withX("in,secret"))},
       "parse resource 'a.x' state tag error: invalid sensitive tag 'secret', it can only be 'sensitive'"},
      {"floating-point field",
       {F("A", "a", "", t.Record("pkg.Rec", {F("Score", "score", "in", t.Other("float64"))}))},
       "parse a.score of type float64 error: field type must lead to a struct"},
      {"list of lists below a list",
       {F("L", "l", "in", t.List(t.Record("pkg.Rec", {F("M", "m", "", t.List(t.List(t.str)))})))},
       "parse l.m of type []string error: field type must lead to a struct"},
  };
  // The model is renewed per row because a failed walk keeps what it had already added.
  for (const Case& c : cases) {
    model = NewAdapterModel();
    EXPECT_EQ(WalkError(c.fields), c.want) << c.name;
  }

  // Only a pointer to a record is accepted; a bare type, a pointer to a pointer and a pointer to a
  // non-record each fail, named by their text without package or pointer marks.
  model = NewAdapterModel();
  EXPECT_EQ(parseStructTagsFromState(model, t.str)->Message(),
            "The state string should be a pointer to a struct");
  EXPECT_EQ(parseStructTagsFromState(model, t.Ptr(t.Ptr(rec)))->Message(),
            "The state Rec should be a pointer to a struct");
  EXPECT_EQ(parseStructTagsFromState(model, t.Ptr(t.integer))->Message(),
            "The state int should be a pointer to a struct");
}

// Fields are walked in order and nothing is rolled back: g.x is in In and Model although b fails
// after it.
TEST_F(WalkTest, AnErrorKeepsWhatWasAdded) {
  const TypeMeta* good = t.Record("pkg.Good", {F("X", "x", "in", t.str)});
  const TypeMeta* bad = t.Record("pkg.Bad", {F("Y", "y", "", t.str)});
  EXPECT_EQ(WalkError({F("G", "g", "", good), F("B", "b", "", bad)}),
            "add resource 'b.y' to model error: should have state tag");
  EXPECT_THAT(*model.Config.In, ElementsAre("g.x"));
  EXPECT_EQ(model.Model.count("g.x"), 1u);
}

// A missing or empty JSON name warns and drops the field, "-" drops it silently, and a missing or
// misshapen description warns yet keeps the field with an empty description.
TEST_F(WalkTest, WarningRows) {
  const TypeMeta* rec =
      t.Record("pkg.Rec", {F("NoTag", "", "in", t.str), F("OnlyOptions", ",omitempty", "in", t.str),
                           F("Dash", "-", "in", t.str),
                           WithDesc(F("Missing", "missing", "in", t.str), FieldDescription::None()),
                           WithDesc(F("Odd", "odd", "out", t.str), FieldDescription::OtherShape())});
  ASSERT_FALSE(Walk({F("R", "r", "", rec)}));
  EXPECT_THAT(hook->lines,
              ElementsAre("warning: Field NoTag in Rec do not have JSON tag",
                          "warning: Field OnlyOptions in Rec do not have JSON tag",
                          "warning: cant find description method for Missing, please define a method "
                          "'MissingDesc() string' in Rec",
                          "warning: wrong signature of Rec.OddDesc, should be 'OddDesc() string'"));
  EXPECT_THAT(*model.Config.In, ElementsAre("r.missing"));
  EXPECT_THAT(*model.Config.Out, ElementsAre("r.odd"));
  EXPECT_EQ(model.Model["r.missing"], (CustomField{"", "string", false}));
  EXPECT_EQ(model.Model["r.odd"], (CustomField{"", "string", false}));
}

TEST_F(WalkTest, DescriptionWarningRepeatsPerVisitAndTopLevelSkips) {
  // One record reached through two lists: described twice, warned twice. A state field keyed
  // "adapters" or "stages" is skipped before its type is looked at; an untagged one warns.
  const TypeMeta* item =
      t.Record("pkg.Item", {WithDesc(F("Path", "path", "", t.str), FieldDescription::None())});
  ASSERT_FALSE(Walk({F("Adapters", "adapters", "", t.str), F("Stages", "stages,omitempty", "", t.List(t.str)),
                     F("Untagged", "", "", t.str), F("A", "a", "in", t.List(item)),
                     F("B", "b", "out", t.List(item))}));
  // Warnings name a record by its short name, Item rather than pkg.Item.
  const std::string warn =
      "warning: cant find description method for Path, please define a method 'PathDesc() string' in Item";
  EXPECT_THAT(hook->lines, ElementsAre("warning: Field Untagged in State do not have JSON tag", warn, warn));
}

TEST_F(WalkTest, ResourceShapes) {
  // Untagged leaves of untagged records reached under the tagged issues list are described in
  // Types, not listed as resources.
  const TypeMeta* loc = t.Record("pkg.Loc", {F("File", "file", "", t.str), F("Line", "line", "", t.integer)});
  const TypeMeta* issue = t.Record("pkg.Issue", {F("Name", "name", "", t.str), F("Loc", "loc", "", loc),
                                                 F("Locs", "locs", "", t.List(t.Ptr(loc)))});
  // A tagged record becomes one "sec.cfg.*" path with a single Model entry; below it, the
  // sensitive marks of Home and Token reach Types, while the untagged Inner record's out field Z
  // still becomes its own resource.
  const TypeMeta* settings =
      t.Record("pkg.Settings",
               {F("Home", "home,omitempty", "in,sensitive", t.str), F("Token", "token", "sensitive", t.str),
                F("Inner", "inner", "", t.Record("pkg.Inner", {F("Z", "z", "out", t.flag)}))});
  // Reached through a map of pointers, the key position is written "*": sec.byName.*.x.
  const TypeMeta* entry = t.Record("pkg.Entry", {F("X", "x", "out", t.integer)});
  const TypeMeta* section =
      t.Record("pkg.Section",
               {F("Issues", "issues", "in", t.List(issue)), F("Cfg", "cfg", "in", settings),
                F("ByName", "byName", "", t.Map(t.Ptr(entry))), F("Flag", "flag", "out,sensitive", t.flag)});
  ASSERT_FALSE(Walk({F("Sec", "sec", "", section)}));
  EXPECT_THAT(hook->lines, IsEmpty());

  // Out lists sec.flag first although Flag is Section's last field, so the lists do not follow
  // field order throughout.
  EXPECT_THAT(*model.Config.In, ElementsAre("sec.issues", "sec.cfg.*"));
  EXPECT_THAT(*model.Config.Out, ElementsAre("sec.flag", "sec.byName.*.x", "sec.cfg.inner.z"));
  // Model is compared in key order; the sensitive mark of "out,sensitive" shows on sec.flag, and
  // sec.cfg carries the record's short name as its type.
  EXPECT_THAT(model.Model, ElementsAre(Pair("sec.byName.*.x", CustomField{"X text", "int", false}),
                                       Pair("sec.cfg", CustomField{"Cfg text", "Settings", false}),
                                       Pair("sec.cfg.inner.z", CustomField{"Z text", "bool", false}),
                                       Pair("sec.flag", CustomField{"Flag text", "bool", true}),
                                       Pair("sec.issues", CustomField{"Issues text", "[]Issue", false})));
  // Described: the list's element and everything below it, and the tagged record (only its
  // sensitive marks count there); not the map's value record nor the untagged inner record.
  EXPECT_THAT(model.Types["Issue"], ElementsAre(Pair("loc", CustomField{"Loc text", "Loc", false}),
                                                Pair("locs", CustomField{"Locs text", "[]Loc", false}),
                                                Pair("name", CustomField{"Name text", "string", false})));
  EXPECT_THAT(model.Types["Loc"], ElementsAre(Pair("file", CustomField{"File text", "string", false}),
                                              Pair("line", CustomField{"Line text", "int", false})));
  EXPECT_THAT(model.Types["Settings"], ElementsAre(Pair("home", CustomField{"Home text", "string", true}),
                                                   Pair("inner", CustomField{"Inner text", "Inner", false}),
                                                   Pair("token", CustomField{"Token text", "string", true})));
  EXPECT_EQ(model.Types.size(), 3u);
}

// Types is keyed by the short name, so one.Item and two.Item share "Item"; the entry from the
// later list replaces the earlier one whole, leaving no "a" field.
TEST_F(WalkTest, SameModelNameSharesOneTypesEntry) {
  const TypeMeta* a = t.Record("one.Item", {F("A", "a", "", t.str)});
  const TypeMeta* b = t.Record("two.Item", {F("B", "b", "", t.str)});
  ASSERT_FALSE(Walk(
      {F("S", "s", "", t.Record("pkg.S", {F("X", "x", "in", t.List(a)), F("Y", "y", "in", t.List(b))}))}));
  EXPECT_THAT(model.Types["Item"], ElementsAre(Pair("b", CustomField{"B text", "string", false})));
}

// Pointers are dropped and lists prefixed "[]"; a map of records names the record, any other map
// keeps its text; an anonymous record takes its name from the namespace, dots and "*" dropped and
// letters raised at each part's start and after '-' or ' ' but not '_', as "my-adapter.x_y z"
// gives "My-AdapterX_y Z"; without a namespace it keeps its text, and null gives an empty name.
TEST(ModelHelpers, TrellanTypeName) {
  Table t;
  const TypeMeta* rec = t.Record("state.SASTIssue", {});
  const TypeMeta* anon = t.Record("struct { X string }", {});
  // Built by hand because Table's List would derive the text "[]string"; a fixed-size array's own
  // text is kept as is.
  const TypeMeta arr{TypeKind::List, t.str, "[3]string", {}};
  struct Case {
    std::string ns;
    const TypeMeta* type;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", t.str, "string"},
      {"", t.List(t.str), "[]string"},
      {"", t.Ptr(rec), "SASTIssue"},
      {"", t.List(t.Ptr(rec)), "[]SASTIssue"},
      {"", t.Ptr(t.List(rec)), "[]SASTIssue"},
      {"", t.List(t.Ptr(t.str)), "[]string"},
      {"", t.Map(t.Record("sdk.CustomField", {})), "CustomField"},
      {"", t.Map(t.str), "map[string]string"},
      {"", &arr, "[3]string"},
      {"", t.Other("float64"), "float64"},
      {"adapter.extra.*", anon, "AdapterExtra"},
      {"adapter.items", t.List(anon), "[]AdapterItems"},
      {"my-adapter.x_y z", anon, "My-AdapterX_y Z"},
      {"", anon, "struct { X string }"},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trellanTypeName(c.ns, c.type), c.want) << c.ns << " " << c.want;
}

// Only splitting is checked here: "foo" passes as a state type, and its rejection comes later in
// the walk.
TEST(ModelHelpers, StateTagsAndNamespaces) {
  struct Case {
    std::string tag;
    std::string type;
    bool sensitive;
  };
  for (const Case& c : std::vector<Case>{{"", "", false},
                                         {"in", "in", false},
                                         {"out,sensitive", "out", true},
                                         {"sensitive", "", true},
                                         {",sensitive", "", true},
                                         {"foo", "foo", false}}) {
    StateTag got = getValidStateTag("ns", FieldMeta{"F", "f", c.tag, nullptr, {}});
    EXPECT_FALSE(got.Err) << c.tag;
    EXPECT_EQ(got.StateType, c.type) << c.tag;
    EXPECT_EQ(got.Sensitive, c.sensitive) << c.tag;
  }
  // Joined with a dot; an empty parent gives the name alone.
  EXPECT_EQ(makeNamespace("", "a"), "a");
  EXPECT_EQ(makeNamespace("a.*", "b"), "a.*.b");
  // Of the eight supported types, a list of bool is one and float64 is not.
  EXPECT_TRUE(IsSupportedTypes("[]bool"));
  EXPECT_FALSE(IsSupportedTypes("float64"));
  EXPECT_EQ(supportedTypes.size(), 8u);
}

// Directories before the base name are dropped, and a bare name stays as it is.
TEST(ModelHelpers, CommandNameIsBaseOfArgumentZero) {
  sys::SetArgs({"./build/release/ostravel", "-model"});
  EXPECT_EQ(GetCommandName(), "ostravel");
  sys::SetArgs({"ostravel"});
  EXPECT_EQ(GetCommandName(), "ostravel");
}

}  // namespace
}  // namespace ostravel::sdk
