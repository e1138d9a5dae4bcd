/*
 * Parses and runs a small template language. Lex splits the source into literal items and
 * "{{...}}" action items and applies the trim markers. Parser turns the items into a tree of
 * Nodes, keeping each open if or range block on a stack. Template::Parse keeps the resulting tree,
 * and Executor walks it, writing literals and field values to a Sink and looking fields up through
 * the Dot's accessor. MapText rewrites only the literal text, and only in a copy.
 */
#include "tmpl/tmpl.h"

#include <utility>

#include "bytes/bytes.h"
#include "text/fmt.h"

namespace ostravel::tmpl {

// One parsed element. line is where its literal or action starts, and both parse errors and
// execution errors report it.
struct Node {
  enum class Kind : uint8_t { Text, Field, If, Range };

  Kind kind = Kind::Text;
  int line = 0;
  std::string text;               // Text: the literal; Field: the field name
  std::vector<std::string> args;  // If: the fields of the condition; Range: the list field
  bool hasElse = false;
  std::vector<Node> body;
  std::vector<Node> elseBody;
};

namespace {

using bytes::IsSpace;

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

bool IsIdent(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

// One piece of the source: a literal or the inside of an action, trim markers removed.
struct Item {
  bool action = false;
  int line = 1;
  std::string_view content;
  bool trimLeft = false;
  bool trimRight = false;
};

// Gives messages such as "template: report:3: unclosed action".
Error ParseError(std::string_view name, int line, std::string_view what) {
  return text::Errorf("template: %s:%d: %s", name, line, what);
}

int CountLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

MaybeError Lex(std::string_view name, std::string_view src, std::vector<Item>& items) {
  size_t pos = 0;
  int line = 1;
  while (pos < src.size()) {
    const size_t open = src.find("{{", pos);
    if (open == std::string_view::npos) {
      items.push_back(Item{false, line, src.substr(pos)});
      break;
    }
    if (open > pos) items.push_back(Item{false, line, src.substr(pos, open - pos)});
    // Moves line past the literal so that the action's line is the line of its "{{".
    line += CountLines(src.substr(pos, open - pos));
    const size_t close = src.find("}}", open + 2);
    if (close == std::string_view::npos) return ParseError(name, line, "unclosed action");
    Item it{true, line, src.substr(open + 2, close - open - 2)};
    // A trim marker is "-" followed by white space, so "{{- .A -}}" trims both sides and leaves
    // ".A", while "{{-1}}" keeps its content whole.
    if (it.content.size() >= 2 && it.content[0] == '-' && IsSpace(it.content[1])) {
      it.trimLeft = true;
      it.content.remove_prefix(2);
    }
    const size_t n = it.content.size();
    if (n >= 2 && it.content[n - 1] == '-' && IsSpace(it.content[n - 2])) {
      it.trimRight = true;
      it.content.remove_suffix(2);
    }
    items.push_back(it);
    // Also counts the newlines inside the action, so the next item gets the right line.
    line += CountLines(src.substr(open, close + 2 - open));
    pos = close + 2;
  }
  // Trim markers eat the white space of the neighbouring literals only.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].action) continue;
    // Runs only after the whole source is read, so a literal between two trimming actions is
    // trimmed at both ends. A literal left empty is skipped by the parser.
    if (items[i].trimLeft && i > 0 && !items[i - 1].action) {
      std::string_view& t = items[i - 1].content;
      while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    }
    if (items[i].trimRight && i + 1 < items.size() && !items[i + 1].action) {
      std::string_view& t = items[i + 1].content;
      while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    }
  }
  return std::nullopt;
}

// Splits on runs of white space with no quoting, so no word of an action ever holds a blank.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// An open if or range while its body is being read.
struct Frame {
  Node node;
  bool inElse = false;
};

class Parser {
 public:
  static constexpr size_t kMaxDepth = 100;

  explicit Parser(std::string_view name) : name_(name) {}

  // Items are consumed in order and each node goes into Current. An if or range stays on stack_
  // until its {{end}} moves it into the enclosing list.
  MaybeError Run(const std::vector<Item>& items, std::vector<Node>& root) {
    for (const Item& it : items) {
      if (!it.action) {
        if (!it.content.empty()) {
          Node n;
          n.kind = Node::Kind::Text;
          n.line = it.line;
          n.text = std::string(it.content);
          Current(root).push_back(std::move(n));
        }
        continue;
      }
      if (MaybeError err = Action(it, root)) return err;
    }
    // An unclosed block is reported at the line of the innermost one.
    if (!stack_.empty()) {
      const Node& open = stack_.back().node;
      return Fail(open.line,
                  text::Sprintf("missing {{end}} for {{%s}}", open.kind == Node::Kind::If ? "if" : "range"));
    }
    return std::nullopt;
  }

