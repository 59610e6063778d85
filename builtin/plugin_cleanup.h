// Lets plug-ins remove what they created for a notification's configurations
// (a data file, for example) when the notification is deleted or edited.
// Results are ignored: a plug-in that cannot clean up must not stop either.
#pragma once

#include "engine/alert_record.h"
#include "plugins/plugin_registry.h"

namespace vlm {

// Calls Cleanup with the stored configuration of the information source,
// formatter, sender, failure-notice sender and every plug-in test.
void CleanupDeletedAlert(PluginRegistry& registry, const AlertRecord& alert);

// Calls Cleanup with the old configuration of each of those whose key or
// configuration changed, and of each plug-in test that is no longer present
// with the same key and configuration.
void CleanupEditedAlert(PluginRegistry& registry, const AlertRecord& before,
                        const AlertRecord& after);

}  // namespace vlm
