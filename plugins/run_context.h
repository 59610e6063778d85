// The run under way on this thread, for built-in plug-ins. The plug-in
// contract hands a plug-in its configuration and the data only, and external
// plug-ins rely on it as it is; built-in plug-ins run in the engine's process
// on the worker that runs the notification, so the engine tells them which
// run it is through a thread-local record instead. Outside a run (a test
// message sent from a form, the tests editor's preview) there is none, and
// a built-in falls back on its own settings.
#pragma once

#include <string>
#include <string_view>

#include "platform/timestamp.h"

namespace vlm {

struct RunContext {
  std::string id;
  std::string name;
  std::string source;  // the address the information source reads; empty: none
  TimeStamp time = 0;  // the run's query time
};

// The run under way on the calling thread; null outside a run.
const RunContext* CurrentRun();

// Makes `run` the calling thread's current run for the scope's life; the
// one before (normally none) comes back when it ends.
class RunContextScope {
 public:
  explicit RunContextScope(RunContext run);
  ~RunContextScope();
  RunContextScope(const RunContextScope&) = delete;
  RunContextScope& operator=(const RunContextScope&) = delete;

 private:
  RunContext run_;
  const RunContext* previous_;
};

// The address an information source reads: the web page's, or the first
// level's of the multi-level reader; empty for other sources.
std::string SourceAddress(std::string_view key, std::string_view configuration);

}  // namespace vlm
