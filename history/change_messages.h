// Numbers of the string-table messages of the "what changed" formatter.
#pragma once

namespace vlm::msg {

inline constexpr int kChangeDescription = 4600;
inline constexpr int kChangeSpecificText = 4601;
inline constexpr int kChangeSpecificHtml = 4602;
inline constexpr int kChangeTemplateText = 4603;
inline constexpr int kChangeTemplateHtml = 4604;
inline constexpr int kChangeNoEarlier = 4605;
inline constexpr int kChangeHistoryOff = 4606;
inline constexpr int kChangeUnreadable = 4607;  // reason
inline constexpr int kChangeNoLines = 4608;
inline constexpr int kChangeTooLarge = 4609;            // megabytes
inline constexpr int kChangeUnknownPlaceholder = 4610;  // the placeholder

}  // namespace vlm::msg
