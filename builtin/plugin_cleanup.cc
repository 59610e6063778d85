/*
 * Calls each plug-in's Cleanup for the stored configurations a notification no longer uses.
 * Deletion and editing share CleanupSlots; a null after means everything in before counts as gone.
 */
#include "builtin/plugin_cleanup.h"

#include <algorithm>

namespace vlm {
namespace {

void Cleanup(PluginRegistry& registry, const std::string& key, const std::string& configuration) {
  // Keys the registry does not know are skipped.
  if (const auto record = registry.Find(key)) record->Cleanup(configuration);
}

// A plug-in test keeps the plug-in's key in its tag and the configuration in its value.
bool IsPluginTest(const Condition& test) { return test.type == kConditionPlugin; }

void CleanupSlots(PluginRegistry& registry, const AlertRecord& before, const AlertRecord* after) {
  const PluginSlot AlertRecord::*slots[] = {&AlertRecord::information_source, &AlertRecord::format,
                                            &AlertRecord::send, &AlertRecord::fail_notice_config};
  for (const auto slot : slots) {
    const PluginSlot& old = before.*slot;
    // An unchanged slot keeps its configuration and is not cleaned.
    if (after == nullptr || !(old == after->*slot)) Cleanup(registry, old.key, old.configuration);
  }
  for (const Condition& test : before.tests) {
    if (!IsPluginTest(test)) continue;
    // A test counts as kept if any plug-in test after the edit has the same tag and value, so two
    // identical tests before and one after both count as kept.
    const bool kept =
        after != nullptr &&
        std::any_of(after->tests.begin(), after->tests.end(), [&](const Condition& t) {
          return IsPluginTest(t) && t.tag == test.tag && t.value == test.value;
        });
    if (!kept) Cleanup(registry, test.tag, test.value);
  }
}

}  // namespace

void CleanupDeletedAlert(PluginRegistry& registry, const AlertRecord& alert) {
  CleanupSlots(registry, alert, nullptr);
}

void CleanupEditedAlert(PluginRegistry& registry, const AlertRecord& before,
                        const AlertRecord& after) {
  CleanupSlots(registry, before, &after);
}

}  // namespace vlm
