// The state field table: what the adapter model's walk knows about a type. One TypeMeta per type
// (record, pointer, list, map or anything else), one FieldMeta per record field. TypeOf<T>() builds
// the table from the C++ types themselves, reading each record's one field declaration
// (T::TypeName and T::Fields()), so the table can never disagree with the JSON form. Tests may
// also build odd tables by hand.
//
// Must never: read a state document, or call a description operation on anything but a
// value-initialised record (a description must not depend on data).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/field.h"
#include "json/raw.h"
#include "text/str.h"

namespace ostravel::sdk {

enum class TypeKind { Record, Pointer, List, Map, Other };

// A field's description operation as the table sees it: the record has none, has one of another
// shape (it takes an argument or does not return one text), or has a well-formed one, kept as the
// text it returns on a value-initialised record.
class FieldDescription {
 public:
  enum class Shape { None, OtherShape, WellFormed };

  static FieldDescription None() { return FieldDescription(Shape::None, {}); }
  static FieldDescription OtherShape() { return FieldDescription(Shape::OtherShape, {}); }
  static FieldDescription WellFormed(std::string text) {
    return FieldDescription(Shape::WellFormed, std::move(text));
  }

  FieldDescription() = default;
  Shape shape() const { return shape_; }
  // The text of a well-formed operation; empty otherwise.
  const std::string& text() const { return text_; }
  bool operator==(const FieldDescription&) const = default;

 private:
  FieldDescription(Shape s, std::string text) : shape_(s), text_(std::move(text)) {}
  Shape shape_ = Shape::None;
  std::string text_;
};

struct TypeMeta;

struct FieldMeta {
  std::string Name;      // declared field name
  std::string JSONTag;   // raw "json" tag, unsplit; empty when none
  std::string StateTag;  // raw "state" tag, unsplit; empty when none
  const TypeMeta* Type = nullptr;
  FieldDescription Description;
};

struct TypeMeta {
  TypeKind Kind = TypeKind::Other;
  // Pointed-to type of a pointer, element of a list, value of a map; null for the other kinds.
  const TypeMeta* Elem = nullptr;
  // "state.SarifIssue", "*state.SASTIssue", "[]string", "map[string]sdk.CustomField", "int"...
  std::string Text;
  // A record's fields in declaration order, also those JSON skips; empty for the other kinds.
  std::vector<FieldMeta> Fields;
};

// The table entry of T, built on first use and kept for the process. Stable address per type.
template <class T>
const TypeMeta* TypeOf();

namespace typemeta_detail {

// One lock for every table: building a record builds the types of its fields, possibly its own
// again (a record holding a list of itself), so it must be re-entrant.
inline std::recursive_mutex& TableMutex() {
  static std::recursive_mutex mu;
  return mu;
}

using json::IsOptional;
using json::IsStringMap;
using json::IsVector;

template <class T>
struct IsStdArray : std::false_type {};
template <class E, size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

// A list or map that may be absent.
template <class T>
struct IsOptionalContainer : std::false_type {};
template <class E>
struct IsOptionalContainer<std::optional<E>>
    : std::bool_constant<IsVector<E>::value || IsStringMap<E>::value> {};

template <class T>
concept NamedRecord = json::Record<T> && requires {
  { T::TypeName } -> std::convertible_to<std::string_view>;
};

template <class C, class D>
FieldDescription DescriptionOf(const D& desc) {
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return FieldDescription::None();
  } else if constexpr (std::is_member_function_pointer_v<D> && std::is_invocable_v<const D&, C&>) {
    if constexpr (std::is_same_v<std::invoke_result_t<const D&, C&>, std::string>) {
      if (desc == nullptr) return FieldDescription::None();
      C zero{};
      return FieldDescription::WellFormed((zero.*desc)());
    } else {
      return FieldDescription::OtherShape();
    }
  } else {
    return FieldDescription::OtherShape();
  }
}

template <class F>
FieldMeta FieldOf(const F& f) {
  using C = typename F::Class;
  using M = typename F::Member;
  FieldMeta m;
  m.Name = std::string(f.name);
  m.JSONTag = std::string(f.json);
  m.StateTag = std::string(f.state);
  m.Type = TypeOf<M>();
  m.Description = DescriptionOf<C>(f.desc);
  return m;
}

template <class T>
void Fill(TypeMeta& m) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, text::Str>) {
    m.Text = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    m.Text = "bool";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    m.Text = "int";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    m.Text = "int32";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    m.Text = "uint64";
  } else if constexpr (std::is_same_v<T, double>) {
    m.Text = "float64";
  } else if constexpr (std::is_same_v<T, float>) {
    m.Text = "float32";
  } else if constexpr (std::is_same_v<T, json::RawValue>) {
    m.Text = "json.RawMessage";
  } else if constexpr (IsVector<T>::value) {
    m.Kind = TypeKind::List;
    m.Elem = TypeOf<typename T::value_type>();
    m.Text = "[]" + m.Elem->Text;
  } else if constexpr (IsStdArray<T>::value) {
    m.Kind = TypeKind::List;
    m.Elem = TypeOf<typename T::value_type>();
    m.Text = "[" + std::to_string(std::tuple_size_v<T>) + "]" + m.Elem->Text;
  } else if constexpr (IsStringMap<T>::value) {
    m.Kind = TypeKind::Map;
    m.Elem = TypeOf<typename T::mapped_type>();
    m.Text = "map[string]" + m.Elem->Text;
  } else if constexpr (IsOptional<T>::value) {
    // A reference to a record (or anything else) that may be absent.
    m.Kind = TypeKind::Pointer;
    m.Elem = TypeOf<typename T::value_type>();
    m.Text = "*" + m.Elem->Text;
  } else if constexpr (std::is_pointer_v<T>) {
    m.Kind = TypeKind::Pointer;
    m.Elem = TypeOf<std::remove_cv_t<std::remove_pointer_t<T>>>();
    m.Text = "*" + m.Elem->Text;
  } else if constexpr (NamedRecord<T>) {
    // Kind and text first: a field of this record may lead back to it while the fields are built.
    m.Kind = TypeKind::Record;
    m.Text = std::string(T::TypeName);
    std::apply([&m](const auto&... f) { (m.Fields.push_back(FieldOf(f)), ...); }, T::Fields());
  } else {
    static_assert(sizeof(T) == 0, "no state field table entry for this type");
  }
}

}  // namespace typemeta_detail

template <class T>
const TypeMeta* TypeOf() {
  using namespace typemeta_detail;
  // A list or map that may be absent is the same list or map to the walk.
  if constexpr (IsOptionalContainer<T>::value) {
    return TypeOf<typename T::value_type>();
  } else {
    static TypeMeta meta;
    static bool started = false;
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (!started) {
      started = true;
      Fill<T>(meta);
    }
    return &meta;
  }
}

}  // namespace ostravel::sdk
