/*
 * Tests the template engine by parsing template text, running it against a fixed record and
 * comparing the output or the error message. Rec and Row are plain structs that templates see only
 * through the lookup functions RecField and RowField, which DotOf and ListOf wrap into values.
 * Render joins the parse and execute steps and reports either kind of failure through one error
 * string. The remaining tests cover the nesting limit on parsing and reuse of one parsed template,
 * including a copy of it.
 */
#include "tmpl/tmpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostravel::tmpl {
namespace {

// Element type of the lists that range walks: inside a range body, dot is a Row, so only V and F
// resolve there.
struct Row {
  std::string V;
  bool F = false;
};

// Each default has a job: Pad shows that trim markers never touch printed values, Braces shows
// that output is not parsed again, and Empty, No and None are the false cases for conditions.
struct Rec {
  std::string Name = "X";
  std::string Pad = "  v  ";
  std::string Empty;
  std::string Braces = "{{.Name}}";
  bool Yes = true;
  bool No = false;
  std::vector<Row> Items = {{"a", true}, {"b", false}, {"c", true}};
  std::vector<Row> None;
};

// Any other name yields Value::None(); the Errors case that reads .Name inside a range over Items
// expects that to fail with "can't evaluate field Name".
Value RowField(const Row& r, std::string_view name) {
  if (name == "V") return Value::Text(r.V);
  if (name == "F") return Value::Flag(r.F);
  return Value::None();
}

Value RecField(const Rec& r, std::string_view name) {
  if (name == "Name") return Value::Text(r.Name);
  if (name == "Pad") return Value::Text(r.Pad);
  if (name == "Empty") return Value::Text(r.Empty);
  if (name == "Braces") return Value::Text(r.Braces);
  if (name == "Yes") return Value::Flag(r.Yes);
  if (name == "No") return Value::Flag(r.No);
  // Both lists use RowField for their rows, so an empty list and a full one differ only in length;
  // None is what makes if and range take their else branch.
  if (name == "Items") return ListOf<Row, RowField>(r.Items);
  if (name == "None") return ListOf<Row, RowField>(r.None);
  return Value::None();
}

struct Case {
  const char* text;
  const char* want;  // output, or the error message when fails is set
  bool fails = false;
};

// On a parse failure it returns "" with err set. On an execution failure it returns whatever was
// written before the error, with err also set. On success err is left untouched, so callers pass
// an empty string.
std::string Render(const char* text, std::string* err) {
  Result<Template> t = Template::Parse("t", text);
  if (!t.ok()) {
    *err = t.err->Message();
    return "";
  }
  // A fresh default Rec on every call, so each case sees Name "X" and the rows a, b and c.
  const Rec rec;
  std::string out;
  // Execute appends to out and returns an optional error, which is engaged only when execution
  // failed.
  if (MaybeError e = t.value.Execute(out, DotOf<Rec, RecField>(rec))) *err = e->Message();
  return out;
}

TEST(Template, Renders) {
  const Case cases[] = {
      {"", ""},
      {"plain text\n", "plain text\n"},
      {"a{{.Name}}b", "aXb"},
      {"a{{ .Name\t}}b", "aXb"},
      {"{{\n.Name\n}}", "X"},
      {"{{.Yes}}/{{.No}}", "true/false"},
      // Trim markers eat every space, tab, CR and LF of the neighbouring literal, and only that.
      {"a \t\r\n {{- .Name}} b", "aX b"},
      {"a {{.Name -}} \n\t b", "a Xb"},
      {"a\n{{- .Name -}}\nb", "aXb"},
      {"x\n{{- if .Yes -}}\n y \n{{- end -}}\n z", "xyz"},
      {"[ {{- .Pad -}} ]", "[  v  ]"},
      {"{{.Name}}\n\n{{- .Name}}", "XX"},
      {"{{.Name -}}{{.Name}}", "XX"},
      // Printed values are never read as template text.
      {"{{.Braces}}", "{{.Name}}"},
      // Conditions: text, flag and list truth.
      {"{{if .Name}}T{{end}}", "T"},
      {"{{if .Empty}}T{{end}}", ""},
      {"{{if .Yes}}T{{else}}F{{end}}", "T"},
      {"{{if .No}}T{{else}}F{{end}}", "F"},
      {"{{if .Items}}T{{else}}F{{end}}", "T"},
      {"{{if .None}}T{{else}}F{{end}}", "F"},
      {"{{if and .Yes .Name .Items}}T{{else}}F{{end}}", "T"},
      {"{{if and .Yes .Empty}}T{{else}}F{{end}}", "F"},
      // "and" stops at the first false argument: the unknown field after it is never looked up.
      {"{{if and .No .Missing}}T{{else}}F{{end}}", "F"},
      {"{{if .Yes}}{{if .No}}1{{else}}2{{end}}{{else}}3{{end}}", "2"},
      // Range sets dot to each row; nested blocks see the row.
      {"{{range .Items}}<{{.V}}{{if .F}}!{{end}}>{{end}}", "<a!><b><c!>"},
      {"{{range .None}}row{{end}}", ""},
      {"{{range .None}}row{{else}}none{{end}}", "none"},
      {"{{if .Items}} \n| h |{{end}}\n{{range .Items}}| {{.V}} |\n{{end}}",
       " \n| h |\n| a |\n| b |\n| c |\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    const std::string out = Render(c.text, &err);
    // For such cases only the presence of an error is checked, not its text.
    if (c.fails) {
      EXPECT_FALSE(err.empty()) << c.text;
      continue;
    }
    // Checking err before out makes a reported error fail the case even when the output happens to
    // match.
    EXPECT_EQ(err, "") << c.text;
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(Template, Errors) {
  const Case cases[] = {
      {"a\nb\n{{end}}", "template: t:3: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{if .Yes}}{{else}}{{else}}{{end}}", "template: t:1: unexpected {{else}}"},
      {"{{if .Yes}}{{else if .No}}{{end}}", "template: t:1: unexpected arguments after else"},
      {"x\n{{if .Yes}}\n{{range .Items}}{{end}}", "template: t:2: missing {{end}} for {{if}}"},
      {"{{range .Items}}", "template: t:1: missing {{end}} for {{range}}"},
      {"ok\n{{.Name", "template: t:2: unclosed action"},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{- -}}", "template: t:1: unexpected \"-\" in command"},
      {"{{-.Name}}", "template: t:1: unexpected \"-.Name\" in command"},
      {"{{printf .Name}}", "template: t:1: function \"printf\" not defined"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      {"{{if and}}{{end}}", "template: t:1: missing arguments for and"},
      {"{{if .Yes .No}}{{end}}", "template: t:1: too many arguments for if"},
      {"{{if and .Yes x}}{{end}}", "template: t:1: bad argument \"x\" for and"},
      {"{{.Name.V}}", "template: t:1: bad field reference \".Name.V\""},
      {"{{.}}", "template: t:1: bad field reference \".\""},
      {"{{.Name .Name}}", "template: t:1: unexpected \".Name\" after .Name"},
      {"{{if\n.Yes}}\n{{end}}{{end}}", "template: t:3: unexpected {{end}}"},
      // Execution errors name the line and the field.
      {"x\n{{.Missing}}", "template: t:2: executing \"t\" at <.Missing>: can't evaluate field Missing"},
      {"{{if and .Yes .Missing}}{{end}}",
       "template: t:1: executing \"t\" at <.Missing>: can't evaluate field Missing"},
      {"{{range .Items}}\n{{.Name}}{{end}}",
       "template: t:2: executing \"t\" at <.Name>: can't evaluate field Name"},
      {"{{range .Name}}{{end}}",
       "template: t:1: executing \"t\" at <.Name>: range can't iterate over a non-list"},
      {"{{.Items}}", "template: t:1: executing \"t\" at <.Items>: can't print a list"},
  };
  for (const Case& c : cases) {
    std::string err;
    // Output is ignored here; only the exact message, with its line number, is compared.
    Render(c.text, &err);
    EXPECT_EQ(err, c.want) << c.text;
  }
}

TEST(Template, DeepNestingIsRefused) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "{{if .Yes}}";
  Result<Template> t = Template::Parse("t", text);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err->Message(), "template: t:1: blocks nested too deeply");
}

TEST(Template, ParsedOnceExecutesAlike) {
  Result<Template> t = Template::Parse("t", "{{range .Items}}{{.V}}{{end}}-{{.Name}}");
  ASSERT_TRUE(t.ok());
  // The copy is taken before either run. Both runs append to the same out, so "abc-X|z-Y" shows
  // that neither Execute changed the parsed template and that the copy renders like the original.
  const Template copy = t.value;
  const Rec a;
  Rec b;
  b.Name = std::string(1, 'Y');
  // One row, with F left false.
  b.Items = {{"z"}};
  std::string out;
  EXPECT_EQ(t.value.Execute(out, DotOf<Rec, RecField>(a)), std::nullopt);
  out += '|';
  EXPECT_EQ(copy.Execute(out, DotOf<Rec, RecField>(b)), std::nullopt);
  EXPECT_EQ(out, "abc-X|z-Y");
  EXPECT_EQ(copy.Name(), "t");
}

}  // namespace
}  // namespace ostravel::tmpl
