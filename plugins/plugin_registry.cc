/*
 * Reads plug-in registration entries, keeps one PluginRecord per key, opens each plug-in's module
 * lazily, and calls its entry points so that every pointer a plug-in returns goes back through its
 * own DeleteStr. Load registers the entries of plugin.xml and then the host's built-in list. Find
 * then loads a record on first use, and the PipelinePlugins calls wrap each record's result in a
 * PluginCallResult. records_ is guarded by map_mutex_, shared for lookups and exclusive for
 * changes. load_mutex_ lets only one of Load and ReloadRegistrationFile run at a time, each
 * record's mutex_ and loaded_ guard its loading, file_mutex_ guards appends, and g_loader_mutex
 * guards dlopen and dlclose.
 */
#include "plugins/plugin_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/plugin_abi.h"

namespace vlm {
namespace {

// Message numbers for this file's failures and outcomes; Entry reports 588 and 589.
constexpr int kUnableToLoad = 573;
constexpr int kNotLoaded = 588;
constexpr int kNoInterface = 589;
constexpr int kInstallFailed = 627;
constexpr int kTagMissing = 628;
constexpr int kInstalled = 629;
constexpr int kCannotOpenRegistration = 630;
constexpr int kAlreadyInstalled = 677;

// sizeof minus 1 on these gives the tag length without the terminator, as TakeEntries and
// HasCompleteEntry use it.
constexpr char kEntryOpen[] = "<Dll_Entry>";
constexpr char kEntryClose[] = "</Dll_Entry>";
// Load replaces this with own_.path in the built-in list, so LoadRecord resolves those entries
// through own_.resolve rather than dlopen.
constexpr char kOwnModulePlaceholder[] = "VELMORANT";

// Tag names in the order of PluginOp.
constexpr const char* kOpNames[kPluginOpCount] = {
    "Description", "ShowProperty", "Wizard", "GetData", "SpecificDescription",
    "Test",        "Send",         "Format", "Cleanup"};

// Matches Type case-insensitively, so "Send" gives kSendPlugin; any other text gives 0, which
// ParseEntry reports as a missing "Type".
int KindOf(const std::string& type) {
  const std::string lower = LowerAscii(type);
  if (lower == "information") return kInformationPlugin;
  if (lower == "test") return kTestPlugin;
  if (lower == "format") return kFormatPlugin;
  if (lower == "send") return kSendPlugin;
  return 0;
}

// A pointer the plug-in handed back; given back through its DeleteStr
// whatever happens to the call, so no path leaks plug-in memory.
class Returned {
 public:
  // release is the module's DeleteStr; Entry has already refused the call if that is null, so the
  // destructor never calls through null.
  explicit Returned(VlmDeleteStrFn release) : release_(release) {}
  ~Returned() {
    if (p != nullptr) release_(p);
  }
  Returned(const Returned&) = delete;
  Returned& operator=(const Returned&) = delete;
  // Public so a plug-in call can write straight into &p as its out argument.
  char* p = nullptr;

