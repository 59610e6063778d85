// What the engine needs of the plug-ins: the four pipeline operations, by
// plug-in key. The registry provides the real implementation; engine tests
// put fakes in its place.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

struct PluginCallResult {
  // False when no plug-in with that key can be found or loaded; the engine
  // then reports "Unable to load the plugin component".
  bool found = false;
  // The operation succeeded (for a test: the data passed).
  bool ok = false;
  // The plug-in's reason when the operation failed.
  std::string error;
  // GetData: the gathered bytes; Format: the message bytes (sizes as the
  // plug-in counted them); Test and Send: the optional message.
  std::string output;
};

class PipelinePlugins {
 public:
  virtual ~PipelinePlugins() = default;
  virtual PluginCallResult GetData(const std::string& key, const std::string& configuration) = 0;
  virtual PluginCallResult Test(const std::string& key, const std::string& configuration,
                                std::string_view data) = 0;
  virtual PluginCallResult Format(const std::string& key, const std::string& configuration,
                                  std::string_view data) = 0;
  virtual PluginCallResult Send(const std::string& key, const std::string& configuration,
                                std::string_view message) = 0;
};

}  // namespace vlm
