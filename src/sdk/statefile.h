// The state document: the JSON file named by the last command-line argument. It carries the
// adapter's state under "data" and four sections passed through for the orchestrator ("schema",
// "types", "adapters", "stages"). Load reads it into a record, Save writes a record back.
//
// Must never: look inside "schema", "types", "adapters" or "stages", or touch any other file than
// the document and the new files that replace it (sys::ReplaceFile).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "json/codec.h"
#include "json/field.h"
#include "json/raw.h"
#include "sdk/sdk.h"
#include "sys/memory.h"
#include "sys/os.h"
#include "text/error.h"

namespace ostravel::sdk {

struct Schema {
  std::string Description;
  std::string Type;
  bool IsSensitive = false;

  bool operator==(const Schema&) const = default;

  static constexpr std::string_view TypeName = "sdk.Schema";
  static constexpr auto Fields() {
    using R = Schema;
    return std::tuple{
        json::Field{"Description", "description,omitempty", "", &R::Description, nullptr},
        json::Field{"Type", "type,omitempty", "", &R::Type, nullptr},
        json::Field{"IsSensitive", "isSensitive,omitempty", "", &R::IsSensitive, nullptr},
    };
  }
};

struct Field {
  std::string Description;
  std::string Type;
  bool IsSensitive = false;

  bool operator==(const Field&) const = default;

  static constexpr std::string_view TypeName = "sdk.Field";
  static constexpr auto Fields() {
    using R = Field;
    return std::tuple{
        json::Field{"Description", "description", "", &R::Description, nullptr},
        json::Field{"Type", "type", "", &R::Type, nullptr},
        json::Field{"IsSensitive", "isSensitive", "", &R::IsSensitive, nullptr},
    };
  }
};

// The state document around a state record of type T. The body may queue adapters and stages
// through SDKState; the save at the end of the run writes them.
template <class T>
class stateFile : public SDKState<T> {
 public:
  std::optional<T> Data;
  std::map<std::string, std::optional<sdk::Schema>> Schema;
  std::map<std::string, std::optional<std::map<std::string, sdk::Field>>> Types;
  std::vector<json::RawValue> Adapters;
  std::vector<std::string> Stages;

  void QueueUpAdapters(std::vector<json::RawValue> adapters) override {
    for (json::RawValue& a : adapters) Adapters.push_back(std::move(a));
  }
  void QueueUpStages(std::vector<std::string> stages) override {
    for (std::string& s : stages) Stages.push_back(std::move(s));
  }

  // Keeps a document that texts of Data may borrow from for as long as this record lives.
  // Every document ever loaded is kept: texts a later load did not replace still point into it.
  void KeepDocument(std::shared_ptr<const void> document) { documents_.push_back(std::move(document)); }
  // Takes over everything but Data from other, whose texts may borrow from the same documents.
  template <class U>
  void TakeDocumentFrom(stateFile<U>& other) {
    Schema = std::move(other.Schema);
    Types = std::move(other.Types);
    Adapters = std::move(other.Adapters);
    Stages = std::move(other.Stages);
    for (auto& d : other.documents_) documents_.push_back(std::move(d));
    other.documents_.clear();
  }

 private:
  template <class U>
  friend class stateFile;

  std::vector<std::shared_ptr<const void>> documents_;

 public:
  static constexpr std::string_view TypeName = "sdk.stateFile";
  static constexpr auto Fields() {
    using R = stateFile;
    return std::tuple{
        json::Field{"Data", "data,omitempty", "", &R::Data, nullptr},
        json::Field{"Schema", "schema,omitempty", "", &R::Schema, nullptr},
        json::Field{"Types", "types,omitempty", "", &R::Types, nullptr},
        json::Field{"Adapters", "adapters,omitempty", "", &R::Adapters, nullptr},
        json::Field{"Stages", "stages,omitempty", "", &R::Stages, nullptr},
    };
  }
};

// The host options, read from inside "data" of the document and never written.
struct logOption {
  bool Debug = false;
  bool JSONLog = false;
  bool NewLog = false;

  static constexpr std::string_view TypeName = "sdk.logOption";
  static constexpr auto Fields() {
    using R = logOption;
    return std::tuple{
        json::Field{"Debug", "debug", "", &R::Debug, nullptr},
        json::Field{"JSONLog", "jsonlog", "", &R::JSONLog, nullptr},
        json::Field{"NewLog", "newlog", "", &R::NewLog, nullptr},
    };
  }
};

struct trellan {
  logOption Log;

  static constexpr std::string_view TypeName = "sdk.trellan";
  static constexpr auto Fields() { return std::tuple{json::Field{"Log", "log", "", &trellan::Log, nullptr}}; }
};

struct TrellanOption {
  trellan Trellan;

