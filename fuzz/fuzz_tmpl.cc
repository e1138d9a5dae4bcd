// The template engine on arbitrary template text, parsed and executed on a small record with
// texts, flags and a list. Errors are expected; crashes, hangs and runaway output are not.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/tmpl.h"

using namespace ostravel;

namespace {

struct Row {
  std::string V;
  bool F = false;
};

struct Rec {
  std::string Name = "widget 1.2.3";
  std::string Empty;
  std::string Braces = "{{.Name}} {{end}}";
  bool Yes = true;
  bool No = false;
  std::vector<Row> Items = {{"a", true}, {"", false}, {"{{", true}};
  std::vector<Row> None;
};

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Answers to the names of the help templates too, so that they serve as seeds.
tmpl::Value RowField(const Row& r, std::string_view name) {
  if (OneOf(name, {"V", "MrvaCve", "Title", "Severity", "SolutionAvailable", "WorkaroundAvailable"})) {
    return tmpl::Value::Text(r.V);
  }
  if (name == "F") return tmpl::Value::Flag(r.F);
  return tmpl::Value::None();
}

tmpl::Value RecField(const Rec& r, std::string_view name) {
  if (OneOf(name, {"Name", "ComponentNameVersion", "DirectDepComponentNameVersion", "ShortTerm", "LongTerm",
                   "DirectDependencyShortTerm", "DirectDependencyLongTerm", "Description", "MRVACVEContent",
                   "DependencyTrees", "Solution", "Workaround", "Reference", "DeepLink"})) {
    return tmpl::Value::Text(r.Name);
  }
  if (name == "Empty") return tmpl::Value::Text(r.Empty);
  if (name == "Braces") return tmpl::Value::Text(r.Braces);
  if (OneOf(name, {"Yes", "IsTransitive", "IsMerrowickWorkflow"})) return tmpl::Value::Flag(r.Yes);
  if (name == "No") return tmpl::Value::Flag(r.No);
  if (OneOf(name, {"Items", "MRVACVEs"})) return tmpl::ListOf<Row, RowField>(r.Items);
  if (name == "None") return tmpl::ListOf<Row, RowField>(r.None);
  return tmpl::Value::None();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<tmpl::Template> t = tmpl::Template::Parse("fuzz", text);
  if (!t.ok()) return 0;
  static const Rec rec;
  std::string out;
  (void)t.value.Execute(out, tmpl::DotOf<Rec, RecField>(rec));
  // Rows hold no lists, so a range cannot nest over itself: the output stays within a small
  // multiple of the template.
  if (out.size() > 64 * (size + 16)) abort();
  // A copy executes alike.
  const tmpl::Template copy = t.value;
  std::string again;
  (void)copy.Execute(again, tmpl::DotOf<Rec, RecField>(rec));
  if (again != out) abort();
  return 0;
}
