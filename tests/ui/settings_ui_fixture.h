// A main window on a free port over a temporary installation with a
// settings store (registry file, autostart entry), the built-in plug-ins and
// an engine whose workers do not run, requested over real HTTP. The
// built-in plug-ins' context is put back afterwards, as pages may replace it.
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
#include "plugins/settings_store.h"
#include "test_support.h"
#include "ui/web_server.h"

namespace vlm::test {

class SettingsUiTest : public ::testing::Test {
 protected:
  static constexpr char kProgram[] = "/opt/velmorant/velmorant";

  void SetUp() override {
    context_ = GetBuiltinContext();
    std::string error;
    ASSERT_TRUE(settings_.Load({dir_.path(), kProgram, AutostartEntry()}, &error)) << error;
    plugins_.Load();
    const Folders& folders = settings_.settings().folders;
    EngineSettings engine_settings;
    engine_settings.data_folder = folders.data;
    engine_settings.log_folder = folders.log;
    engine_settings.temp_folder = folders.temp;
    engine_ = std::make_unique<Engine>(plugins_, RealDisk(), engine_settings);

    WebUiHost host;
    host.folders = folders;
    host.folders.look = ParentFolder(VELMORANT_BINARY) + "/look";
    host.store.base_folder = folders.base;
    host.store.temp_folder = folders.temp;
    host.registry = &registry_;
    host.settings = &settings_;
    host.plugins = &plugins_;
    host.engine = engine_.get();
    host.quit = [this] { quit_.store(true); };
    ui_ = std::make_unique<WebUi>(std::move(host));
    ASSERT_TRUE(ui_->Start(0, &error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", ui_->port());
  }
  void TearDown() override {
    if (ui_) ui_->Stop();
    SetBuiltinContext(context_);
  }

  std::string AutostartEntry() const { return dir_.File("autostart/velmorant.desktop"); }
  const Folders& folders() const { return settings_.settings().folders; }
  std::string Cookie() const {
    return "velmorant_token_" + std::to_string(ui_->port()) + "=" + ui_->token();
  }
  httplib::Headers Browser() const { return {{"Cookie", Cookie()}}; }
  httplib::Result Get(const std::string& path) { return client_->Get(path, Browser()); }
  httplib::Result Post(const std::string& path, httplib::Params form = {}) {
    form.emplace("token", ui_->token());
    return client_->Post(path, Browser(), form);
  }

  // Every value of the keys the settings pages write, as "key\name" -> value.
  std::map<std::string, std::string> Values() {
    std::map<std::string, std::string> values;
    for (const char* subkey : {"settings", "options", "mail"}) {
      const std::string key = SettingsKey(subkey);
      for (const std::string& name : registry_.ValueNames(key)) {
        std::string value;
        registry_.GetValue(key, name, &value);
        values[std::string(subkey) + "\\" + name] = value;
      }
    }
    return values;
  }
  std::string Value(const char* subkey, const char* name) {
    std::string value;
    registry_.GetValue(SettingsKey(subkey), name, &value);
    return value;
  }

  // A notification that gathers and sends nothing, saved and queued.
  void SaveAlert(const std::string& id, const std::string& name) {
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {"7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", "none"};
    r.send = {kNoneSenderKey, "none"};
    r.schedule.start = Now() - kTicksPerDay;
    r.schedule.end = Now() + 365 * kTicksPerDay;
    AlertStore store;
    store.base_folder = folders().base;
    store.temp_folder = folders().temp;
    std::string error;
    ASSERT_TRUE(vlm::SaveAlert(store, r, folders().data, &error)) << error;
    engine_->Update(r);
  }

  TempDir dir_;
  Registry registry_{dir_.File("registry.ini")};
  SettingsStore settings_{registry_, RealDisk()};
  PluginRegistry plugins_{dir_.path(), BuiltinModule(VELMORANT_BINARY)};
  std::unique_ptr<Engine> engine_;
  std::atomic<bool> quit_{false};
  std::unique_ptr<WebUi> ui_;
  std::unique_ptr<httplib::Client> client_;
  std::shared_ptr<const BuiltinContext> context_;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace vlm::test
