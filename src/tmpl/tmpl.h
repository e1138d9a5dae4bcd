// A small text-template engine: literal text with actions between "{{" and "}}", trim markers
// ("{{- " and " -}}"), field references (".Name"), "if"/"else"/"end" on a field or on "and" of
// fields, and "range" over a list field. A template is parsed once into a node tree and can then
// be executed any number of times against any record.
//
// Data reaches the engine only through field lookups by name (Value/Dot below), so the engine
// knows nothing of the records it renders. Printed values are copied out verbatim: they are never
// escaped and never read as template text.
//
// Must never: throw, abort or read past its input on any template text or data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"
#include "text/sink.h"

namespace ostravel::tmpl {

class Value;

// Looks up the field name of the record at obj; Value::None() when it has no such field.
using FieldFn = Value (*)(const void* obj, std::string_view name);

// One field value: a text, a flag or a list of records. Texts are views: the record must outlive
// the execution that reads them.
class Value {
 public:
  enum class Kind : uint8_t { None, Text, Flag, List };

  static Value None() { return Value(); }
  static Value Text(std::string_view s) {
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = s;
    return v;
  }
  static Value Flag(bool b) {
    Value v;
    v.kind_ = Kind::Flag;
    v.flag_ = b;
    return v;
  }
  // A list of len records laid out stride bytes apart from base, each read through field.
  static Value List(const void* base, size_t len, size_t stride, FieldFn field) {
    Value v;
    v.kind_ = Kind::List;
    v.base_ = base;
    v.len_ = len;
    v.stride_ = stride;
    v.elem_ = field;
    return v;
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  bool flag() const { return flag_; }
  size_t len() const { return len_; }
  const void* at(size_t i) const { return static_cast<const char*>(base_) + i * stride_; }
  FieldFn elem() const { return elem_; }

  // Text non-empty, flag set, list non-empty.
  bool Truth() const;

 private:
  Kind kind_ = Kind::None;
  bool flag_ = false;
  std::string_view text_;
  const void* base_ = nullptr;
  size_t len_ = 0;
  size_t stride_ = 0;
  FieldFn elem_ = nullptr;
};

// The data value an execution starts from ("dot").
struct Dot {
  const void* obj = nullptr;
  FieldFn field = nullptr;
};

// Typed front ends: F is a function `Value F(const T&, std::string_view name)` that gives the
// fields of a T by name.
template <class T>
using TypedFieldFn = Value (*)(const T&, std::string_view);

template <class T, TypedFieldFn<T> F>
Value RawField(const void* obj, std::string_view name) {
  return F(*static_cast<const T*>(obj), name);
}

template <class T, TypedFieldFn<T> F>
Dot DotOf(const T& record) {
  return Dot{&record, &RawField<T, F>};
}

template <class T, TypedFieldFn<T> F>
Value ListOf(const std::vector<T>& records) {
  return Value::List(records.data(), records.size(), sizeof(T), &RawField<T, F>);
}

struct Node;

class Template {
 public:
  Template();
  ~Template();
  Template(const Template&);
  Template& operator=(const Template&);
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  // Parses text under name; errors read "template: NAME:LINE: what".
  static Result<Template> Parse(std::string_view name, std::string_view text);

  // Appends the rendering to out. On an error out holds what was rendered before it.
  MaybeError Execute(std::string& out, Dot dot) const;
  // The same rendering handed to sink piece by piece.
  MaybeError Execute(text::Sink& sink, Dot dot) const;

  const std::string& Name() const { return name_; }

  // A copy whose own texts (everything outside the actions, after trimming) are map of them: with
  // an escaping map and a sink that escapes only values, the rendering comes out escaped without
  // escaping the fixed text each time.
  Template MapText(std::string (*map)(std::string_view)) const;

 private:
  std::string name_;
  std::vector<Node> root_;
};

}  // namespace ostravel::tmpl
