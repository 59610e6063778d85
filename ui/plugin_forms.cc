/*
 * Gathers the built-in plug-in forms of every area into one list, built once on the first call and
 * kept for the life of the program. FindPluginForm looks a form up in that list by key. When no
 * form matches, the raw textarea editor is used instead. Its reader treats a missing
 * "configuration" field as empty and refuses over-long text with a message, leaving
 * `configuration` untouched.
 */
#include "ui/plugin_forms.h"

#include "platform/messages.h"
#include "ui/html.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// Largest raw text accepted, in characters: 49999 passes, 50000 is refused.
constexpr size_t kMaxRawConfiguration = 49999;

const std::vector<PluginForm>& AllForms() {
  static const std::vector<PluginForm> forms = [] {
    std::vector<PluginForm> all;
    // Areas are appended in this order, so the first form of a duplicate key found here is the one
    // FindPluginForm returns.
    for (auto area : {&SourceForms, &FormatForms, &SendForms, &TestForms, &PopupForms,
                      &MultiDeliveryForms, &PushForms}) {
      for (PluginForm& form : area()) all.push_back(form);
    }
    return all;
  }();
  return forms;
}

}  // namespace

const PluginForm* FindPluginForm(std::string_view key) {
  for (const PluginForm& form : AllForms()) {
    if (key == form.key) return &form;
  }
  return nullptr;
}

std::string RawConfigurationFields(const std::string& configuration) {
  return "<label for=\"raw-configuration\">Configuration</label>"
         "<textarea id=\"raw-configuration\" name=\"configuration\" rows=\"12\" cols=\"80\" "
         "spellcheck=\"false\">" +
         HtmlEscape(configuration) + "</textarea>";
}

bool ReadRawConfiguration(const FormValues& fields, std::string* configuration,
                          std::string* message) {
  const auto found = fields.find("configuration");
  std::string text = found == fields.end() ? std::string() : found->second;
  if (text.size() > kMaxRawConfiguration) {
    *message = Message(msg::kUiConfigurationTooLong);
    return false;
  }
  *configuration = std::move(text);
  return true;
}

}  // namespace vlm
