// The state field table built from the C++ types.
#include "sdk/typemeta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/raw.h"
#include "state/state.h"

namespace ostravel::sdk {
namespace {

// Odd's Fields() tuple gives one field per description shape: a text describer (A), a describer
// returning int (B), one taking an argument (C), no describer (D), a list of Odd itself, a map of
// doubles and an optional map of raw values.
struct Odd {
  std::string A;
  std::string B;
  std::string C;
  std::string D;
  std::vector<Odd> Children;
  std::map<std::string, double> Scores;
  std::optional<std::map<std::string, json::RawValue>> Extra;

  // The test expects "about A", so the table calls this describer on a default-made record, where
  // A is empty.
  std::string ADesc() const { return A.empty() ? "about A" : "depends on data"; }
  // An int result does not count as a description; the table gives this field OtherShape.
  int BDesc() const { return 1; }
  // A describer that needs an argument also gives OtherShape.
  std::string CDesc(int) const { return "c"; }

  // TypeName becomes the record's Text.
  static constexpr std::string_view TypeName = "test.Odd";
  static constexpr auto Fields() {
    using R = Odd;
    return std::tuple{
        json::Field{"A", "a", "in", &R::A, &R::ADesc},
        json::Field{"B", "b", "", &R::B, &R::BDesc},
        json::Field{"C", "c", "", &R::C, &R::CDesc},
        json::Field{"D", "", "", &R::D, nullptr},
        json::Field{"Children", "children,omitempty", "", &R::Children, nullptr},
        json::Field{"Scores", "scores", "", &R::Scores, nullptr},
        json::Field{"Extra", "extra", "", &R::Extra, nullptr},
    };
  }
};

TEST(TypeOf, FieldsShapesAndTexts) {
  const TypeMeta* odd = TypeOf<Odd>();
  // TypeOf gives the same pointer on each call, so the tests compare types by address.
  EXPECT_EQ(odd, TypeOf<Odd>());
  EXPECT_EQ(odd->Kind, TypeKind::Record);
  EXPECT_EQ(odd->Text, "test.Odd");
  // ASSERT rather than EXPECT, since the lines below index the seven fields.
  ASSERT_EQ(odd->Fields.size(), 7u);

  const FieldMeta& a = odd->Fields[0];
  EXPECT_EQ(a.Name, "A");
  EXPECT_EQ(a.JSONTag, "a");
  EXPECT_EQ(a.StateTag, "in");
  EXPECT_EQ(a.Type, TypeOf<std::string>());
  EXPECT_EQ(a.Description, FieldDescription::WellFormed("about A"));  // called on an empty record
  EXPECT_EQ(odd->Fields[1].Description, FieldDescription::OtherShape());
  EXPECT_EQ(odd->Fields[2].Description, FieldDescription::OtherShape());
  EXPECT_EQ(odd->Fields[3].Description, FieldDescription::None());

  // A record holding a list of itself.
  const TypeMeta* children = odd->Fields[4].Type;
  // The self-referencing list resolves to Odd's own entry rather than recursing without end.
  EXPECT_EQ(children->Kind, TypeKind::List);
  EXPECT_EQ(children->Elem, odd);
  // A list's text is "[]" before its element's text.
  EXPECT_EQ(children->Text, "[]test.Odd");

  EXPECT_EQ(odd->Fields[5].Type->Kind, TypeKind::Map);
  // The text names double as float64.
  EXPECT_EQ(odd->Fields[5].Type->Text, "map[string]float64");
  // The optional wrapper gets no entry of its own: Extra shares the plain map's pointer.
  EXPECT_EQ(odd->Fields[6].Type, (TypeOf<std::map<std::string, json::RawValue>>()));
  EXPECT_EQ(odd->Fields[6].Type->Text, "map[string]json.RawMessage");
  // json::RawValue maps to the Other kind.
  EXPECT_EQ(odd->Fields[6].Type->Elem->Kind, TypeKind::Other);
}

// Every type reachable from what the frame hands the walk, with its kind and element.
TEST(TypeOf, StateTable) {
  // Maps each type's text to its kind, plus " of " and the element text when it has one.
  std::map<std::string, std::string> got;
  std::vector<const TypeMeta*> todo = {TypeOf<state::State*>()};
  std::set<const TypeMeta*> seen;
  while (!todo.empty()) {
    const TypeMeta* t = todo.back();
    todo.pop_back();
    // Each type is walked once; the seen set also stops self-referencing types from looping.
    if (!seen.insert(t).second) continue;
    // The order of this array must match TypeKind's values, since the kind indexes it.
    static const char* kinds[] = {"record", "pointer", "list", "map", "other"};
    std::string row = kinds[static_cast<int>(t->Kind)];
    if (t->Elem) {
      row += " of " + t->Elem->Text;
      todo.push_back(t->Elem);
    }
    // A failed emplace means two distinct entries share one text.
    EXPECT_TRUE(got.emplace(t->Text, row).second) << "two types with text " << t->Text;
    for (const FieldMeta& f : t->Fields) todo.push_back(f.Type);
  }
  const std::map<std::string, std::string> want = {
      {"*state.State", "pointer of state.State"},
      {"state.State", "record"},
      {"state.Quarnel", "record"},
      {"state.Merrowick", "record"},
      {"state.Reports", "record"},
      {"state.SarifData", "record"},
      {"state.FileData", "record"},
      {"state.Adapter", "record"},
      {"[]state.SarifIssue", "list of state.SarifIssue"},
      {"state.SarifIssue", "record"},
      {"[]*state.SASTIssue", "list of *state.SASTIssue"},
      {"*state.SASTIssue", "pointer of state.SASTIssue"},
      {"state.SASTIssue", "record"},
      {"[]state.SASTEvent", "list of state.SASTEvent"},
      {"state.SASTEvent", "record"},
      {"state.SARIFLocation", "record"},
      {"[]*state.SCAIssue", "list of *state.SCAIssue"},
      {"*state.SCAIssue", "pointer of state.SCAIssue"},
      {"state.SCAIssue", "record"},
      {"[]state.Vulnerability", "list of state.Vulnerability"},
      {"state.Vulnerability", "record"},
      {"[]*state.SARIFLocation", "list of *state.SARIFLocation"},
      {"*state.SARIFLocation", "pointer of state.SARIFLocation"},
      {"[]*state.DependencyTreeMeta", "list of *state.DependencyTreeMeta"},
      {"*state.DependencyTreeMeta", "pointer of state.DependencyTreeMeta"},
      {"state.DependencyTreeMeta", "record"},
      {"[]*state.DependencyTree", "list of *state.DependencyTree"},
      {"*state.DependencyTree", "pointer of state.DependencyTree"},
      {"state.DependencyTree", "record"},
      {"[]string", "list of string"},
      {"string", "other"},
      {"int", "other"},
      {"bool", "other"},
  };
  // Comparing the whole table makes any newly reachable type, or any changed kind or element, show
  // as a difference.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostravel::sdk
