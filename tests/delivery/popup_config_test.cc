/*
 * Checks the popup settings text. ReadPopupConfig takes three tagged keys and falls back to
 * defaults, and WritePopupConfig writes them in a fixed order that reads back unchanged.
 * TipBoxText shortens a message for a tip box, counting characters rather than bytes. Each table
 * row is streamed after its EXPECT, so a failing row names its input.
 */
#include "delivery/popup_config.h"

#include <gtest/gtest.h>

#include <string>

namespace vlm {
namespace {

// The rows show the defaults: not top-most, tip on, close time 0. Text without any tag, such as a
// bare caption, yields exactly those. close_time is read as a leading integer, so "12abc" gives 12
// and a negative value passes through.
TEST(PopupConfigTest, ReadsKeysWithTheirDefaults) {
  struct Case {
    const char* text;
    bool is_top_most;
    bool is_tip;
    int close_time;
  };
  const Case cases[] = {
      {"", false, true, 0},
      // A failure notice's caption stands in the configuration's place.
      {"Failure notice (Daily news)", false, true, 0},
      {"<is_top_most>1</is_top_most><is_tip>0</is_tip><close_time>30</close_time>", true, false,
       30},
      // Anything but "0" turns a flag on, even an empty value.
      {"<is_top_most>2</is_top_most><is_tip></is_tip>", true, true, 0},
      {"<is_top_most>0</is_top_most><is_tip>0</is_tip><close_time>-4</close_time>", false, false,
       -4},
      {"<close_time>12abc</close_time>", false, true, 12},
  };
  for (const Case& c : cases) {
    const PopupConfig config = ReadPopupConfig(c.text);
    EXPECT_EQ(config.is_top_most, c.is_top_most) << c.text;
    EXPECT_EQ(config.is_tip, c.is_tip) << c.text;
    EXPECT_EQ(config.close_time, c.close_time) << c.text;
  }
}

TEST(PopupConfigTest, WritesInOrderAndReadsBack) {
  PopupConfig config;
  config.is_top_most = true;
  config.is_tip = false;
  config.close_time = 45;
  const std::string text = WritePopupConfig(config);
  EXPECT_EQ(text, "<is_top_most>1</is_top_most><is_tip>0</is_tip><close_time>45</close_time>");
  const PopupConfig back = ReadPopupConfig(text);
  EXPECT_EQ(back.is_top_most, true);
  EXPECT_EQ(back.is_tip, false);
  EXPECT_EQ(back.close_time, 45);
}

// The rows trace the cut. Up to 180 characters stay, with CR, LF and tab each turned into a space.
// Longer text is cut at the first blank at index 150 or later, or at 180 if no such blank comes
// before 180, and "..." is appended. For example, 150 a's then "bbbbb ccc" cut at the blank at
// index 155.
TEST(PopupConfigTest, TipBoxTextCutsLongMessages) {
  const std::string a150(150, 'a');
  struct Case {
    const char* what;
    std::string message;
    std::string tip;
  };
  const Case cases[] = {
      {"short text stays", "Short\r\nnews\there", "Short  news here"},
      {"exactly 180 stays", std::string(180, 'x'), std::string(180, 'x')},
      {"200 with its only blank before 150: 180 plus dots",
       std::string(149, 'a') + " " + std::string(50, 'b'),
       std::string(149, 'a') + " " + std::string(30, 'b') + "..."},
      {"200 without any blank", std::string(200, 'z'), std::string(180, 'z') + "..."},
      {"cut at the first blank from 150", a150 + "bbbbb ccc" + std::string(100, 'd'),
       a150 + "bbbbb..."},
      {"a blank exactly at 150", a150 + " " + std::string(100, 'e'), a150 + "..."},
      {"a blank at 170", std::string(170, 'f') + " " + std::string(40, 'g'),
       std::string(170, 'f') + "..."},
      {"a line break is a blank too", a150 + "ii\r\n" + std::string(100, 'j'), a150 + "ii..."},
  };
  for (const Case& c : cases) EXPECT_EQ(TipBoxText(c.message), c.tip) << c.what;
}

// For 200 two-byte characters, the cut falls after 180 characters, which is 360 bytes. A lone byte
// that starts no valid sequence counts as one character, so 179 k's plus that byte reach 180, and
// the cut falls right after it.
TEST(PopupConfigTest, TipBoxTextCountsCharactersNotBytes) {
  // 200 two-byte letters: the cut keeps 180 whole letters.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "\xD0\xB6";
  EXPECT_EQ(TipBoxText(cyrillic), cyrillic.substr(0, 360) + "...");
  // 100 of them stay whole: 200 bytes but only 100 characters.
  EXPECT_EQ(TipBoxText(cyrillic.substr(0, 200)), cyrillic.substr(0, 200));
  // A stray byte counts as one character.
  const std::string stray = std::string(179, 'k') + "\xFF" + "\xD0\xB6" + "tail";
  EXPECT_EQ(TipBoxText(stray), std::string(179, 'k') + "\xFF" + "...");
}

}  // namespace
}  // namespace vlm
