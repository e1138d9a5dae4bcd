// The adapter model: the JSON self-description printed with the option "model" (name, type,
// stage, command, the namespaces the adapter takes and gives, and the described record types),
// and the breadth-first walk over the state field table that fills it.
//
// Must never: read the state document (the walk sees types only), or end the process; failures
// are returned, warnings go to the process-wide logger.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/field.h"
#include "sdk/typemeta.h"
#include "text/error.h"

namespace ostravel::sdk {

// One described field or resource.
struct CustomField {
  std::string Description;
  std::string Type;
  bool IsSensitive = false;

  bool operator==(const CustomField&) const = default;

  static constexpr std::string_view TypeName = "sdk.CustomField";
  static constexpr auto Fields() {
    using R = CustomField;
    return std::tuple{
        json::Field{"Description", "description", "", &R::Description, nullptr},
        json::Field{"Type", "type", "", &R::Type, nullptr},
        json::Field{"IsSensitive", "isSensitive,omitempty", "", &R::IsSensitive, nullptr},
    };
  }
};

struct AdapterConfig {
  std::vector<std::string> Command;
  // Absent (null) until the walk adds a first namespace.
  std::optional<std::vector<std::string>> In;
  std::optional<std::vector<std::string>> Out;

  bool operator==(const AdapterConfig&) const = default;

  static constexpr std::string_view TypeName = "sdk.AdapterConfig";
  static constexpr auto Fields() {
    using R = AdapterConfig;
    return std::tuple{
        json::Field{"Command", "command", "", &R::Command, nullptr},
        json::Field{"In", "in", "", &R::In, nullptr},
        json::Field{"Out", "out", "", &R::Out, nullptr},
    };
  }
};

struct AdapterModel {
  std::string Name;
  std::string Type;
  std::string Stage;
  AdapterConfig Config;
  // Model type name -> JSON key -> field.
  std::map<std::string, std::map<std::string, CustomField>> Types;
  // Namespace -> resource.
  std::map<std::string, CustomField> Model;

  bool operator==(const AdapterModel&) const = default;

  static constexpr std::string_view TypeName = "sdk.AdapterModel";
  static constexpr auto Fields() {
    using R = AdapterModel;
    return std::tuple{
        json::Field{"Name", "name", "", &R::Name, nullptr},
        json::Field{"Type", "type", "", &R::Type, nullptr},
        json::Field{"Stage", "stage", "", &R::Stage, nullptr},
        json::Field{"Config", "config", "", &R::Config, nullptr},
        json::Field{"Types", "types", "", &R::Types, nullptr},
        json::Field{"Model", "model", "", &R::Model, nullptr},
    };
  }
};

// Model type names the walk treats as primitives. "float" and "[]float" match no field: a
// floating-point field is named "float64" or "float32".
extern const std::set<std::string, std::less<>> supportedTypes;

// One queued field of the walk. The table outlives the walk, so it is held by reference.
struct bfsTask {
  std::string Namespace;
  const FieldMeta* Field = nullptr;
  const TypeMeta* ParentType = nullptr;
  // Below a list: the field's type is described, but nothing below it becomes a resource.
  bool OnlyParseType = false;
};

// Stage "STAGE_PLACE_HOLDER", command = the program's base name, no types, no model entries,
// "in" and "out" absent, name and type empty.
AdapterModel NewAdapterModel();

// Fills model from the state type (a record, or a pointer to one). On an error the model keeps
// what was added before it.
MaybeError parseStructTagsFromState(AdapterModel& model, const TypeMeta* state);

// The walk's own steps.
MaybeError addFieldToModel(std::string_view ns, AdapterModel& model, const TypeMeta* type,
                           const FieldMeta& field);
Result<CustomField> createCustomField(std::string_view ns, const TypeMeta* type, const FieldMeta& field);

struct StateTag {
  std::string StateType;  // "in", "out", anything else, or empty
  bool Sensitive = false;
  MaybeError Err;
};
StateTag getValidStateTag(std::string_view ns, const FieldMeta& field);

// The field's JSON key, or "" when the walk skips it (warns when the field has no key).
std::string getValidJSONTag(const TypeMeta* type, const FieldMeta& field);
Result<std::string> parseDescription(const TypeMeta* type, const FieldMeta& field);
std::string trellanTypeName(std::string_view ns, const TypeMeta* type);
bool isArrayType(const TypeMeta* type);
bool isMapType(const TypeMeta* type);
std::string makeNamespace(std::string_view parent, std::string_view current);
bool IsSupportedTypes(std::string_view name);
// The base name of the program path as invoked.
std::string GetCommandName();

}  // namespace ostravel::sdk
