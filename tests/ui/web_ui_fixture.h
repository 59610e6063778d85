// A main window on a free port over a temporary installation (data, log and
// temp folders, a registry file), with the built-in plug-ins and an engine
// whose workers do not run (queued jobs stay put), requested over real HTTP.
// Groups of tests add their parts (event queue, maintenance state, engine
// settings) in Prepare, before the engine and the window are made.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "builtin/builtin_table.h"
#include "engine/engine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugins/plugin_registry.h"
#include "test_support.h"
#include "ui/web_server.h"

namespace vlm::test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WebUiFixture : public ::testing::Test {
 protected:
  virtual void Prepare(EngineSettings* /*engine*/, WebUiHost* /*host*/) {}

  void SetUp() override {
    for (const char* folder : {"data", "log", "temp"}) {
      std::filesystem::create_directory(dir_.File(folder));
    }
    plugins_.Load();
    EngineSettings settings;
    settings.data_folder = dir_.File("data");
    settings.log_folder = dir_.File("log");
    settings.temp_folder = dir_.File("temp");
    WebUiHost host;
    host.folders.base = dir_.path();
    host.folders.data = dir_.File("data");
    host.folders.log = dir_.File("log");
    host.folders.temp = dir_.File("temp");
    host.store.base_folder = dir_.path();
    host.store.temp_folder = dir_.File("temp");
    host.registry = &registry_;
    host.plugins = &plugins_;
    host.quit = [this] { quit_.store(true); };
    Prepare(&settings, &host);
    if (HasFatalFailure()) return;
    engine_ = std::make_unique<Engine>(plugins_, RealDisk(), settings);
    host.engine = engine_.get();
    ui_ = std::make_unique<WebUi>(std::move(host));
    std::string error;
    ASSERT_TRUE(ui_->Start(0, &error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", ui_->port());
  }
  // The window goes first: it may still use parts that groups of tests own.
  void TearDown() override {
    client_.reset();
    ui_.reset();
  }

  std::string Cookie() const {
    return "velmorant_token_" + std::to_string(ui_->port()) + "=" + ui_->token();
  }
  httplib::Headers Browser() const { return {{"Cookie", Cookie()}}; }
  httplib::Result Get(const std::string& path) { return client_->Get(path, Browser()); }
  httplib::Result Post(const std::string& path, httplib::Params form = {}) {
    form.emplace("token", ui_->token());
    return client_->Post(path, Browser(), form);
  }

  TempDir dir_;
  Registry registry_{dir_.File("registry.ini")};
  PluginRegistry plugins_{dir_.path(), BuiltinModule(VELMORANT_BINARY)};
  std::unique_ptr<Engine> engine_;
  std::atomic<bool> quit_{false};
  std::unique_ptr<WebUi> ui_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace vlm::test
