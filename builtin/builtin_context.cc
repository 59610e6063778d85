/*
 * Keeps one shared BuiltinContext behind a mutex that start-up may replace. Readers get their own
 * shared_ptr to it, so a context already handed out stays alive after a later replacement. Passing
 * null puts back a default-constructed context.
 */
#include "builtin/builtin_context.h"

#include <mutex>

#include "platform/process.h"

namespace vlm {
namespace {

std::mutex g_mutex;
std::shared_ptr<const BuiltinContext> g_context = std::make_shared<BuiltinContext>();

}  // namespace

void SetBuiltinContext(std::shared_ptr<const BuiltinContext> context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_context = context ? std::move(context) : std::make_shared<BuiltinContext>();
}

std::shared_ptr<const BuiltinContext> GetBuiltinContext() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_context;
}

ProcessStarter& ContextProcesses() {
  ProcessStarter* starter = GetBuiltinContext()->processes;
  return starter != nullptr ? *starter : RealProcessStarter();
}

}  // namespace vlm
