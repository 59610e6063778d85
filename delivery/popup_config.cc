/*
 * Reads and writes the pop-up sender's settings as simple elements, and builds the tip box's
 * one-line text. TipBoxText counts characters with SequenceLength so that its cut falls between
 * UTF-8 sequences.
 */
#include "delivery/popup_config.h"

#include <vector>

#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr int kDescribePopup = 297;
// Both limits count characters, not bytes.
constexpr size_t kTipLimit = 180;
constexpr size_t kTipBlankFrom = 150;

// Bytes of the UTF-8 sequence starting at `at`; a byte that starts no
// complete sequence stands alone.
size_t SequenceLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // Lead bytes C2–DF, E0–EF and F0–F4 announce 2, 3 or 4 bytes. A sequence running past the end,
  // or with a following byte outside 80–BF, counts as one byte.
  const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                                                       : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

PopupConfig ReadPopupConfig(std::string_view text) {
  PopupConfig config;
  std::string_view value;
  // Any value but "0" reads as true, so "yes" turns the setting on.
  if (ReadElementView(text, "is_top_most", &value)) config.is_top_most = value != "0";
  if (ReadElementView(text, "is_tip", &value)) config.is_tip = value != "0";
  if (ReadElementView(text, "close_time", &value)) config.close_time = ReadInt(value);
  return config;
}

std::string WritePopupConfig(const PopupConfig& config) {
  return StrPrintf("<is_top_most>%d</is_top_most><is_tip>%d</is_tip><close_time>%d</close_time>",
                   config.is_top_most ? 1 : 0, config.is_tip ? 1 : 0, config.close_time);
}

std::string TipBoxText(std::string_view message) {
  // Where each character starts, and one past the end.
  std::vector<size_t> starts;
  // Collection stops after 182 starts, which is enough to tell whether there are more than 180
  // characters.
  for (size_t at = 0; at < message.size(); at += SequenceLength(message, at)) {
    starts.push_back(at);
    if (starts.size() > kTipLimit + 1) break;  // enough to decide the cut
  }
  const size_t characters = starts.size();
  size_t cut = message.size();
  // With 200 characters and a blank at index 160, characters 0–159 are kept and the blank is
  // dropped. With no blank from index 150 to 180, the first 180 are kept.
  if (characters > kTipLimit) {
    size_t keep = kTipLimit;
    for (size_t i = kTipBlankFrom; i <= kTipLimit && i < characters; ++i) {
      const char c = message[starts[i]];
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
        keep = i;
        break;
      }
    }
    cut = starts[keep];
  }
  std::string text(message.substr(0, cut));
  for (char& c : text) {
    // Replacing only after the cut lets a line break serve as the cut point.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (cut < message.size()) text += "...";
  return text;
}

std::string PopupDescription() { return Message(kDescribePopup); }

}  // namespace vlm