  static constexpr std::string_view TypeName = "sdk.TrellanOption";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Trellan", "trellan", "", &TrellanOption::Trellan, nullptr}};
  }
};

// The state record with the host options beside it, so that one pass over the document can read
// both. Counts its constructions: a second one during a pass means "data" was emptied by a null
// and made again, where the host options alone would have kept what came before the null.
template <class T>
struct stateWithTrellan : T {
  trellan Trellan;

  stateWithTrellan() { ++constructed; }
  static inline thread_local int constructed = 0;

  // No key of T may be read as "trellan" (keys match without regard to case).
  static constexpr bool KeyFree() {
    return std::apply(
        [](const auto&... f) {
          auto is_trellan = [&](std::string_view k) {
            constexpr std::string_view t = "trellan";
            if (k.size() != t.size()) return false;
            for (size_t i = 0; i < k.size(); ++i) {
              if (bytes::LowerASCII(k[i]) != t[i]) return false;
            }
            return true;
          };
          return (!is_trellan(f.Key().empty() ? f.name : f.Key()) && ...);
        },
        T::Fields());
  }
  static_assert(KeyFree(), "a state record field would take the host options' key");

  static constexpr std::string_view TypeName = T::TypeName;
  static constexpr auto Fields() {
    return std::tuple_cat(
        T::Fields(), std::tuple{json::Field{"Trellan", "trellan", "", &stateWithTrellan::Trellan, nullptr}});
  }
};

// The document as the host options see it: only "data", and inside it only "trellan".
struct trellanOptionFile {
  TrellanOption Data;

  static constexpr std::string_view TypeName = "sdk.trellanOptionFile";
  static constexpr auto Fields() {
    return std::tuple{json::Field{"Data", "data", "", &trellanOptionFile::Data, nullptr}};
  }
};

namespace statefile_detail {

// The state document's path: the last command-line argument (argument 0 when there is no other).
std::string Path();
// The document's text. Read once while it stays unchanged: a second call for the same, unchanged
// file returns the same content.
Result<std::shared_ptr<const sys::FileContent>> ReadDocument();
// Room for the text of a save: a little more than the document last read.
size_t SaveSizeHint();
// Replaces the document by data without ever leaving it half written, as a file to rewrite
// (sys::ReplaceFile with keep_identity): a new file beside the file that the path's links lead
// to, which takes over the document's owner, group, mode, ACL and extended attributes and is
// renamed over it. A document with further hard links is replaced the same way: its other names
// keep the previous text. A new document gets mode 0666 less the umask. Where no replacement can
// be made, or none would keep who may use the document, it is written where it stands, its
// signals held; every other failure leaves it untouched. Errors read "open PATH: reason", "write
// PATH: reason", "rename PATH: reason"... with the path as given.
MaybeError WriteDocument(std::string_view data);

// A raw value that the writer cannot lay out would leave a broken document; find it first.
MaybeError CheckRaw(const std::vector<json::RawValue>& values);

template <class R>
MaybeError CheckRecord(const R& v) {
  if constexpr (requires { v.Adapters; }) {
    return CheckRaw(v.Adapters);
  } else {
    return std::nullopt;
  }
}

}  // namespace statefile_detail

// Reads the state document into v. File-system and reader errors are returned unchanged.
// A record that keeps the document it was loaded from (KeepDocument) borrows its texts from it.
template <class R>
MaybeError Load(R& v) {
  Result<std::shared_ptr<const sys::FileContent>> doc = statefile_detail::ReadDocument();
  if (doc.err) return doc.err;
  const std::string_view text = doc.value->text();
  if constexpr (requires { v.KeepDocument(doc.value); }) {
    // The decoded records, texts borrowed, take about half as many bytes as the text.
    sys::PrepareHeap(text.size() / 2);
    v.KeepDocument(doc.value);
    return json::UnmarshalBorrowing(text, v);
  } else {
    return json::Unmarshal(text, v);
  }
}

// Writes v as the state document: indented by two spaces, "<", ">" and "&" escaped, one "\n" at
// the end. The whole text is encoded before the file is touched, and then replaces the document
// as one piece (see WriteDocument), so a failed save leaves the previous document whole.
template <class R>
MaybeError Save(const R& v) {
  if (MaybeError err = statefile_detail::CheckRecord(v)) return err;
  sys::ScratchBuffer scratch(statefile_detail::SaveSizeHint());
  std::string& out = scratch.str();
  json::Writer w(out, json::WriterOptions{.indent = true, .escape_html = true});
  if (MaybeError err = json::Encode(w, v)) return err;
  out.push_back('\n');
  return statefile_detail::WriteDocument(out);
}

}  // namespace ostravel::sdk
