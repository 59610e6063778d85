// The pop-up sender's configuration and the texts its windows show: the
// tip box's one-line cut of the message and the sender's description.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

inline constexpr char kSendPopKey[] = "A8057681-577F-4c27-BC70-69EE8EF7E0E7";

// The preference form offers these close times; 0 means the tip box stays.
inline constexpr int kMinCloseTime = 3;
inline constexpr int kMaxCloseTime = 1000;

struct PopupConfig {
  bool is_top_most = false;  // the alert window stays above other windows
  bool is_tip = true;        // false: the alert window at once, no tip box
  int close_time = 0;        // seconds until the tip box closes; 0 or less: never
};

// Keys absent give the defaults above; so does a text without keys, such as
// the caption of a failure notice.
PopupConfig ReadPopupConfig(std::string_view text);
// is_top_most, is_tip, close_time in that order, as decimal numbers.
std::string WritePopupConfig(const PopupConfig& config);

// The tip box's text: CR, LF and TAB become blanks; a text longer than 180
// characters is cut at the first blank from position 150 to 180, else at
// 180, and "..." is appended. Characters are UTF-8 sequences (a stray byte
// counts as one), so a cut never splits one.
std::string TipBoxText(std::string_view message);

// Message 297, the sender's description (also its specific description).
std::string PopupDescription();

}  // namespace vlm