 private:
  // The list the next node belongs in: root at top level; otherwise the innermost open block's
  // body, or its elseBody once {{else}} has been seen.
  std::vector<Node>& Current(std::vector<Node>& root) {
    if (stack_.empty()) return root;
    Frame& f = stack_.back();
    return f.inElse ? f.node.elseBody : f.node.body;
  }

  Error Fail(int line, std::string_view what) const { return ParseError(name_, line, what); }

  // A field name from a reference ".Name"; empty when word is no such reference.
  static std::string_view FieldName(std::string_view word) {
    // Accepts ".Name" only. "." alone and ".a.b" both give empty, because the name must be a
    // single identifier.
    if (word.size() < 2 || word[0] != '.') return {};
    const std::string_view name = word.substr(1);
    return IsIdent(name) ? name : std::string_view();
  }

  MaybeError Fields(int line, std::string_view what, const std::vector<std::string_view>& words, size_t from,
                    std::vector<std::string>& out) const {
    for (size_t i = from; i < words.size(); ++i) {
      const std::string_view f = FieldName(words[i]);
      if (f.empty()) return Fail(line, text::Sprintf("bad argument %q for %s", words[i], what));
      out.emplace_back(f);
    }
    return std::nullopt;
  }

  MaybeError Action(const Item& it, std::vector<Node>& root) {
    const std::vector<std::string_view> words = Words(it.content);
    const int line = it.line;
    if (words.empty()) return Fail(line, "missing value for command");
    const std::string_view head = words[0];

    if (head == "if" || head == "range") {
      const bool isIf = head == "if";
      Node n;
      n.kind = isIf ? Node::Kind::If : Node::Kind::Range;
      n.line = line;
      if (words.size() < 2) return Fail(line, text::Sprintf("missing value for %s", head));
      // "if and .A .B" takes every field after "and". Plain "if" and "range" take exactly one
      // field, so "range and .L" counts as too many arguments.
      if (isIf && words[1] == "and") {
        if (words.size() < 3) return Fail(line, "missing arguments for and");
        if (MaybeError err = Fields(line, "and", words, 2, n.args)) return err;
      } else {
        if (words.size() > 2) return Fail(line, text::Sprintf("too many arguments for %s", head));
        if (MaybeError err = Fields(line, head, words, 1, n.args)) return err;
      }
      // Bounded so that neither execution nor the tree's destruction can exhaust the stack.
      if (stack_.size() >= kMaxDepth) return Fail(line, "blocks nested too deeply");
      stack_.push_back(Frame{std::move(n)});
      return std::nullopt;
    }
    if (head == "else") {
      // inElse rejects a second {{else}} in the same block. A range block accepts one as well, and
      // it runs when the list is empty.
      if (stack_.empty() || stack_.back().inElse) return Fail(line, "unexpected {{else}}");
      if (words.size() > 1) return Fail(line, "unexpected arguments after else");
      stack_.back().inElse = true;
      stack_.back().node.hasElse = true;
      return std::nullopt;
    }
    if (head == "end") {
      if (stack_.empty()) return Fail(line, "unexpected {{end}}");
      if (words.size() > 1) return Fail(line, "unexpected arguments after end");
      // The frame is popped before Current is called, so the finished block lands in its enclosing
      // list rather than in its own frame.
      Node done = std::move(stack_.back().node);
      stack_.pop_back();
      Current(root).push_back(std::move(done));
      return std::nullopt;
    }
    if (head[0] == '.') {
      const std::string_view f = FieldName(head);
      if (f.empty()) return Fail(line, text::Sprintf("bad field reference %q", head));
      if (words.size() > 1) return Fail(line, text::Sprintf("unexpected %q after %s", words[1], head));
      Node n;
      n.kind = Node::Kind::Field;
      n.line = line;
      n.text = std::string(f);
      Current(root).push_back(std::move(n));
      return std::nullopt;
    }
    // A bare identifier such as "len" is read as a function call; any other word, such as "$x", is
    // reported as unexpected.
    if (IsIdent(head)) return Fail(line, text::Sprintf("function %q not defined", head));
    return Fail(line, text::Sprintf("unexpected %q in command", head));
  }

  std::string_view name_;
  std::vector<Frame> stack_;
};

class Executor {
 public:
  Executor(const std::string& name, text::Sink& out) : name_(name), out_(out) {}

