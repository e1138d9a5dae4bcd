// One declaration per record field: declared name, raw "json" tag, raw "state" tag, member and
// description operation. Records list their fields once, as
//
//   static constexpr auto Fields() {
//     return std::tuple{json::Field{"Name", "name,omitempty", "", &Rec::Name, &Rec::NameDesc}, ...};
//   }
//   static constexpr std::string_view TypeName = "pkg.Rec";
//
// and that one list drives JSON decoding and encoding (this library) and any other walk over the
// record's shape. The JSON library reads only the json tag and the member; it ignores the rest.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ostravel::json {

template <class C, class M, class D = std::nullptr_t>
struct Field {
  std::string_view name;   // declared field name
  std::string_view json;   // raw json tag: "key", "key,omitempty", "-" or empty
  std::string_view state;  // raw state tag, unsplit; empty when none
  M C::*member;
  D desc;  // std::string (C::*)() const, or nullptr when the record has no such operation

  using Class = C;
  using Member = M;

  // The JSON key: the tag up to its first comma.
  constexpr std::string_view Key() const { return json.substr(0, json.find(',')); }
  // Whether the member is left out of the output when empty.
  constexpr bool OmitEmpty() const {
    for (size_t pos = json.find(','); pos != std::string_view::npos;) {
      const size_t next = json.find(',', pos + 1);
      if (json.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1) == "omitempty") {
        return true;
      }
      pos = next;
    }
    return false;
  }
  // Never read from nor written to JSON.
  constexpr bool Skipped() const { return json == "-"; }
};

template <class C, class M, class D>
Field(std::string_view, std::string_view, std::string_view, M C::*, D) -> Field<C, M, D>;

// A type whose JSON form is its declared fields.
template <class T>
concept Record = requires {
  T::Fields();
};

// The member types that a walk over a record's shape tells apart: a list, a value that may be
// absent, and a map keyed by text.
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

}  // namespace ostravel::json
