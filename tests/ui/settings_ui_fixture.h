// The main window of web_ui_fixture.h with a settings store (registry file,
// autostart entry) whose folders it uses. The built-in plug-ins' context is
// put back afterwards, as pages may replace it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugins/builtin_keys.h"
#include "plugins/plugin_registry.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "ui/web_server.h"
#include "web_ui_fixture.h"

namespace vlm::test {

// Loads a settings store from the fixture's temporary folder and points the engine and the window
// host at its folders, so alerts, pages and checks all share one data, log and temp folder.
class SettingsUiTest : public WebUiFixture {
 protected:
  // The program path handed to the store; saving autostart writes it, quoted, into the autostart
  // entry.
  static constexpr char kProgram[] = "/opt/velmorant/velmorant";

  void Prepare(EngineSettings* engine, WebUiHost* host) override {
    // Kept before any page can replace the built-in context; TearDown puts it back.
    context_ = GetBuiltinContext();
    std::string error;
    // The autostart entry lives under the temporary folder, so autostart changes stay inside the
    // test's own files.
    ASSERT_TRUE(settings_.Load({dir_.path(), kProgram, AutostartEntry()}, &error)) << error;
    const Folders& folders = settings_.settings().folders;
    engine->data_folder = folders.data;
    engine->log_folder = folders.log;
    engine->temp_folder = folders.temp;
    host->folders = folders;
    host->store.base_folder = folders.base;
    host->store.temp_folder = folders.temp;
    host->settings = &settings_;
  }
  // Restores the context saved in Prepare, so a test whose page replaced it does not affect the
  // next test.
  void TearDown() override {
    WebUiFixture::TearDown();
    SetBuiltinContext(context_);
  }

  std::string AutostartEntry() const { return dir_.File("autostart/velmorant.desktop"); }
  const Folders& folders() const { return settings_.settings().folders; }

  // Every value of the keys the settings pages write, as "key\name" -> value.
  std::map<std::string, std::string> Values() {
    std::map<std::string, std::string> values;
    // The three subkeys the settings pages write. The map keys join subkey and name with a
    // backslash, for example "options\\logClean".
    for (const char* subkey : {"settings", "options", "mail"}) {
      const std::string key = SettingsKey(subkey);
      for (const std::string& name : registry_.ValueNames(key)) {
        std::string value;
        // The result of GetValue is ignored; a value that cannot be read is recorded as "".
        registry_.GetValue(key, name, &value);
        values[std::string(subkey) + "\\" + name] = value;
      }
    }
    return values;
  }
  // Returns "" when the value is absent or cannot be read.
  std::string Value(const char* subkey, const char* name) {
    std::string value;
    registry_.GetValue(SettingsKey(subkey), name, &value);
    return value;
  }

  // A notification that gathers and sends nothing, saved and queued.
  void SaveAlert(const std::string& id, const std::string& name) {
    // An alert whose source and sender keys are the "none" plug-ins, so saving it and queueing it
    // gather and send nothing.
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {"7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", "none"};
    r.send = {kNoneSenderKey, "none"};
    // The schedule started a day ago and runs for a year, so the alert counts as current now.
    r.schedule.start = Now() - kTicksPerDay;
    r.schedule.end = Now() + 365 * kTicksPerDay;
    AlertStore store;
    store.base_folder = folders().base;
    store.temp_folder = folders().temp;
    std::string error;
    // Qualified with vlm:: because this member function's own name hides the free function.
    ASSERT_TRUE(vlm::SaveAlert(store, r, folders().data, &error)) << error;
    // Hands the record to the running engine; security tests then expect "a1" to be queued.
    engine_->Update(r);
  }

  // Reads and writes the fixture's registry_, with files on the real disk.
  SettingsStore settings_{registry_, RealDisk()};
  std::shared_ptr<const BuiltinContext> context_;
};

}  // namespace vlm::test