 private:
  VlmDeleteStrFn release_;
};

// Ends a call: the error text as the reason, else `take` copies the outs.
// Copies can run out of memory; that is 106, never an exception.
template <typename Take>
bool Finish(const Returned& error_text, std::string* error, Take take) {
  // An error text wins even when the plug-in also set its outs; those outs are still released by
  // their own Returned destructors.
  try {
    if (error_text.p != nullptr) {
      *error = error_text.p;
      return false;
    }
    take();
    return true;
  } catch (const std::bad_alloc&) {
    *error = Message(msg::kOutOfMemory);
    return false;
  }
}

// Input data for a plug-in: a terminated copy, since plug-ins written
// against C conventions may read up to a zero byte.
bool DataArgument(std::string_view data, std::string* copy, int* size, std::string* error) {
  // The ABI counts bytes in an int, so larger data cannot be passed and is reported as out of
  // memory.
  if (data.size() > static_cast<size_t>(INT_MAX)) {
    *error = Message(msg::kOutOfMemory);
    return false;
  }
  try {
    // A std::string keeps a zero byte after its contents, so c_str() hands the plug-in a
    // terminated buffer.
    copy->assign(data);
  } catch (const std::bad_alloc&) {
    *error = Message(msg::kOutOfMemory);
    return false;
  }
  *size = static_cast<int>(data.size());
  return true;
}

// A null buffer or a size of zero or less counts as no output; otherwise exactly size bytes are
// kept, including a counted trailing zero.
void AssignBuffer(const char* buffer, int size, std::string* out) {
  if (buffer == nullptr || size <= 0) {
    out->clear();
  } else {
    out->assign(buffer, static_cast<size_t>(size));
  }
}

bool HasCompleteEntry(std::string_view text) {
  const size_t open = text.find(kEntryOpen);
  return open != std::string_view::npos &&
         text.find(kEntryClose, open + sizeof kEntryOpen - 1) != std::string_view::npos;
}

struct ParsedEntry {
  std::string key;
  std::string path;
  std::string class_id;
  int kind = kInformationPlugin;
  std::array<std::string, kPluginOpCount> names;
};

// False with the name of the missing tag.
bool ParseEntry(std::string_view entry, ParsedEntry* parsed, std::string* missing_tag) {
  // Each op's exported name defaults to its tag name; only shared-object entries may rename them,
  // so class entries keep the defaults.
  for (int i = 0; i < kPluginOpCount; ++i) parsed->names[i] = kOpNames[i];
  std::string type;
  // kind is assigned inside the condition, so an unknown Type fails here just as a missing one
  // does.
  if (!ReadElement(entry, "Type", &type) || (parsed->kind = KindOf(type)) == 0) {
    *missing_tag = "Type";
    return false;
  }
  // An empty ClassId names no class; such an entry is read as a shared
  // object's, so that it cannot register under an empty key.
  if (ReadElement(entry, "ClassId", &parsed->class_id) && !parsed->class_id.empty()) {
    // A missing or empty UniqueId falls back to the ClassId as key.
    if (!ReadElement(entry, "UniqueId", &parsed->key) || parsed->key.empty()) {
      parsed->key = parsed->class_id;
    }
    return true;
  }
  parsed->class_id.clear();
  // An empty key could never be found and an empty path would make dlopen
  // hand back the program itself, so both count as missing.
  if (!ReadElement(entry, "UniqueId", &parsed->key) || parsed->key.empty()) {
    *missing_tag = "UniqueId";
    return false;
  }
  if (!ReadElement(entry, "Path", &parsed->path) || parsed->path.empty()) {
    *missing_tag = "Path";
    return false;
  }
  // An absent tag keeps the default name; an empty one leaves no name, so LoadRecord resolves
  // nothing and Entry reports 589 for that op.
  for (int i = 0; i < kPluginOpCount; ++i) ReadElement(entry, kOpNames[i], &parsed->names[i]);
  return true;
}

}  // namespace

// Returns each entry's inner text without its tags, each cut to kEntryLimit bytes, and stops at
// the first opening tag that has no close. For example, "<Dll_Entry>a</Dll_Entry>x<Dll_Entry>b"
// gives only "a".
std::vector<std::string> TakeEntries(std::string_view text) {
  std::vector<std::string> entries;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find(kEntryOpen, from);
    if (open == std::string_view::npos) break;
    const size_t begin = open + sizeof kEntryOpen - 1;
    const size_t close = text.find(kEntryClose, begin);
    if (close == std::string_view::npos) break;
    entries.emplace_back(text.substr(begin, std::min(close - begin, kEntryLimit)));
    // Searching resumes after the close tag, so no text is read into two entries.
    from = close + sizeof kEntryClose - 1;
  }
  return entries;
}

// ---- PluginRecord ----------------------------------------------------------

namespace {
// The dynamic loader locks itself, but in a way the thread sanitizer cannot
// see; opening and closing modules one at a time costs nothing (both are
// rare) and makes the order plain.
std::mutex g_loader_mutex;

// RTLD_NOW resolves the module's symbols at load, so a missing dependency fails here rather than
// in a later call; RTLD_LOCAL keeps its symbols out of other modules' lookups.
void* OpenModule(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_loader_mutex);
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
}  // namespace

void PluginRecord::ModuleCloser::operator()(void* handle) const {
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> lock(g_loader_mutex);
  ::dlclose(handle);
}

