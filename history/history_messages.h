// Numbers of the string-table messages of the run history: what the
// activity log says about its database, and the texts of its pages.
#pragma once

namespace vlm::msg {

inline constexpr int kHistoryCannotRecord = 4000;     // database path, reason
inline constexpr int kHistoryMovedAside = 4001;       // damaged path, where it went
inline constexpr int kHistoryCannotMoveAside = 4002;  // path, reason
inline constexpr int kHistoryDropped = 4003;          // runs not recorded (queue full)

// The history page.
inline constexpr int kHistoryPageTitle = 4010;  // notification name
inline constexpr int kHistoryNothingYet = 4011;
inline constexpr int kHistoryTooLargeToCompare = 4012;  // megabytes
inline constexpr int kHistoryCannotRead = 4013;         // reason
inline constexpr int kHistoryNotRecording = 4014;       // reason
inline constexpr int kHistoryNoPlot = 4015;
inline constexpr int kHistoryValuesCut = 4016;  // shown, all
inline constexpr int kHistoryOff = 4017;

}  // namespace vlm::msg
