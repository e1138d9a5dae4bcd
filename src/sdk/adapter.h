// The adapter frame: the runtime around an adapter body. New parses the command line, reads the
// host options from the state document, installs the process-wide logger, prints the adapter
// model when asked, and loads the document; Run calls the body once, saves the document and ends
// the process with the body's exit code.
//
// Running out of memory anywhere in these steps (std::bad_alloc) ends the process with the one
// error line "out of memory" and exit code 1, and nothing is saved after it: a body cut short
// leaves the document as it was, and so does a save (its new file is dropped).
//
// Must never: let the body end the process, or save a document that was not loaded. Only the
// frame ends the process, always through quitFn (or the option parser, for help and bad options).
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "sdk/model.h"
#include "sdk/sdk.h"
#include "sdk/statefile.h"
#include "sdk/typemeta.h"
#include "sys/memory.h"
#include "sys/os.h"
#include "text/error.h"

namespace ostravel::sdk {

// The process-wide slot for a memory frame of state type T (filled and emptied through
// sdk/mocks/mock_adapter.h). While it holds one, New returns it and does nothing else.
template <class T>
inline std::shared_ptr<AdapterSDK<T>> defaultMockAdapter;

// The hook of the default log mode: the bare message, with a newline when it lacks one.
class simpleWriter : public log::LogHook {
 public:
  explicit simpleWriter(sys::Writer& w) : w(&w) {}
  MaybeError Fire(const log::LogEntry& entry) override;
  std::vector<log::LogLevel> Levels() override;

  sys::Writer* w;
};

// A simpleWriter over standard output.
std::shared_ptr<log::LogHook> newSimpleWriter();

namespace adapter_detail {

struct OptionTargets {
  bool* model;
  bool* debug;
  bool* newLog;
  bool* jsonLog;
  std::string* stage;
  std::string* name;
};

// Defines the six options on the process-wide parser and parses argument 1 on. Help ends the
// process with 0, a bad option with 2 (the parser does both).
void DefineAndParseOptions(const OptionTargets& targets, std::string_view defaultName);

// The model as printed: indented by two spaces, "<", ">" and "&" escaped, no final newline.
Result<std::string> MarshalModel(const AdapterModel& model);

}  // namespace adapter_detail

template <class T>
class Adapter : public AdapterSDK<T> {
 public:
  Adapter(stateFile<T> doc, std::string adapterName, AdapterType adapterType)
      : state(std::move(doc)),
        parsedModel(NewAdapterModel()),
        defaultName(adapterName),
        saveFn([](const stateFile<T>& s) { return Save(s); }),
        quitFn([](int code) { sys::Exit(code); }),
        loadFn(&DefaultLoad),
        parseFn(parseStructTagsFromState),
        out(&sys::Stdout()) {
    parsedModel.Name = std::move(adapterName);
    parsedModel.Type = std::move(adapterType);
  }

  // Runs the body once, saves the document whatever the body returned, and quits with the body's
  // code (1 instead of 0 when the save failed). Returns only when quitFn does.
  void Run(AdapterBody<T> body) override {
    int code = 0;
    try {
      code = body(state, state.Data ? &*state.Data : nullptr);
      if (MaybeError err = saveFn(state)) {
        log::Error(*err);
        if (code == 0) code = 1;
      }
    } catch (const std::bad_alloc&) {
      OutOfMemory();
      return;
    }
    quitFn(code);
  }

  // Logs that memory ran out and quits with 1.
  void OutOfMemory() {
    sys::ReleaseMemoryReserve();
    try {
      log::Error(Error("out of memory"));
    } catch (const std::bad_alloc&) {
      // Not even the line could be made; the exit code still tells.
    }
    quitFn(1);
  }

  // The steps of New, in this order. Each returns false when it has ended the process.
  bool initOptions() {
    adapter_detail::DefineAndParseOptions({&model, &debug, &newLog, &jsonLog, &stage, &name}, defaultName);
    return true;
  }

  // The host options switch options on, never off. An unreadable document or host options of the
  // wrong shape are passed over in silence: the document may not exist yet when only the model is
  // asked for.
  bool loadTrellanOptions() {
    if (!model && PreloadWithOptions()) return true;
    trellanOptionFile file;
    if (Load(file)) return true;
    ApplyOptions(file.Data);
    return true;
  }

  bool initLogger() {
    std::shared_ptr<log::LogHook> hook;
    if (!newLog) {
      hook = newSimpleWriter();
    } else {
      hook = log::NewConsoleWriter(debug ? log::LogLevel::Debug : log::LogLevel::Info, jsonLog);
    }
    log::Init(name, {hook});
    return true;
  }

