// Numbers of the notification list's messages in the string table.
#pragma once

namespace vlm::msg {

inline constexpr int kListNoMatch = 4500;
inline constexpr int kListShowing = 4501;
inline constexpr int kListOutcomeSent = 4502;
inline constexpr int kListOutcomeNotSent = 4503;
inline constexpr int kListOutcomeFailed = 4504;
inline constexpr int kListNeverRun = 4505;
inline constexpr int kListHttpStatus = 4506;
inline constexpr int kListNoRunLog = 4507;
inline constexpr int kListPageOf = 4508;
inline constexpr int kListSearchLabel = 4509;
inline constexpr int kListChangedAgo = 4513;
inline constexpr int kListChangedJustNow = 4514;
// The Test command.
inline constexpr int kTestSendAnyway = 4510;
inline constexpr int kTestResultGone = 4511;
inline constexpr int kTestSentAnyway = 4512;
// Pop-ups.
inline constexpr int kPopupCloseAll = 4520;
inline constexpr int kPopupMore = 4521;
// The page that asks for the key says how to get it.
inline constexpr int kKeyHowToGet = 4531;
// Settings of the main window and of web pages.
inline constexpr int kUiPortHint = 4540;
inline constexpr int kUiInsecureHint = 4541;
inline constexpr int kUiBadPort = 4542;

}  // namespace vlm::msg
