// The "Pop-up preference" form of the pop-up sender.
#include <charconv>

#include "delivery/popup_config.h"
#include "platform/messages.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"

namespace vlm {
namespace {

// What the number field shows while the box is cleared.
constexpr int kSuggestedCloseTime = 10;

// A box counts as ticked only when its field is present, non-empty and not "0". A missing field or
// a "0" value both read as cleared.
bool Checked(const FormValues& fields, const char* name) {
  const auto found = fields.find(name);
  return found != fields.end() && !found->second.empty() && found->second != "0";
}

std::string CheckBox(const char* id, const char* name, bool checked, int label) {
  return std::string("<label class=\"choice\" for=\"") + id + "\"><input type=\"checkbox\" id=\"" +
         id + "\" name=\"" + name + "\" value=\"1\"" + (checked ? " checked" : "") + "> " +
         HtmlEscape(Message(label)) + "</label>";
}

// A positive stored close_time ticks "close after" and shows that number. A stored 0 leaves the
// box cleared and shows kSuggestedCloseTime, 10, as a starting value.
std::string RenderPopupForm(const std::string& configuration, const PluginFormContext&) {
  const PopupConfig config = ReadPopupConfig(configuration);
  const bool closes = config.close_time > 0;
  const int shown = closes ? config.close_time : kSuggestedCloseTime;
  std::string out = "<fieldset class=\"popup-form\"><legend>" +
                    HtmlEscape(Message(msg::kUiPopupTitle)) + "</legend><div class=\"rows\">";
  // The ids serve the labels and the page's script, while the names are what ReadPopupForm reads
  // back.
  out += "<div>" + CheckBox("popup-is-tip", "is_tip", config.is_tip, msg::kUiPopupIsTip) + "</div>";
  // The number only counts while its box is ticked; the page's script
  // greys it out otherwise.
  out += "<div class=\"indent\">" +
         CheckBox("popup-auto-close", "auto_close", closes, msg::kUiPopupCloseAfter) +
         " <input type=\"number\" class=\"short\" id=\"popup-close-time\" name=\"close_time\" "
         "min=\"" +
         std::to_string(kMinCloseTime) + "\" max=\"" + std::to_string(kMaxCloseTime) +
         "\" step=\"1\" value=\"" + std::to_string(shown) +
         "\" data-enabled-by=\"popup-auto-close\" aria-label=\"" +
         HtmlEscape(Message(msg::kUiPopupCloseAfter)) + "\"> " +
         HtmlEscape(Message(msg::kUiPopupSeconds)) + "</div>";
  out += "<div>" +
         CheckBox("popup-top-most", "is_top_most", config.is_top_most, msg::kUiPopupTopMost) +
         "</div></div></fieldset>";
  return out;
}

bool ReadPopupForm(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                   std::string* message) {
  PopupConfig config;
  config.is_tip = Checked(fields, "is_tip");
  config.is_top_most = Checked(fields, "is_top_most");
  config.close_time = 0;  // a cleared box stores 0: the tip box stays
  // The number is checked only while its box is ticked; otherwise any typed value is ignored and 0
  // is kept.
  if (Checked(fields, "auto_close")) {
    const auto found = fields.find("close_time");
    const std::string text = found == fields.end() ? std::string() : found->second;
    int seconds = 0;
    // from_chars must consume the whole text. "12" parses to 12 and then meets the range check,
    // "12s" stops at the "s" and is refused, and an empty field is refused before its result is
    // used.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        seconds < kMinCloseTime || seconds > kMaxCloseTime) {
      *message = Message(msg::kUiBadCloseTime);
      return false;
    }
    config.close_time = seconds;
  }
  *configuration = WritePopupConfig(config);
  return true;
}

}  // namespace

// The title shown is the same message as the form's legend.
std::vector<PluginForm> PopupForms() {
  return {PluginForm{kSendPopKey, Message(msg::kUiPopupTitle), &RenderPopupForm, &ReadPopupForm}};
}

}  // namespace vlm
