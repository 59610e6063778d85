#include "engine/health_delivery.h"

#include "engine/health_messages.h"
#include "platform/messages.h"

namespace vlm {
namespace {

// Senders are handed texts with their terminating NUL counted, as the
// pipeline hands its failure notices.
bool SendText(PipelinePlugins& plugins, const PluginSlot& slot, const std::string& text,
              std::string* reason) {
  const PluginCallResult result =
      plugins.Send(slot.key, slot.configuration, std::string_view(text.c_str(), text.size() + 1));
  if (result.found && result.ok) return true;
  *reason = result.found ? result.error : std::string(Message(msg::kPluginMissing));
  return false;
}

}  // namespace

void DeliverHealthAlert(const HealthDelivery& delivery, const HealthAlert& alert) {
  const std::string text = alert.caption + "\r\n" + alert.text;
  bool popup = delivery.sender.key.empty() || delivery.plugins == nullptr;
  if (!popup) {
    std::string reason;
    if (!SendText(*delivery.plugins, delivery.sender, text, &reason)) {
      if (delivery.log) {
        delivery.log(
            FormatMessage(msg::kHealthSenderFailed, alert.caption.c_str(), reason.c_str()));
      }
      popup = true;
    }
  }
  if (popup && delivery.sink) {
    if (const std::shared_ptr<UiMessageSink> sink = delivery.sink()) {
      sink->PostPopAlert(alert.caption, alert.text);
    }
  }
  // The notification's own failure notice hears of it too, unless it is the
  // very sender the health alert just went to.
  if (!alert.notice.key.empty() && delivery.plugins != nullptr &&
      !(alert.notice == delivery.sender)) {
    std::string reason;
    if (!SendText(*delivery.plugins, alert.notice, text, &reason) && delivery.log) {
      delivery.log(FormatMessage(msg::kHealthSenderFailed, alert.caption.c_str(), reason.c_str()));
    }
  }
}

}  // namespace vlm