  // Runs nodes with dot as the object for field lookups. The first error stops the walk and leaves
  // whatever was already written in the sink.
  MaybeError Run(const std::vector<Node>& nodes, Dot dot) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::Text:
          // Literal text goes through AppendText and field values go through Append, so a sink can
          // treat the two differently.
          out_.AppendText(n.text);
          break;
        case Node::Kind::Field: {
          Value v;
          if (MaybeError err = Lookup(n, dot, n.text, v)) return err;
          if (v.kind() == Value::Kind::Text) {
            out_.Append(v.text());
          } else if (v.kind() == Value::Kind::Flag) {
            out_.Append(v.flag() ? "true" : "false");
          } else {
            return Fail(n, n.text, "can't print a list");
          }
          break;
        }
        case Node::Kind::If: {
          // A missing field is an error, not false. For "and", the fields after the first false
          // one are never looked up.
          bool truth = true;
          for (const std::string& f : n.args) {
            Value v;
            if (MaybeError err = Lookup(n, dot, f, v)) return err;
            if (!v.Truth()) {
              truth = false;
              break;  // "and" stops at the first false argument
            }
          }
          // Without an {{else}}, elseBody is empty and nothing is written.
          if (MaybeError err = Run(truth ? n.body : n.elseBody, dot)) return err;
          break;
        }
        case Node::Kind::Range: {
          Value v;
          if (MaybeError err = Lookup(n, dot, n.args[0], v)) return err;
          if (v.kind() != Value::Kind::List) return Fail(n, n.args[0], "range can't iterate over a non-list");
          // An empty list runs the else block with the outer dot.
          if (v.len() == 0) {
            if (MaybeError err = Run(n.elseBody, dot)) return err;
            break;
          }
          for (size_t i = 0; i < v.len(); ++i) {
            // Each element becomes the dot, and its fields are looked up through the list's elem()
            // accessor.
            if (MaybeError err = Run(n.body, Dot{v.at(i), v.elem()})) return err;
          }
          break;
        }
      }
    }
    return std::nullopt;
  }

 private:
  Error Fail(const Node& n, std::string_view field, std::string_view what) const {
    return text::Errorf("template: %s:%d: executing %q at <.%s>: %s", name_, n.line, name_, field, what);
  }

  MaybeError Lookup(const Node& n, Dot dot, std::string_view field, Value& v) const {
    // A dot without a field accessor gets Value::None() instead of a call, and None is reported
    // the same way as an unknown field.
    v = dot.field ? dot.field(dot.obj, field) : Value::None();
    if (v.kind() == Value::Kind::None) return Fail(n, field, text::Sprintf("can't evaluate field %s", field));
    return std::nullopt;
  }

  const std::string& name_;
  text::Sink& out_;
};

}  // namespace

// Non-empty text, a set flag and a list with elements are true; None is false.
bool Value::Truth() const {
  switch (kind_) {
    case Kind::Text:
      return !text_.empty();
    case Kind::Flag:
      return flag_;
    case Kind::List:
      return len_ > 0;
    case Kind::None:
      break;
  }
  return false;
}

Template::Template() = default;
Template::~Template() = default;
Template::Template(const Template&) = default;
Template& Template::operator=(const Template&) = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

// name_ is set before lexing, so the returned Template keeps its name even when err is set. Its
// tree is filled in only on success.
Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  Result<Template> res;
  res.value.name_ = std::string(name);
  std::vector<Item> items;
  if (MaybeError err = Lex(name, text, items)) {
    res.err = std::move(err);
    return res;
  }
  std::vector<Node> root;
  if (MaybeError err = Parser(name).Run(items, root)) {
    res.err = std::move(err);
    return res;
  }
  res.value.root_ = std::move(root);
  return res;
}

MaybeError Template::Execute(std::string& out, Dot dot) const {
  // Writes straight into out; on error, out keeps the part that was written before the failure.
  text::StringSink sink(out);
  return Execute(sink, dot);
}

namespace {

// Recurses through both blocks of every node. Only Text nodes change, so field names stay as they
// were parsed.
void MapNodes(std::vector<Node>& nodes, std::string (*map)(std::string_view)) {
  for (Node& n : nodes) {
    if (n.kind == Node::Kind::Text) n.text = map(n.text);
    MapNodes(n.body, map);
    MapNodes(n.elseBody, map);
  }
}

}  // namespace

Template Template::MapText(std::string (*map)(std::string_view)) const {
  // Works on a copy of the tree, so this template keeps its own text.
  Template copy = *this;
  MapNodes(copy.root_, map);
  return copy;
}

// Executor only refers to name_ and sink, and both stay alive for the whole call.
MaybeError Template::Execute(text::Sink& sink, Dot dot) const {
  return Executor(name_, sink).Run(root_, dot);
}

}  // namespace ostravel::tmpl