  bool handleModel() {
    if (!model) return true;
    if (MaybeError err = parseFn(parsedModel, TypeOf<T*>())) {
      log::Error(*err);
      quitFn(1);
      return false;
    }
    Result<std::string> encoded = adapter_detail::MarshalModel(parsedModel);
    if (encoded.err) {
      log::Errorf("marshal parsed model error: %s", *encoded.err);
      quitFn(1);
      return false;
    }
    encoded.value.push_back('\n');
    // The orchestrator takes the printed text for the model: one that could not be written must
    // not end as if it were there. Said on standard error, since standard output is what failed.
    if (MaybeError err = out->Write(encoded.value).err) {
      (void)sys::Stderr().Write(err->Message() + "\n");
      quitFn(1);
      return false;
    }
    quitFn(0);
    return false;
  }

  bool load() {
    if (preloaded && DefaultLoading()) {
      state = std::move(*preloaded);
      preloaded.reset();
      return true;
    }
    preloaded.reset();
    if (MaybeError err = loadFn(state)) {
      log::Error(*err);
      quitFn(1);
      return false;
    }
    return true;
  }

  static MaybeError DefaultLoad(stateFile<T>& s) { return Load(s); }

  stateFile<T> state;
  AdapterModel parsedModel;
  std::string defaultName;
  // Replaceable: an owner may put other operations or another stream here before the steps that
  // use them run.
  std::function<MaybeError(const stateFile<T>&)> saveFn;
  std::function<void(int)> quitFn;
  std::function<MaybeError(stateFile<T>&)> loadFn;
  std::function<MaybeError(AdapterModel&, const TypeMeta*)> parseFn;
  sys::Writer* out;
  bool model = false;
  bool debug = false;
  bool newLog = false;
  bool jsonLog = false;
  std::string stage;
  std::string name;
  TrellanOption trellan;

 private:
  void ApplyOptions(const TrellanOption& read) {
    trellan = read;
    debug = debug || trellan.Trellan.Log.Debug;
    newLog = newLog || trellan.Trellan.Log.NewLog;
    jsonLog = jsonLog || trellan.Trellan.Log.JSONLog;
  }

  bool DefaultLoading() const {
    auto* fn = loadFn.template target<MaybeError (*)(stateFile<T>&)>();
    return fn != nullptr && *fn == &DefaultLoad;
  }

  // The host options and the state read in one pass over the document, for the load step to take
  // up: the document is large, and reading it twice would cost as much again. Only a document read
  // without any error, whose "data" was made once, gives the host options exactly as they would be
  // read alone; anything else (or a load step that will not read the document itself) leaves both
  // to be read on their own, one pass each. Memory running out here leaves both to be read apart
  // too: the host options alone may still fit, and the load step then tells of the shortage
  // through the logger they choose.
  bool PreloadWithOptions() {
    if (!DefaultLoading()) return false;
    try {
      stateFile<stateWithTrellan<T>> both;
      stateWithTrellan<T>::constructed = 0;
      if (Load(both) || !both.Data || stateWithTrellan<T>::constructed != 1) return false;
      ApplyOptions(TrellanOption{both.Data->Trellan});
      preloaded.emplace();
      preloaded->Data.emplace(std::move(static_cast<T&>(*both.Data)));
      preloaded->TakeDocumentFrom(both);
      return true;
    } catch (const std::bad_alloc&) {
      preloaded.reset();
      return false;
    }
  }

  std::optional<stateFile<T>> preloaded;
};

// Makes the frame for state type T, or hands back the memory frame in defaultMockAdapter<T>.
// Call once per process: the options go onto the process-wide parser. Ends the process itself
// for help, a bad option, the model, or a document that cannot be loaded.
template <class T>
std::shared_ptr<AdapterSDK<T>> New(std::string adapterName, AdapterType adapterType) {
  stateFile<T> doc;
  doc.Data.emplace();
  if (defaultMockAdapter<T>) return defaultMockAdapter<T>;

  auto a = std::make_shared<Adapter<T>>(std::move(doc), std::move(adapterName), std::move(adapterType));
  try {
    (void)(a->initOptions() && a->loadTrellanOptions() && a->initLogger() && a->handleModel() && a->load());
  } catch (const std::bad_alloc&) {
    a->OutOfMemory();
  }
  return a;
}

}  // namespace ostravel::sdk