PluginRecord::PluginRecord() {
  // Starts with every op named after its tag, as ParseEntry does.
  for (int i = 0; i < kPluginOpCount; ++i) names_[i] = kOpNames[i];
}

PluginRecord::~PluginRecord() = default;

// The entry for `op`, checked as every call checks it: 588 unless loaded,
// 589 unless both it and DeleteStr were resolved.
bool PluginRecord::Entry(PluginOp op, void** fn, std::string* error) const {
  // Checked first so entries_ and delete_str_ are read only after LoadRecord has filled them.
  if (!loaded()) {
    *error = Message(kNotLoaded);
    return false;
  }
  *fn = entries_[static_cast<int>(op)];
  // DeleteStr is required because each pointer the entry returns must go back through it.
  if (*fn == nullptr || delete_str_ == nullptr) {
    *error = Message(kNoInterface);
    return false;
  }
  return true;
}

bool PluginRecord::Description(std::string* text, std::string* error) const {
  void* fn = nullptr;
  if (!Entry(PluginOp::kDescription, &fn, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  // Both holders exist before the call, so the out text and the error text are released whatever
  // Finish returns.
  Returned out(release), error_text(release);
  error_text.p = reinterpret_cast<VlmDescriptionFn>(fn)(&out.p);
  return Finish(error_text, error, [&] {
    if (out.p != nullptr) *text = out.p;
  });
}

// A module without SpecificDescription but with Description answers with its plain description;
// with neither, Entry reports 589, and if the record is not loaded, 588.
bool PluginRecord::SpecificDescription(const std::string& configuration, std::string* text,
                                       std::string* error) const {
  if (loaded() && entries_[static_cast<int>(PluginOp::kSpecificDescription)] == nullptr &&
      entries_[static_cast<int>(PluginOp::kDescription)] != nullptr) {
    return Description(text, error);
  }
  void* fn = nullptr;
  if (!Entry(PluginOp::kSpecificDescription, &fn, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  error_text.p = reinterpret_cast<VlmSpecificDescriptionFn>(fn)(configuration.c_str(), &out.p);
  return Finish(error_text, error, [&] {
    if (out.p != nullptr) *text = out.p;
  });
}

bool PluginRecord::ShowProperty(const std::string& configuration, std::string* new_configuration,
                                std::string* error) const {
  void* fn = nullptr;
  if (!Entry(PluginOp::kShowProperty, &fn, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  error_text.p = reinterpret_cast<VlmShowPropertyFn>(fn)(configuration.c_str(), &out.p);
  return Finish(error_text, error, [&] {
    if (out.p != nullptr) *new_configuration = out.p;
  });
}

bool PluginRecord::Wizard(std::string* configuration, std::string* error) const {
  void* fn = nullptr;
  if (!Entry(PluginOp::kWizard, &fn, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  error_text.p = reinterpret_cast<VlmWizardFn>(fn)(&out.p);
  return Finish(error_text, error, [&] {
    if (out.p != nullptr) *configuration = out.p;
  });
}

bool PluginRecord::GetData(const std::string& configuration, std::string* data,
                           std::string* error) const {
  void* fn = nullptr;
  if (!Entry(PluginOp::kGetData, &fn, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  // Out sizes start at 0 as the ABI promises; the plug-in's own count decides how many bytes
  // AssignBuffer keeps.
  int size = 0;
  error_text.p = reinterpret_cast<VlmGetDataFn>(fn)(configuration.c_str(), &out.p, &size);
  return Finish(error_text, error, [&] { AssignBuffer(out.p, size, data); });
}

bool PluginRecord::Format(const std::string& configuration, std::string_view data,
                          std::string* message, std::string* error) const {
  void* fn = nullptr;
  if (!Entry(PluginOp::kFormat, &fn, error)) return false;
  std::string input;
  int input_size = 0;
  // Too-large data fails here, before the plug-in is called.
  if (!DataArgument(data, &input, &input_size, error)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  int size = 0;
  error_text.p = reinterpret_cast<VlmFormatFn>(fn)(configuration.c_str(), input.c_str(), input_size,
                                                   &out.p, &size);
  return Finish(error_text, error, [&] { AssignBuffer(out.p, size, message); });
}

// Test and Send share one shape: data in, an optional message out, and an
// error text that takes the place of the message.
bool PluginRecord::CallWithMessage(PluginOp op, const std::string& configuration,
                                   std::string_view data, std::string* message) const {
  // Both entry points have one type, so a single cast serves Test and Send.
  static_assert(std::is_same_v<VlmTestFn, VlmSendFn>);
  void* fn = nullptr;
  // message carries the failure reason on every false return, and the message itself on success.
  if (!Entry(op, &fn, message)) return false;
  std::string input;
  int input_size = 0;
  if (!DataArgument(data, &input, &input_size, message)) return false;
  const auto release = reinterpret_cast<VlmDeleteStrFn>(delete_str_);
  Returned out(release), error_text(release);
  error_text.p =
      reinterpret_cast<VlmSendFn>(fn)(configuration.c_str(), input.c_str(), input_size, &out.p);
  // On success, a missing message clears the out string, so no text a caller left there remains.
  return Finish(error_text, message, [&] {
    if (out.p != nullptr) {
      *message = out.p;
    } else {
      message->clear();
    }
  });
}

bool PluginRecord::Test(const std::string& configuration, std::string_view data,
                        std::string* message) const {
  return CallWithMessage(PluginOp::kTest, configuration, data, message);
}

bool PluginRecord::Send(const std::string& configuration, std::string_view data,
                        std::string* message) const {
  return CallWithMessage(PluginOp::kSend, configuration, data, message);
}

bool PluginRecord::Cleanup(const std::string& configuration) const {
  void* fn = nullptr;
  std::string ignored;
  // Cleanup has no error text, so failing to find the entry is only false; the reason is dropped.
  if (!Entry(PluginOp::kCleanup, &fn, &ignored)) return false;
  return reinterpret_cast<VlmCleanupFn>(fn)(configuration.c_str()) == 0;
}

// ---- PluginRegistry --------------------------------------------------------

PluginRegistry::PluginRegistry(const std::string& base_folder, OwnModule own, Disk& disk)
    : registration_file_(JoinPath(base_folder, kRegistrationFileName)),
      own_(std::move(own)),
      disk_(disk) {}

// Each entry's failure is dropped; a key already present is kept unless replace is true.
void PluginRegistry::RegisterAll(std::string_view text, bool replace) {
  for (const std::string& entry : TakeEntries(text)) {
    std::string key, error;
    Register(entry, replace, &key, &error);  // a failing entry is skipped
  }
}

void PluginRegistry::Load() {
  // Holding load_mutex_ keeps a second Load or a reload from registering at the same time.
  std::lock_guard load(load_mutex_);
  {
    std::shared_lock lock(map_mutex_);
    // A non-empty map means loading already happened; after UnloadAll empties it, Load reads
    // everything again.
    if (!records_.empty()) return;
  }
  std::string contents;
  // An unreadable or missing plugin.xml just leaves the built-in entries.
  if (disk_.ReadFile(registration_file_, kRegistrationFileLimit, &contents, nullptr)) {
    RegisterAll(contents, false);
  }
  std::string builtin = own_.entry_list;
  ReplaceAll(&builtin, kOwnModulePlaceholder, own_.path);
  // Built-ins go in last with replace, so they take over any key that plugin.xml also used.
  RegisterAll(builtin, true);
}

void PluginRegistry::ReloadRegistrationFile() {
  std::lock_guard load(load_mutex_);
  std::string contents;
  // Without replace, only keys not yet registered are added; existing records, loaded or not, stay
  // as they are.
  if (disk_.ReadFile(registration_file_, kRegistrationFileLimit, &contents, nullptr)) {
    RegisterAll(contents, false);
  }
}

bool PluginRegistry::Register(std::string_view entry, bool replace, std::string* key,
                              std::string* error) {
  ParsedEntry parsed;
  std::string missing_tag;
  if (!ParseEntry(entry, &parsed, &missing_tag)) {
    *error = FormatMessage(kTagMissing, missing_tag.c_str());
    return false;
  }
  // The record is not shared until it is in the map, so filling it needs no lock.
  auto record = std::make_shared<PluginRecord>();
  record->key_ = std::move(parsed.key);
  record->path_ = std::move(parsed.path);
  record->class_id_ = std::move(parsed.class_id);
  record->kind_ = parsed.kind;
  record->names_ = std::move(parsed.names);
  // The old record is released after the lock, so a module close it may cause does not run under
  // map_mutex_; callers still holding it keep it alive.
  std::shared_ptr<PluginRecord> displaced;  // dies outside the lock
  {
    std::unique_lock lock(map_mutex_);
    auto [it, inserted] = records_.try_emplace(record->key_, record);
    if (!inserted) {
      if (!replace) {
        *error = Message(kAlreadyInstalled);
        return false;
      }
      displaced = std::exchange(it->second, record);
    }
  }
  *key = record->key_;
  return true;
}

// Shared ownership lets a caller keep using a record after it leaves the map.
std::shared_ptr<PluginRecord> PluginRegistry::Lookup(const std::string& key) const {
  std::shared_lock lock(map_mutex_);
  const auto it = records_.find(key);
  return it == records_.end() ? nullptr : it->second;
}

// Returns only loaded records; an empty key, an unknown key and a failed load all give null, with
// the reason dropped.
std::shared_ptr<PluginRecord> PluginRegistry::Find(const std::string& key) {
  if (key.empty()) return nullptr;
  std::shared_ptr<PluginRecord> record = Lookup(key);
  if (record == nullptr) return nullptr;
  std::string ignored;
  if (!LoadRecord(*record, &ignored)) return nullptr;
  return record;
}

bool PluginRegistry::LoadRecord(PluginRecord& record, std::string* error) {
  // Fast path without the lock; the relaxed re-check is enough under mutex_, and the release store
  // below publishes entries_ and delete_str_ to threads whose loaded() sees true.
  if (record.loaded()) return true;
  std::lock_guard lock(record.mutex_);
  if (record.loaded_.load(std::memory_order_relaxed)) return true;
  // Class plug-ins have no loader on this platform: registered, never loaded.
  if (!record.class_id_.empty()) return false;
  if (record.path_ == own_.path) {
    // Empty names or a missing resolver give null, leaving that op unavailable.
    auto resolve = [&](const std::string& name) -> void* {
      return name.empty() || !own_.resolve ? nullptr : own_.resolve(name);
    };
    record.delete_str_ = resolve("DeleteStr");
    for (int i = 0; i < kPluginOpCount; ++i) record.entries_[i] = resolve(record.names_[i]);
  } else {
    // The handle closes itself on the early return; it is moved into the record only after
    // resolution.
    std::unique_ptr<void, PluginRecord::ModuleCloser> module(OpenModule(record.path_));
    if (module == nullptr) {
      *error = Message(kNotLoaded);
      return false;
    }
    auto resolve = [&](const std::string& name) -> void* {
      return name.empty() ? nullptr : ::dlsym(module.get(), name.c_str());
    };
    record.delete_str_ = resolve("DeleteStr");
    for (int i = 0; i < kPluginOpCount; ++i) record.entries_[i] = resolve(record.names_[i]);
    record.module_ = std::move(module);
  }
  // A module exporting none of the names still counts as loaded; each call then reports 589.
  record.loaded_.store(true, std::memory_order_release);
  return true;
}

// Registers first, so a later failure leaves the entry registered in memory though not written to
// plugin.xml.
bool PluginRegistry::Install(std::string_view text, bool replace, std::string* result) {
  std::string key, reason;
  if (!Register(text, replace, &key, &reason)) {
    *result = FormatMessage(kInstallFailed, reason.c_str());
    return false;
  }
  // Null here means it could not be loaded, such as a class entry or a failed dlopen.
  const std::shared_ptr<PluginRecord> record = Find(key);
  if (record == nullptr) {
    *result = FormatMessage(kInstallFailed, Message(kUnableToLoad));
    return false;
  }
  std::string description;
  // Requiring a description checks that the module exports Description and DeleteStr before it is
  // recorded in plugin.xml.
  if (!record->Description(&description, &reason)) {
    *result = FormatMessage(kInstallFailed, reason.c_str());
    return false;
  }
  if (!AppendToRegistrationFile(text)) {
    *result = FormatMessage(kInstallFailed, Message(kCannotOpenRegistration));
    return false;
  }
  *result = description;
  return true;
}

bool PluginRegistry::InstallFromFile(const std::string& path, bool replace, std::string* result) {
  std::string text;
  // An unreadable file gives false with an empty result.
  if (!disk_.ReadFile(path, kRegistrationFileLimit, &text, nullptr)) {
    result->clear();
    return false;
  }
  return Install(text, replace, result);
}

// plugin.xml is kept read-only (0444) between installs and made writable
// (0644) for the append only; the entry goes in with one write.
bool PluginRegistry::AppendToRegistrationFile(std::string_view text) {
  std::string block;
  // Text already holding a complete entry goes in as written; anything else is wrapped in entry
  // tags with CRLF line ends.
  if (HasCompleteEntry(text)) {
    block = text;
  } else {
    block = std::string(kEntryOpen) + "\r\n" + std::string(text) + "\r\n" + kEntryClose;
  }
  block += "\r\n";
  std::lock_guard lock(file_mutex_);
  // The mode changes' outcomes are ignored; only the append decides the result.
  disk_.SetMode(registration_file_, 0644);
  const bool written = disk_.AppendFile(registration_file_, block, nullptr);
  disk_.SetMode(registration_file_, 0444);
  return written;
}

// Records are gathered under the shared lock, but loading and Description run outside it, so
// plug-in code never runs under map_mutex_. Records that fail either step are left out, and the
// rest follow the map's key order.
std::vector<PluginChoice> PluginRegistry::List(int kind) {
  std::vector<std::shared_ptr<PluginRecord>> candidates;
  {
    std::shared_lock lock(map_mutex_);
    for (const auto& [key, record] : records_) {
      if (record->kind() == kind) candidates.push_back(record);
    }
  }
  std::vector<PluginChoice> choices;
  for (auto& record : candidates) {
    std::string error, description;
    if (!LoadRecord(*record, &error)) continue;
    if (!record->Description(&description, &error)) continue;
    choices.push_back(PluginChoice{std::move(record), std::move(description)});
  }
  return choices;
}

void PluginRegistry::UnloadAll() {
  // Records are dropped after the lock is released; each module closes when its record's last
  // holder lets go.
  std::map<std::string, std::shared_ptr<PluginRecord>> dropped;
  {
    std::unique_lock lock(map_mutex_);
    dropped.swap(records_);
  }
}

// found stays false when Find gives null, which the engine reports as unable to load.
PluginCallResult PluginRegistry::GetData(const std::string& key, const std::string& configuration) {
  PluginCallResult result;
  const auto record = Find(key);
  if (record == nullptr) return result;
  result.found = true;
  result.ok = record->GetData(configuration, &result.output, &result.error);
  return result;
}

PluginCallResult PluginRegistry::Test(const std::string& key, const std::string& configuration,
                                      std::string_view data) {
  PluginCallResult result;
  const auto record = Find(key);
  if (record == nullptr) return result;
  result.found = true;
  std::string message;
  result.ok = record->Test(configuration, data, &message);
  (result.ok ? result.output : result.error) = std::move(message);
  return result;
}

PluginCallResult PluginRegistry::Format(const std::string& key, const std::string& configuration,
                                        std::string_view data) {
  PluginCallResult result;
  const auto record = Find(key);
  if (record == nullptr) return result;
  result.found = true;
  result.ok = record->Format(configuration, data, &result.output, &result.error);
  return result;
}

PluginCallResult PluginRegistry::Send(const std::string& key, const std::string& configuration,
                                      std::string_view message) {
  PluginCallResult result;
  const auto record = Find(key);
  if (record == nullptr) return result;
  result.found = true;
  std::string said;
  result.ok = record->Send(configuration, message, &said);
  (result.ok ? result.output : result.error) = std::move(said);
  return result;
}

// An unknown kind gives an empty prompt.
const char* PickerPrompt(int kind) {
  switch (kind) {
    case kInformationPlugin: return Message(msg::kPickInformation);
    case kTestPlugin: return Message(msg::kPickTest);
    case kFormatPlugin: return Message(msg::kPickFormat);
    case kSendPlugin: return Message(msg::kPickSend);
    default: return "";
  }
}

// On failure, result already holds Install's formatted failure text and is passed through
// unchanged.
std::string InstallOutcome(bool ok, const std::string& result) {
  return ok ? FormatMessage(kInstalled, result.c_str()) : result;
}

}  // namespace vlm
