/*
 * Builds the adapter model with a breadth-first walk over the state type's field table. The
 * top-level fields of the state record are queued by JSON key. Each popped field is followed
 * through its list, pointer and map layers down to a record, whose fields either become entries or
 * are queued again. Fields with a state tag become "in" or "out" resources, listed in Config and
 * entered in Model. The records of tagged fields, and every record below a list, are described in
 * Types. Namespaces are dot-joined JSON keys, where ".*" marks a map value or a record resource;
 * the first error ends the walk, while a missing description only warns.
 */
#include "sdk/model.h"

#include <deque>
#include <utility>

#include "log/log.h"
#include "sys/os.h"
#include "text/fmt.h"
#include "text/path.h"
#include "text/split.h"
#include "text/unicode.h"

namespace ostravel::sdk {
namespace {

// A hand-made table may leave a pointer, list or map without its element; the walk then sees
// "nothing" rather than following a null.
const TypeMeta* ElemOf(const TypeMeta* t) {
  return t == nullptr ? nullptr : t->Elem;
}

bool IsRecord(const TypeMeta* t) {
  return t != nullptr && t->Kind == TypeKind::Record;
}

bool IsPointer(const TypeMeta* t) {
  return t != nullptr && t->Kind == TypeKind::Pointer;
}

const std::vector<FieldMeta>& FieldsOf(const TypeMeta* t) {
  static const std::vector<FieldMeta> none;
  return t == nullptr ? none : t->Fields;
}

// The model entry of one resource or described field, its description looked up with a warning
// when it cannot be had.
CustomField Describe(std::string_view ns, const TypeMeta* type, const FieldMeta& field, bool sensitive) {
  CustomField cf;
  cf.Type = trellanTypeName(ns, field.Type);
  cf.IsSensitive = sensitive;
  // A missing or ill-shaped description method only warns; the entry is still made, with an empty
  // description.
  Result<std::string> desc = parseDescription(type, field);
  if (desc.err) {
    log::Warn(desc.err->Message());
  } else {
    cf.Description = std::move(desc.value);
  }
  return cf;
}

}  // namespace

// The transparent comparator std::less<> lets IsSupportedTypes look up a string_view without
// building a std::string.
const std::set<std::string, std::less<>> supportedTypes = {
    "int", "float", "string", "bool", "[]string", "[]int", "[]bool", "[]float",
};

AdapterModel NewAdapterModel() {
  AdapterModel m;
  m.Stage = "STAGE_PLACE_HOLDER";
  m.Config.Command = {GetCommandName()};
  return m;
}

std::string GetCommandName() {
  const auto& args = sys::Args();
  return text::BasePath(args.empty() ? std::string_view() : std::string_view(args[0]));
}

bool IsSupportedTypes(std::string_view name) {
  return supportedTypes.find(name) != supportedTypes.end();
}

bool isArrayType(const TypeMeta* type) {
  return type != nullptr && type->Kind == TypeKind::List;
}

bool isMapType(const TypeMeta* type) {
  return type != nullptr && type->Kind == TypeKind::Map;
}

std::string makeNamespace(std::string_view parent, std::string_view current) {
  // A top-level key is its own namespace; below it keys are dot-joined, so "db" and "host" give
  // "db.host".
  if (parent.empty()) return std::string(current);
  std::string ns;
  ns.reserve(parent.size() + 1 + current.size());
  ns.append(parent).append(".").append(current);
  return ns;
}

std::string trellanTypeName(std::string_view ns, const TypeMeta* type) {
  if (type == nullptr) return std::string();
  const std::string_view t = type->Text;
  const bool list = t.starts_with("[]") || t.starts_with("*[]");
  std::string name;
  // Example: an anonymous record at "cfg.db.*" loses the ".*", and the parts "cfg" and "db" are
  // each passed through text::Title and concatenated.
  if (t.find("struct {") != std::string_view::npos && !ns.empty()) {
    // A record without a name is named after where it sits.
    for (std::string_view part : text::Split(text::TrimSuffix(ns, ".*"), '.')) name += text::Title(part);
  } else {
    // One leading "*" and then "[]" are stripped, the package path is dropped at the last dot, and
    // a remaining "*" is trimmed: "[]*pkg.Server" gives "Server", then "[]Server" below;
    // "*[]string" gives "[]string".
    const std::string_view rest = text::TrimPrefix(text::TrimPrefix(t, "*"), "[]");
    name = std::string(text::TrimPrefix(text::Split(rest, '.').back(), "*"));
  }
  return list ? "[]" + name : name;
}

std::string getValidJSONTag(const TypeMeta* type, const FieldMeta& field) {
  // Only the part before the first comma is the key: "name,omitempty" gives "name".
  const std::string_view key = text::Split(field.JSONTag, ',').front();
  if (key.empty()) {
    log::Warnf("Field %s in %s do not have JSON tag", field.Name, trellanTypeName("", type));
    return std::string();
  }
  // "-" marks a field left out of JSON; it is skipped without the warning given to a field with no
  // key.
  if (key == "-") return std::string();
  return std::string(key);
}

StateTag getValidStateTag(std::string_view ns, const FieldMeta& field) {
  StateTag tag;
  if (field.StateTag.empty()) return tag;
  const std::vector<std::string_view> parts = text::Split(field.StateTag, ',');
  // Accepted forms are a state type alone, "sensitive" alone, or a state type followed by
  // ",sensitive"; three or more parts are always an error.
  if (parts.size() > 2) {
    tag.Err = text::Errorf(
        "parse resource '%s' state tag '%s' error: the correct syntax should be "
        "'state:\"stateType[,sensitive]\"' or 'state:\"sensitive\"'",
        ns, field.StateTag);
  } else if (parts.size() == 2) {
    if (parts[1] == "sensitive") {
      tag.StateType = std::string(parts[0]);
      tag.Sensitive = true;
    } else {
      tag.Err = text::Errorf(
          "parse resource '%s' state tag error: invalid sensitive tag '%s', it can only be 'sensitive'", ns,
          parts[1]);
    }
  } else if (parts[0] == "sensitive") {
    // Sensitive with no state type: createCustomField accepts this, but addFieldToModel then fails
    // for lacking a state tag.
    tag.Sensitive = true;
  } else {
    tag.StateType = std::string(parts[0]);
  }
  return tag;
}

Result<std::string> parseDescription(const TypeMeta* type, const FieldMeta& field) {
  Result<std::string> res;
  const std::string method = field.Name + "Desc";
  switch (field.Description.shape()) {
    case FieldDescription::Shape::None:
      res.err =
          text::Errorf("cant find description method for %s, please define a method '%s() string' in %s",
                       field.Name, method, trellanTypeName("", type));
      break;
    case FieldDescription::Shape::OtherShape:
      res.err = text::Errorf("wrong signature of %s.%s, should be '%s() string'", trellanTypeName("", type),
                             method, method);
      break;
    case FieldDescription::Shape::WellFormed:
      res.value = field.Description.text();
      break;
  }
  return res;
}

Result<CustomField> createCustomField(std::string_view ns, const TypeMeta* type, const FieldMeta& field) {
  Result<CustomField> res;
  // A malformed state tag ends the field here, before its description is looked up.
  StateTag tag = getValidStateTag(ns, field);
  if (tag.Err) {
    res.err = std::move(tag.Err);
    return res;
  }
  res.value = Describe(ns, type, field, tag.Sensitive);
  return res;
}

MaybeError addFieldToModel(std::string_view ns, AdapterModel& model, const TypeMeta* type,
                           const FieldMeta& field) {
  StateTag tag = getValidStateTag(ns, field);
  if (tag.Err) return tag.Err;
  if (tag.StateType.empty())
    return text::Errorf("add resource '%s' to model error: should have state tag", ns);
  std::optional<std::vector<std::string>>* list = nullptr;
  if (tag.StateType == "in") {
    list = &model.Config.In;
  } else if (tag.StateType == "out") {
    list = &model.Config.Out;
  } else {
    return text::Errorf(
        "parse state type of resource '%s' error: invalid state type '%s', available types are 'in' or 'out'",
        ns, tag.StateType);
  }
  // The list is made only on its first namespace, so a model with no "in" or "out" resource keeps
  // that side absent.
  if (!*list) list->emplace();
  (*list)->emplace_back(ns);
  // The listed namespace keeps its ".*" while the Model key drops it: "server.*" is listed and
  // keyed "server".
  model.Model[std::string(text::TrimSuffix(ns, ".*"))] = Describe(ns, type, field, tag.Sensitive);
  return std::nullopt;
}

MaybeError parseStructTagsFromState(AdapterModel& model, const TypeMeta* state) {
  // Only one pointer layer is removed; a pointer to a pointer is not a record and is rejected.
  const TypeMeta* root = IsPointer(state) ? state->Elem : state;
  if (!IsRecord(root)) {
    return text::Errorf("The state %s should be a pointer to a struct", trellanTypeName("", root));
  }

  std::deque<bfsTask> queue;
  for (const FieldMeta& f : root->Fields) {
    std::string key = getValidJSONTag(root, f);
    // The "adapters" and "stages" keys are not walked, and fields with no usable key are skipped
    // too.
    if (key.empty() || key == "adapters" || key == "stages") continue;
    // A top-level field of a supported type is an error; other non-record types fail later, when
    // popped.
    if (IsSupportedTypes(trellanTypeName("", f.Type))) {
      return text::Errorf("cannot have first level resources: %s", f.Name);
    }
    queue.push_back(bfsTask{std::move(key), &f, root, false});
  }

  while (!queue.empty()) {
    const bfsTask task = std::move(queue.front());
    queue.pop_front();
    const std::string& tag = task.Field->StateTag;
    const TypeMeta* y = task.Field->Type;
    const bool list = isArrayType(y);
    if (list) {
      // Outside a list, a list field must carry its own state tag; below a list it is only
      // described.
      if (tag.empty() && !task.OnlyParseType) {
        return text::Errorf("parse %s of type %s error: array custom type must have state tag",
                            task.Namespace, trellanTypeName("", y));
      }
      y = ElemOf(y);
    }
    if (IsPointer(y)) y = y->Elem;

    std::string ns = task.Namespace;
    // A map adds ".*" to the namespace, so its value's fields sit under "key.*.field"; the value
    // may be one pointer deep, must be a record, and the map field may not be tagged.
    if (isMapType(y)) {
      ns += ".*";
      y = y->Elem;
      if (IsPointer(y)) y = y->Elem;
      if (!tag.empty()) {
        return text::Errorf("parse %s of type %s error: map field cannot have state tag", task.Namespace,
                            trellanTypeName("", y));
      }
      if (!IsRecord(y)) {
        return text::Errorf("parse %s of type %s error: map value must be a struct", task.Namespace,
                            trellanTypeName("", y));
      }
    }
    if (!IsRecord(y)) {
      // Only records have fields to walk; anything else queued here (a floating-point number, a
      // list of lists, a pointer to a list) cannot be modelled.
      return text::Errorf("parse %s of type %s error: field type must lead to a struct", task.Namespace,
                          trellanTypeName("", y));
    }

    // A record's fields are described when the record is a tagged resource or lies below a list.
    const bool describe = task.OnlyParseType || !tag.empty();
    std::map<std::string, CustomField> fieldMap;
    for (const FieldMeta& g : FieldsOf(y)) {
      std::string key = getValidJSONTag(y, g);
      if (key.empty()) continue;
      std::string child = makeNamespace(ns, key);
      if (describe) {
        Result<CustomField> cf = createCustomField(child, y, g);
        if (cf.err) return cf.err;
        fieldMap[key] = std::move(cf.value);
      }
      if (IsSupportedTypes(trellanTypeName("", g.Type))) {
        // A primitive becomes a resource of its own only in an untagged record outside any list,
        // and then needs an "in" or "out" state tag itself.
        if (!task.OnlyParseType && tag.empty()) {
          if (MaybeError err = addFieldToModel(child, model, y, g)) return err;
        }
        continue;
      }
      // Once a list has been crossed, every field queued below it is only described.
      queue.push_back(bfsTask{std::move(child), &g, y, list || task.OnlyParseType});
    }
    // Entries are keyed by model type name; a later record with the same name replaces the earlier
    // one.
    if (describe) model.Types[trellanTypeName(ns, y)] = std::move(fieldMap);

    if (!task.OnlyParseType && !tag.empty()) {
      // A tagged record becomes one resource at "ns.*", while a tagged list keeps its plain
      // namespace; a map never gets here, since its tag was rejected above.
      if (!list) ns += ".*";
      if (MaybeError err = addFieldToModel(ns, model, task.ParentType, *task.Field)) return err;
    }
  }
  return std::nullopt;
}

}  // namespace ostravel::sdk
