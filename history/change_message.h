// The "what changed" message: this run's gathered data compared by lines
// with the notification's last stored version, the removed and added lines
// placed in a template with the notification's name, the run's time, the
// source's address and the counts. Plain text or HTML (every line and value
// escaped). It never fails a run: a missing, unreadable or oversized earlier
// version is said in the message, and the lines then all count as added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm {

// Placeholders: {{name}}, {{time}}, {{address}}, {{added}}, {{removed}} and
// {{changes}} (the lines). An empty template is the default one of the mode.
struct ChangeFormatConfig {
  std::string text_template;
  bool html = false;
  // Compare the text without its markup (tags, scripts, entities).
  bool strip_markup = true;
};

ChangeFormatConfig ReadChangeFormatConfig(std::string_view text);
std::string WriteChangeFormatConfig(const ChangeFormatConfig& config);
// The default template of the mode.
std::string DefaultChangeTemplate(bool html);

// Data larger than this (either side) is not compared line by line.
inline constexpr size_t kMaxComparedBytes = size_t{1} << 20;

// What the message says about the earlier version.
enum class EarlierVersion { kFound, kNone, kHistoryOff, kUnreadable };

struct ChangeFacts {
  std::string name;
  std::string time;
  std::string address;
  EarlierVersion earlier = EarlierVersion::kNone;
  std::string reason;  // kUnreadable: why
  std::string before;  // kFound: the stored data
};

// The message for `after`, this run's data.
std::string BuildChangeMessage(const ChangeFormatConfig& config, const ChangeFacts& facts,
                               std::string_view after);

// The form's check: false with the message when the template names a
// placeholder we do not fill.
bool CheckChangeFormatConfig(const ChangeFormatConfig& config, std::string* message);

std::string ChangeFormatDescription();
std::string ChangeFormatSpecificDescription(std::string_view configuration);

}  // namespace vlm
