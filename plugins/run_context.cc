/*
 * Holds the calling thread's current run in a thread-local pointer that RunContextScope sets and
 * restores, and maps an information source's key and configuration to the address that source
 * reads.
 */
#include "plugins/run_context.h"

#include <utility>

#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/level_url_source.h"
#include "plugins/url_source.h"

namespace vlm {
namespace {

thread_local const RunContext* current_run = nullptr;

}  // namespace

const RunContext* CurrentRun() { return current_run; }

// previous_ is captured before the pointer moves, so nested scopes unwind in reverse order, each
// one restoring the run that was current before it.
RunContextScope::RunContextScope(RunContext run) : run_(std::move(run)), previous_(current_run) {
  current_run = &run_;
}

RunContextScope::~RunContextScope() { current_run = previous_; }

std::string SourceAddress(std::string_view key, std::string_view configuration) {
  // Stored keys may differ in case from ours.
  const std::string lower = LowerAscii(key);
  if (lower == LowerAscii(kWebPageSourceKey)) {
    UrlSourceConfig config;
    return ReadUrlSourceConfig(configuration, &config) ? config.url : std::string();
  }
  if (lower == LowerAscii(kLevelUrlSourceKey)) {
    std::string rest(configuration);
    UrlLevel level;
    return TakeUrlLevel(&rest, &level) ? level.url : std::string();
  }
  return {};
}

}  // namespace vlm
